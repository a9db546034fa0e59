// The Integrations tab of the Me modal in Chromium against the real core, with the web service
// played by the loopback stand-in: connect links open in a new browsing context (routed to the
// stand-in, which marks the service connected), Drive picks become the Drive brain in the core.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS, untilEqual } from "./harness.mjs";
import { browser, core, openMe, openServicePage, SERVICE, serviceSuite, until, ws } from "./support/servicePage.mjs";

serviceSuite();

const card = (dlg, name) => dlg.locator(`.integration-card[data-service="${name}"]`);
const requestsTo = (method, path) => ws.requests.filter((r) => r.method === method && r.path === path);

function signedIn(fields = {}) {
  const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com", ...fields });
  return { p, token: ws.tokenFor(p.id) };
}

const DRIVE = [
  { id: "root", name: "My Drive", kind: "dir", parent: "" },
  { id: "work", name: "Work", kind: "dir", parent: "root" },
  { id: "plans", name: "Plans", kind: "dir", parent: "work" },
  { id: "plan", name: "plan.pdf", kind: "file", parent: "plans" },
  { id: "budget", name: "budget.xlsx", kind: "file", parent: "work" },
  { id: "lost", name: "Lost and found", kind: "dir", parent: "no-such-folder" },
  { id: "shared-with-me", name: "Shared with me", kind: "dir", parent: "" },
  { id: "given", name: "given.txt", kind: "file", parent: "shared-with-me" },
];

describe("signed out", () => {
  for (const size of [
    { width: 1180, height: 780 },
    { width: 390, height: 844 },
  ]) {
    it(`offers only GitHub at ${size.width}×${size.height}`, async () => {
      const { page, context, errors } = await openServicePage(browser, core, ws, size);
      const dlg = await openMe(page, "Integrations");
      await card(dlg, "GitHub").getByRole("button", { name: "Connect" }).waitFor();
      await card(dlg, "Google").waitFor();
      assert.equal(await card(dlg, "Google").getByRole("button").count(), 0);
      assert.equal(await card(dlg, "Jobber").count(), 0);
      assert.equal(await card(dlg, "Other calendars").count(), 0);
      assert.equal(await dlg.getByRole("heading", { name: "Integrations" }).count(), 0);
      await page.screenshot({ path: join(SHOTS, `integrations-signed-out-${size.width}.png`) });
      await dlg.getByRole("button", { name: "Close" }).click();
      await dlg.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe("signed in", () => {
  it("picks in Drive and puts the pick on the mind map", async () => {
    const { token } = signedIn({
      connections: { google: { connected: true, email: "ada@gmail.example", driveNeedsPick: true, items: DRIVE, picked: ["plans"] } },
    });
    const { page, context, errors } = await openServicePage(browser, core, ws, { token });
    const dlg = await openMe(page, "Integrations");
    const google = card(dlg, "Google");
    await google.getByText("ada@gmail.example · Calendar").waitFor();
    // A Drive that still needs a pick opens its Drive part at once.
    await google.getByText("Calendar and Drive share this sign-in.").waitFor();
    await google.getByRole("button", { name: "Hide" }).waitFor();

    // The item whose parent is unknown sits under My Drive; Shared with me holds no folder: not shown.
    const names = google.locator(".drive-name");
    await names.filter({ hasText: "My Drive" }).click();
    await google.locator('.drive-node[data-id="root"] > .drive-list > .drive-node[data-id="lost"]').waitFor();
    assert.equal(await google.locator('.drive-node[data-id="shared-with-me"]').count(), 0);
    assert.deepEqual(await google.locator(".drive-list").first().locator(":scope > .drive-node").evaluateAll((n) => n.map((e) => e.dataset.id)), ["root", "shared"]);

    // Picking Work drops the earlier pick inside it and covers what it holds.
    await names.filter({ hasText: "Work" }).click();
    const mark = (id) => google.locator(`.drive-node[data-id="${id}"] > .drive-row .drive-mark`);
    await untilEqual(() => mark("plans").isChecked(), true, "the earlier pick shown in the opened Work");
    await mark("work").check();
    const covered = async (id) => ({
      disabled: await mark(id).isDisabled(),
      title: await mark(id).getAttribute("title"),
      checked: await mark(id).isChecked(),
    });
    for (const id of ["plans", "budget"]) {
      await untilEqual(() => covered(id), { disabled: true, title: "Inside a folder you already picked", checked: true }, `${id} covered by Work`);
    }
    // Search keeps the matching branch only.
    await google.getByLabel("Search").fill("plan.pdf");
    await google.locator('.drive-node[data-id="plan"]').waitFor();
    assert.equal(await google.locator('.drive-node[data-id="budget"]').count(), 0);
    await page.screenshot({ path: join(SHOTS, "integrations-drive-1180.png") });
    await google.getByLabel("Search").fill("zzz");
    await google.getByText("No match.").waitFor();
    await google.getByLabel("Search").fill("");
    await google.locator('.drive-node[data-id="budget"]').waitFor();

    // While a pick is needed the Drive brain is left alone.
    assert.equal(core.invoke("list_brains").answer.filter((b) => b.kind === "drive").length, 0);
    await google.getByRole("button", { name: "Save", exact: true }).click();
    // Work, Plans, plan.pdf and budget.xlsx: four nodes.
    await google.getByText("Saved. 4 on the mind map.").waitFor();
    assert.deepEqual(requestsTo("PUT", "/api/account/google/drive").at(-1).body, { ids: ["work"] });
    // The Drive part closes once no pick is needed.
    await google.getByRole("button", { name: "Drive" }).waitFor();
    await untilEqual(
      () => core.invoke("list_brains").answer.filter((b) => b.kind === "drive").map((b) => b.node_count),
      [4],
      "the Drive brain of the pick in the core",
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("saves a two-node pick and uploads a file into the picked folder", async () => {
    const { p, token } = signedIn({ connections: { google: { connected: true, items: DRIVE, picked: [] } } });
    const { page, context } = await openServicePage(browser, core, ws, { token });
    const dlg = await openMe(page, "Integrations");
    const google = card(dlg, "Google");
    await google.getByRole("button", { name: "Drive" }).click();
    await google.locator(".drive-name", { hasText: "My Drive" }).click();
    await google.locator(".drive-name", { hasText: "Work" }).click();
    await google.locator(".drive-name", { hasText: "Plans" }).click();
    await google.locator('.drive-node[data-id="plans"] > .drive-row .drive-mark').check();
    await untilEqual(() => google.getByRole("button", { name: "Clear" }).isEnabled(), true, "a pick to clear");

    const chooser = page.waitForEvent("filechooser");
    await google.getByRole("button", { name: "Save to Drive" }).click();
    await (await chooser).setFiles({ name: "minutes.txt", mimeType: "text/plain", buffer: Buffer.from("ümlaut minutes") });
    await google.getByText("Saved minutes.txt to Drive.").waitFor();
    const upload = p.connections.google.uploads.at(-1);
    assert.equal(upload.parent_id, "plans");
    assert.equal(upload.bytes.toString("utf8"), "ümlaut minutes");

    await google.getByRole("button", { name: "Save", exact: true }).click();
    await google.getByText("Saved. 2 on the mind map.").waitFor();
    await context.close();
  });

  it("connects GitHub through the browser and saves the repository pick", async () => {
    const { p, token } = signedIn({ connections: { github: { repos: ["ada/engine", "ada/notes"], install_url: "https://github.com/apps/vorda/installations/new" } } });
    const { page, context, popups } = await openServicePage(browser, core, ws, { token });
    const dlg = await openMe(page, "Integrations");
    const github = card(dlg, "GitHub");
    const install = github.getByRole("link", { name: "Install on GitHub" });
    assert.equal(await install.getAttribute("href"), "https://github.com/apps/vorda/installations/new");
    assert.equal(await install.getAttribute("target"), "_blank");
    await github.getByRole("button", { name: "Connect" }).click();
    // The browser finishes at the service; the next poll sees the connection.
    await github.getByText("octo", { exact: true }).waitFor();
    // Playwright names a new page only once its first response is loading, which on a busy machine
    // can come after the page's poll has already seen the connection that the response made.
    await untilEqual(() => popups, [`${SERVICE}/connect/github?person=${p.id}`], "the connect page opened once", {
      failOn: (opened) => (opened.length > 1 ? `${opened.length} pages opened` : ""),
    });
    assert.equal(await github.getByRole("link", { name: "Install on GitHub" }).count(), 0);
    await github.getByRole("button", { name: "Repos" }).click();
    await github.getByLabel("ada/notes").check();
    await github.getByRole("button", { name: "Save" }).click();
    await github.getByText("octo · 1 repo").waitFor();
    assert.deepEqual(requestsTo("PUT", "/api/account/github/repos").at(-1).body, { repos: ["ada/notes"] });
    // Disconnecting goes back to Connect.
    await github.getByRole("button", { name: "Disconnect" }).click();
    await github.getByRole("button", { name: "Connect" }).waitFor();
    await context.close();
  });

  it("adds and removes calendar feeds, and connects Jobber", async () => {
    const { token } = signedIn({
      connections: {
        google: { connected: true },
        jobber: { configured: true, name: "Ada's Roofing" },
        calendars: [
          { id: "c1", name: "Work", hint: "https://cal.example/w.ics" },
          { id: "c2", name: "Family", hint: "https://cal.example/f.ics" },
          { id: "c3", name: "School", hint: "https://cal.example/s.ics" },
        ],
      },
    });
    const { page, context } = await openServicePage(browser, core, ws, { token });
    const dlg = await openMe(page, "Integrations");
    const other = card(dlg, "Other calendars");
    await other.getByText("3 extra feeds").waitFor();

    const google = card(dlg, "Google");
    await google.getByRole("button", { name: "Drive" }).click();
    await google.getByRole("button", { name: "Other calendar link" }).click();
    const add = google.getByRole("button", { name: "Add feed" });
    await untilEqual(() => add.isDisabled(), true, "no feed to add yet");
    await google.getByLabel("Calendar link").fill("  webcal://cal.example/club.ics ");
    await google.getByLabel("Name (optional)").fill("Club");
    await add.click();
    await other.getByText("4 extra feeds").waitFor();
    assert.deepEqual(requestsTo("POST", "/api/account/calendars").at(-1).body, { url: "webcal://cal.example/club.ics", name: "Club" });
    await other.getByRole("button", { name: "Manage" }).click();
    await other.locator("li", { hasText: "Family" }).getByRole("button", { name: "Remove" }).click();
    await other.getByText("3 extra feeds").waitFor();

    const jobber = card(dlg, "Jobber");
    await jobber.getByRole("button", { name: "Connect" }).click();
    await jobber.getByText("Ada's Roofing").waitFor();
    await page.screenshot({ path: join(SHOTS, "integrations-1180.png") });
    await jobber.getByRole("button", { name: "Disconnect" }).click();
    await jobber.getByRole("button", { name: "Connect" }).waitFor();
    await context.close();
  });

  it("shows the Integrations tab on a narrow window", async () => {
    const { token } = signedIn({ connections: { google: { connected: true, email: "ada@gmail.example" }, github: { connected: true, login: "ada", repos: ["ada/x"], picked: ["ada/x"] } } });
    const { page, context } = await openServicePage(browser, core, ws, { token, width: 390, height: 844 });
    const dlg = await openMe(page, "Integrations");
    await card(dlg, "GitHub").getByText("ada · 1 repo").waitFor();
    await card(dlg, "Google").getByText("ada@gmail.example · Calendar").waitFor();
    await page.screenshot({ path: join(SHOTS, "integrations-390.png") });
    await until(async () => core.invoke("list_brains").answer.some?.((b) => b.kind === "drive"), "the Drive brain from the first show");
    await context.close();
  });
});
