// The MCP block of the Profile tab in Chromium against the real core (the audio switch is the
// core's setting) and the web-service stand-in (the remote key), reading what the block copies from
// the browser's clipboard.

import { it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS } from "./harness.mjs";
import { browser, core, openMe, openServicePage, SERVICE, serviceSuite, until, ws } from "./support/servicePage.mjs";

serviceSuite();

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

it("is shown only when signed in", async () => {
  const { page, context } = await openServicePage(browser, core, ws);
  const dlg = await openMe(page);
  await dlg.getByRole("button", { name: "Text me a code" }).waitFor();
  assert.equal(await dlg.locator(".mcp-section").count(), 0);
  await context.close();
});

for (const size of [
  { width: 1180, height: 780 },
  { width: 390, height: 844 },
]) {
  it(`mints a key and gives ready-to-paste setups at ${size.width}×${size.height}`, async () => {
    const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com" });
    const { page, context, errors } = await openServicePage(browser, core, ws, { ...size, token: ws.tokenFor(p.id), clipboard: true });
    const dlg = await openMe(page);
    const mcp = dlg.locator(".mcp-section");
    await mcp.getByText("No key yet").waitFor();

    // Before any key: the placeholder, and the service's default endpoint.
    await mcp.getByRole("button", { name: "Setup" }).click();
    await mcp.getByText(`${SERVICE}/api/mcp`).waitFor();
    await mcp.getByRole("button", { name: "Copy Codex" }).click();
    await mcp.getByText("Copied.").waitFor();
    assert.deepEqual((await clipboard(page)).split("\n"), [
      "[mcp_servers.vorda]",
      `url = "${SERVICE}/api/mcp"`,
      'bearer_token_env_var = "VORDA_MCP_KEY"',
      "",
      "# set VORDA_MCP_KEY=YOUR_KEY",
    ]);

    await mcp.getByRole("button", { name: "Copy key" }).click();
    await mcp.getByRole("button", { name: "Rotate" }).waitFor();
    const key = p.connections.mcp.keys[0];
    assert.equal(await clipboard(page), key);
    await mcp.getByText(`${key.slice(0, 8)}…`).waitFor();
    await mcp.locator(".mcp-key", { hasText: key }).waitFor();
    await mcp.getByRole("button", { name: "Copy VS Code" }).click();
    await until(async () => (await clipboard(page)).includes("servers"), "the VS Code setup on the clipboard");
    assert.deepEqual(JSON.parse(await clipboard(page)), {
      servers: { vorda: { type: "http", url: `${SERVICE}/api/mcp`, headers: { Authorization: `Bearer ${key}` } } },
    });
    const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)));
    assert.ok(stored.every((v) => !v.includes(key)), "no local-storage entry holds the key");

    // The audio switch is the core's setting.
    const box = mcp.getByLabel("Allow agents on this computer to read raw audio");
    assert.equal(await box.isChecked(), false);
    await box.check();
    await until(() => core.invoke("get_mcp_audio_access").answer === true, "the core's audio switch");
    await page.screenshot({ path: join(SHOTS, `mcp-panel-${size.width}.png`) });
    await box.uncheck();
    await until(() => core.invoke("get_mcp_audio_access").answer === false, "the core's audio switch off");

    // Reopened, the block knows a key exists but no longer shows it.
    await dlg.getByRole("button", { name: "Close" }).click();
    await dlg.waitFor({ state: "detached" });
    const again = (await openMe(page)).locator(".mcp-section");
    await again.getByText(`${key.slice(0, 8)}…`).waitFor();
    assert.equal(await again.locator(".mcp-key").count(), 0);
    await again.getByRole("button", { name: "Rotate" }).click();
    await until(async () => p.connections.mcp.keys[0] !== key, "a rotated key");
    await until(async () => (await clipboard(page)) === p.connections.mcp.keys[0], "the rotated key on the clipboard");
    assert.equal(await again.locator(".mcp-key").innerText(), p.connections.mcp.keys[0]);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
