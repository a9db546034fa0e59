import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const read = (name: string) => JSON.parse(readFileSync(resolve(process.cwd(), "../config", name), "utf8"));
const app = read("app.json");
const perms = read("permissions.json");

function allowed(key: string, windowLabel = "main", origin = "local"): boolean {
  const m = /^plugin:([^|]+)\|(.+)$/.exec(key);
  if (!m) return true; // the program's own commands need no grant
  const list: string[] | undefined = perms.allow[m[1]];
  return !!list?.includes(m[2]) && perms.grant.windows.includes(windowLabel) && perms.grant.origin === origin;
}

describe("application configuration", () => {
  it("names the application and its one window", () => {
    expect([app.productName, app.version, app.identifier]).toEqual(["vorda", "0.1.345", "app.vorda"]);
    expect(app.package).toEqual({ name: "vorda", version: "0.1.345", authors: "vorda", description: "Offline AI note taker" });
    expect(app.windows).toHaveLength(1);
    const w = app.windows[0];
    expect([w.label, w.title, w.url, w.width, w.height, w.minWidth, w.minHeight]).toEqual(["main", "vorda", "index.html", 1180, 780, 390, 844]);
    expect([w.decorations, w.center, w.shadow, w.incognito, w.dragDropEnabled, w.zoomHotkeysEnabled]).toEqual([false, true, true, false, true, false]);
    expect(w.additionalBrowserArgs).toHaveLength(131);
  });

  it("keeps the updater's endpoints and key as settings", () => {
    expect(app.updater.endpoints).toHaveLength(2);
    for (const e of app.updater.endpoints) expect(e).toMatch(/^https:\/\/[^/]+(\/[^/]+)*\/api\/update\/\{\{target\}\}\/\{\{arch\}\}\/\{\{current_version\}\}$/);
    expect(app.updater.pubkey).toHaveLength(152);
    const file = Buffer.from(app.updater.pubkey, "base64").toString("utf8").split("\n");
    expect(file[0]).toMatch(/^untrusted comment: minisign public key [0-9A-F]{16}$/);
    expect(Buffer.from(file[1], "base64")).toHaveLength(42);
  });

  it("has a content security policy that allows only the app's own scripts and the web service", () => {
    const csp: string = app.security.contentSecurityPolicy;
    const directive = (name: string) => csp.split(";").map((d) => d.trim()).find((d) => d.startsWith(`${name} `));
    expect(directive("script-src")).toBe("script-src 'self'");
    expect(directive("default-src")).toBe("default-src 'self'");
    // Network requests reach only the page's own origin, the file-asset scheme and the web service.
    expect(directive("connect-src")).toBe(`connect-src 'self' ${app.security.assetProtocol.scheme}: ${app.webService.baseUrl}`);
    expect(directive("object-src")).toBe("object-src 'none'");
  });
});

describe("page permissions", () => {
  it("grant 118 command keys to window main at the local origin", () => {
    const keys = Object.entries(perms.allow as Record<string, string[]>).flatMap(([g, cmds]) => cmds.map((c) => `plugin:${g}|${c}`));
    expect(keys).toHaveLength(118);
    expect(new Set(keys).size).toBe(118);
    expect(perms.grant).toEqual({ origin: "local", windows: ["main"], webviews: [], scope: null });
    expect(perms.deny).toEqual([]);
    expect(perms.globalScopes).toEqual({ fs: { allow: [], deny: [] } });
  });

  const table: Array<[string, boolean]> = [
    ["plugin:window|toggle_maximize", true],
    ["plugin:window|maximize", false],
    ["plugin:window|set_min_size", true],
    ["plugin:window|set_title", false],
    ["plugin:window|start_dragging", true],
    ["plugin:global-shortcut|register", true],
    ["plugin:global-shortcut|unregister_all", false],
    ["plugin:updater|check", true],
    ["plugin:updater|download_and_install", true],
    ["plugin:process|restart", true],
    ["plugin:process|exit", false],
    ["plugin:shell|open", true],
    ["plugin:shell|execute", false],
    ["plugin:app|version", true],
    ["plugin:event|listen", true],
    ["plugin:log|log", false],
    ["plugin:fs|write_file", false],
    ["plugin:webview|set_webview_size", false],
    ["list_notes", true],
  ];
  for (const [key, ok] of table) {
    it(`${key} is ${ok ? "allowed" : "refused"}`, () => expect(allowed(key)).toBe(ok));
  }

  it("grants nothing to another window or a remote origin", () => {
    expect(allowed("plugin:window|minimize", "other")).toBe(false);
    expect(allowed("plugin:window|minimize", "main", "remote")).toBe(false);
  });
});
