// The pure rules of the connected-service panels: the Drive tree and its picks, the team block's
// derived values, and the agent-host snippets.
import { describe, expect, it } from "vitest";
import {
  buildDriveTree,
  bytesToBase64,
  coveredByAncestor,
  filterDriveTree,
  isPicked,
  readDriveItems,
  togglePick,
  uploadParent,
  visibleChildren,
  type DriveItem,
  type DriveNode,
} from "./driveTree";
import { mcpSnippet } from "./mcpSnippet";
import { accountHasTeams, adoptableTeam, isAutomaticTeam, statusLine, syncBase, teamLabelOf } from "./teamRules";
import type { MeRecord } from "../../account/client";

const item = (id: string, kind: "dir" | "file", parent = "", name = id): DriveItem => ({ id, name, kind, parent });
const names = (nodes: DriveNode[]) => nodes.map((n) => n.name);

const CATALOG: DriveItem[] = [
  item("root", "dir"),
  item("work", "dir", "root", "Work"),
  item("plans", "dir", "work", "Plans"),
  item("plan.pdf", "file", "plans", "plan.pdf"),
  item("notes.txt", "file", "work", "notes.txt"),
  item("b-file", "file", "root", "apple.txt"),
  item("archive", "dir", "root", "Archive"),
  item("orphan", "dir", "gone-parent", "Orphan"),
  item("loose", "file", "", "loose.txt"),
  item("shared-with-me", "dir"),
  item("swm-file", "file", "shared-with-me", "given.txt"),
];

describe("the Drive tree", () => {
  it("puts items with an unknown or no parent under My Drive and sorts fixed nodes, folders, names", () => {
    const t = buildDriveTree(CATALOG);
    expect(names(t.top)).toEqual(["My Drive", "Shared drives"]);
    expect(names(t.top[0].children)).toEqual(["Archive", "Orphan", "Work", "apple.txt", "loose.txt"]);
    // The fixed nodes show only their folders until a search runs.
    expect(names(visibleChildren(t.top[0], false))).toEqual(["Archive", "Orphan", "Work"]);
    expect(names(visibleChildren(t.byId.get("work")!, false))).toEqual(["Plans", "notes.txt"]);
  });

  it("shows Shared with me only when it holds a folder", () => {
    const withFile = buildDriveTree(CATALOG);
    expect(withFile.top.map((n) => n.id)).not.toContain("shared-with-me");
    const withFolder = buildDriveTree([...CATALOG, item("swm-dir", "dir", "shared-with-me", "Given")]);
    expect(names(withFolder.top)).toEqual(["My Drive", "Shared drives", "Shared with me"]);
  });

  it("cuts a parent chain that loops so every item is still reachable", () => {
    const t = buildDriveTree([item("a", "dir", "b"), item("b", "dir", "a"), item("self", "dir", "self")]);
    const reach = (n: DriveNode): string[] => [n.id, ...n.children.flatMap(reach)];
    expect(t.top.flatMap(reach).sort()).toEqual(["a", "b", "root", "self", "shared"]);
  });

  it("reads only items with an id, once each", () => {
    expect(readDriveItems([{ id: "x", name: "X", kind: "dir" }, { name: "no id" }, { id: "x", name: "again" }, 7, null])).toEqual([
      { id: "x", name: "X", kind: "dir", parent: "" },
    ]);
    expect(readDriveItems({})).toEqual([]);
  });

  it.each([
    ["", ["My Drive", "Shared drives"]],
    ["plan", ["My Drive"]],
    ["  PLAN ", ["My Drive"]],
    ["zzz", []],
  ])("search %j keeps the matching branches", (q, top) => {
    const t = buildDriveTree(CATALOG);
    expect(names(filterDriveTree(t.top, q))).toEqual(top);
  });

  it("keeps a matching folder with its whole subtree and only matching branches above it", () => {
    const t = buildDriveTree(CATALOG);
    const [root] = filterDriveTree(t.top, "work");
    expect(names(root.children)).toEqual(["Work"]);
    expect(names(root.children[0].children)).toEqual(["Plans", "notes.txt"]);
    const [root2] = filterDriveTree(t.top, "plan.pdf");
    expect(names(root2.children[0].children[0].children)).toEqual(["plan.pdf"]);
  });
});

describe("Drive picks", () => {
  const t = buildDriveTree(CATALOG);

  it("covers what lies inside a picked folder, which then cannot be toggled", () => {
    const picked = togglePick(t, [], "work");
    expect(picked).toEqual(["work"]);
    for (const id of ["plans", "plan.pdf", "notes.txt"]) {
      expect(isPicked(t, picked, id)).toBe(true);
      expect(coveredByAncestor(t, picked, id)).toBe(true);
      expect(togglePick(t, picked, id)).toEqual(["work"]);
    }
    expect(isPicked(t, picked, "archive")).toBe(false);
    expect(togglePick(t, picked, "work")).toEqual([]);
  });

  it("drops the picks inside a folder when the folder is picked, keeping the order of the rest", () => {
    let picked = togglePick(t, [], "plan.pdf");
    picked = togglePick(t, picked, "archive");
    picked = togglePick(t, picked, "plans");
    expect(picked).toEqual(["archive", "plans"]);
    picked = togglePick(t, picked, "work");
    expect(picked).toEqual(["archive", "work"]);
  });

  it.each([
    [["plan.pdf", "plans", "work"], "plans"],
    [["plan.pdf"], "work"],
    [[], "work"],
  ])("a file saved to Drive goes into the first picked folder (picks %j → %s)", (picked, parent) => {
    expect(uploadParent(CATALOG, picked)).toBe(parent);
  });

  it("has no upload folder when the catalog holds no folder of its own", () => {
    expect(uploadParent([item("root", "dir"), item("f", "file", "root")], [])).toBe("");
  });

  it("encodes bytes as standard base64", () => {
    expect(bytesToBase64(new Uint8Array([0xfb, 0xff, 0x3e]))).toBe("+/8+");
    expect(atob(bytesToBase64(new Uint8Array(100_000).fill(65))).length).toBe(100_000);
  });
});

describe("the team block's values", () => {
  const sync = (o: Record<string, unknown> = {}) => ({ base_url: "", has_token: false, team_id: "", team_name: "", token_hint: "", ...o });
  const me = (team: MeRecord["team"], teams: MeRecord["teams"] = []): MeRecord => ({ person: { id: "p", phone: "", name: "", email: "", photo: "" }, team, teams });

  it.each([
    [sync({ team_name: " Roofers ", team_id: "t1" }), "Roofers"],
    [sync({ team_id: "harbor-lumen" }), "Harbor Lumen Team"],
    [sync({ team_id: "abcdefghijkl" }), "abcdefgh"],
  ])("labels a team", (s, label) => expect(teamLabelOf(s)).toBe(label));

  it.each([
    [sync({ has_token: true, team_id: "t1", team_name: "Roofers" }), null, true, { text: "Roofers", ok: true }],
    [sync(), me({ id: "t2", name: "Crew" }), true, { text: "Crew", ok: true }],
    [sync(), null, true, { text: "No team yet.", ok: false }],
    [sync(), null, false, { text: "This computer is not on a team.", ok: false }],
  ])("status line %#", (s, rec, signedIn, line) => expect(statusLine(s, rec, signedIn)).toEqual(line));

  it.each([
    [sync({ team_id: "harbor-lumen" }), null, true],
    [sync(), me({ id: "tarn" }), true],
    [sync({ team_id: "t9" }), me(null, [{ id: "t9", name: "", role: "", auto: true }]), true],
    [sync({ team_id: "t9" }), me(null, [{ id: "t8", name: "", role: "", auto: true }]), false],
  ])("automatic team %#", (s, rec, auto) => expect(isAutomaticTeam(s, rec)).toBe(auto));

  it("takes the stored base, else the web service's, without trailing slashes", () => {
    expect(syncBase(sync({ base_url: "http://127.0.0.1:9/x//" }), "https://svc")).toBe("http://127.0.0.1:9/x");
    expect(syncBase(sync(), "https://svc/")).toBe("https://svc");
  });

  it("offers the account's team only with a token and an id, and not while on it", () => {
    const rec = me({ id: "t1", name: "Crew", token: "tok" });
    expect(adoptableTeam(sync(), rec)).toEqual({ id: "t1", name: "Crew", token: "tok" });
    expect(adoptableTeam(sync({ has_token: true, team_id: "t2" }), rec)?.id).toBe("t1");
    expect(adoptableTeam(sync({ has_token: true, team_id: "t1" }), rec)).toBeNull();
    expect(adoptableTeam(sync(), me({ id: "t1", name: "Crew" }))).toBeNull();
    expect(accountHasTeams(rec)).toBe(true);
    expect(accountHasTeams(me(null))).toBe(false);
  });
});

describe("agent-host snippets", () => {
  const HOST = "https://svc.example";

  it("gives Codex five lines with the placeholder key before any key exists", () => {
    const text = mcpSnippet("codex", "", "", HOST);
    expect(text.split("\n")).toEqual([
      "[mcp_servers.vorda]",
      'url = "https://svc.example/api/mcp"',
      'bearer_token_env_var = "VORDA_MCP_KEY"',
      "",
      "# set VORDA_MCP_KEY=YOUR_KEY",
    ]);
  });

  it.each([
    ["claude", 'claude mcp add --transport http vorda https://m.example/mcp --header "Authorization: Bearer k1"'],
    ["vscode", JSON.stringify({ servers: { vorda: { type: "http", url: "https://m.example/mcp", headers: { Authorization: "Bearer k1" } } } }, null, 2)],
    ["cursor", JSON.stringify({ mcpServers: { vorda: { url: "https://m.example/mcp", headers: { Authorization: "Bearer k1" } } } }, null, 2)],
    ["other", JSON.stringify({ mcpServers: { vorda: { url: "https://m.example/mcp", headers: { Authorization: "Bearer k1" } } } }, null, 2)],
  ])("%s", (host, text) => {
    expect(mcpSnippet(host, " https://m.example/mcp ", " k1 ", HOST)).toBe(text);
  });
});
