// The Team block in Chromium against the real core: in the Me modal's Profile tab and folded out of
// the task board's "Team" chip. The loopback stand-in plays both the web service (account teams)
// and the team-sync service the core itself talks to.

import { after, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clickInBar, invokeOnCore, SHOTS, untilEqual } from "./harness.mjs";
import { browser, core, openMe, openServicePage, serviceSuite, until, ws } from "./support/servicePage.mjs";

serviceSuite();

/**
 * One command through the core's developer server, without blocking this process: the stand-in
 * that the command may reach answers from this process too.
 */
async function invokeServed(name, args = {}) {
  return invokeOnCore(core.url, name, args);
}

/** Every test starts signed out and on no team, with the stand-in stored as the team service. */
beforeEach(async () => {
  const made = await invokeServed("create_sync_team", { baseUrl: ws.url, name: "warm-up" });
  assert.ok("ok" in made, `create_sync_team: ${made.err}`);
  assert.ok(core.invoke("leave_sync_team").ok);
  ws.reset();
});

const syncSettings = () => core.invoke("get_sync_settings").answer;
const requestsTo = (path) => ws.requests.filter((r) => r.path === path);
const team = (scope) => scope.locator(".team-section");

describe("signed out", () => {
  it("starts a team on the stored service, invites, leaves and joins with a typed code", async () => {
    const { page, context, errors } = await openServicePage(browser, core, ws);
    const dlg = await openMe(page);
    const block = team(dlg);
    await block.getByRole("heading", { name: "Team" }).waitFor();
    await block.getByText("This computer is not on a team.").waitFor();

    await block.getByLabel("Name").fill("  Roofers ");
    await block.getByRole("button", { name: "Start" }).click();
    await block.getByText("Started.").waitFor();
    assert.deepEqual(requestsTo("/api/sync/team").map((r) => r.body), [{ name: "Roofers" }]);
    const first = [...ws.state.syncTeams.values()].at(-1);
    const code = [...first.codes][0];
    assert.equal(await block.locator(".team-invite").innerText(), `${code} 15 minutes`);
    await block.locator(".team-status", { hasText: "Roofers" }).waitFor();
    assert.equal(syncSettings().has_token, true);
    assert.equal(syncSettings().base_url, ws.url);

    // A fresh invite comes from the team service through the core.
    await block.getByRole("button", { name: "Invite" }).click();
    await block.getByText("Invite code ready.").waitFor();
    assert.equal(requestsTo("/api/sync/code").length, 1);
    const invite = [...first.codes].at(-1);
    await block.locator(".team-invite strong", { hasText: invite }).waitFor();
    await page.screenshot({ path: join(SHOTS, "team-profile-1180.png") });

    await block.getByRole("button", { name: "Leave" }).click();
    await block.getByText("Left.", { exact: true }).waitFor();
    await block.getByText("This computer is not on a team.").waitFor();
    assert.equal(syncSettings().has_token, false);
    assert.equal(await block.locator(".team-invite").count(), 0);

    // What is typed is upper-cased; the core joins on the stored service.
    await block.getByLabel("Code").fill(` ${invite.toLowerCase()}`);
    await untilEqual(() => block.getByLabel("Code").inputValue(), ` ${invite}`, "the typed code upper-cased");
    await block.getByRole("button", { name: "Join" }).click();
    await block.getByText("Joined.").waitFor();
    assert.deepEqual(requestsTo("/api/sync/join").at(-1).body, { code: invite, label: "" });
    assert.equal(syncSettings().team_id, [...ws.state.syncTeams.keys()].at(-1));
    assert.equal(requestsTo("/api/account/teams").length + requestsTo("/api/account/teams/join").length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("on harbor-lumen offers no Invite and leaves without asking the service", async () => {
    assert.ok(core.invoke("apply_account_team", { baseUrl: ws.url, token: "hl-token", teamId: "harbor-lumen", force: true }).ok);
    const { page, context } = await openServicePage(browser, core, ws);
    const dlg = await openMe(page);
    const block = team(dlg);
    await block.locator(".team-status.ok", { hasText: "Harbor Lumen Team" }).waitFor();
    await block.getByRole("button", { name: "Leave" }).waitFor();
    assert.equal(await block.getByRole("button", { name: "Invite" }).count(), 0);
    ws.reset();
    await block.getByRole("button", { name: "Leave" }).click();
    await block.getByText("Left. This computer is off the board.").waitFor();
    assert.equal(syncSettings().has_token, false);
    assert.deepEqual(ws.requests.filter((r) => r.path.startsWith("/api/account/teams") || r.path.startsWith("/api/sync")), []);
    await context.close();
  });
});

describe("signed in", () => {
  it("moves this PC onto the account's team with force", async () => {
    // This PC is on a team of its own; the account's record carries another team's token.
    assert.ok(core.invoke("apply_account_team", { baseUrl: ws.url, token: "own-token", teamId: "own-team", force: true }).ok);
    const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com", team: { id: "crew-1", name: "Crew", role: "member", token: "crew-token" } });
    const { page, context } = await openServicePage(browser, core, ws, { token: ws.tokenFor(p.id) });
    const dlg = await openMe(page);
    const block = team(dlg);
    // The quiet adoption after the load does not move a PC that is already on a team.
    await block.getByRole("button", { name: "Join Crew" }).click();
    await block.getByText("Joined Crew.").waitFor();
    await until(() => syncSettings().team_id === "crew-1", "the core to be on crew-1");
    assert.equal(await block.getByRole("button", { name: "Join Crew" }).count(), 0);
    await context.close();
  });

  it("starts an account team, which the core adopts", async () => {
    const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com" });
    const { page, context } = await openServicePage(browser, core, ws, { token: ws.tokenFor(p.id) });
    const dlg = await openMe(page);
    const block = team(dlg);
    await block.getByText("No team yet.").waitFor();
    await block.getByLabel("Name").fill("Crew");
    await block.getByRole("button", { name: "Start" }).click();
    await block.getByText("Started.").waitFor();
    const [id, t] = [...ws.state.accountTeams.entries()].at(-1);
    await block.locator(".team-invite strong", { hasText: [...t.codes][0] }).waitFor();
    await until(() => syncSettings().team_id === id, "the core to adopt the account team");
    assert.equal(requestsTo("/api/sync/team").length, 0);
    // Leaving also leaves the account's team.
    await block.getByRole("button", { name: "Leave" }).click();
    await block.getByText("Left.", { exact: true }).waitFor();
    await untilEqual(() => requestsTo("/api/account/teams/leave").map((r) => r.body), [{ team_id: id }], "the account's team left");
    await context.close();
  });
});

describe("the task board", () => {
  for (const size of [
    { width: 1180, height: 780 },
    { width: 390, height: 844 },
  ]) {
    it(`folds the Team block out of its chip at ${size.width}×${size.height}`, async () => {
      const { page, context, errors } = await openServicePage(browser, core, ws, size);
      await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
      await page.locator(".task-view").waitFor();
      const chip = page.locator(".task-head .chip-fold-btn", { hasText: "Team" });
      await chip.click();
      const block = team(page.locator(".task-head"));
      await block.getByText("This computer is not on a team.").waitFor();
      assert.equal(await block.getByRole("heading", { name: "Team" }).count(), 0);
      await page.screenshot({ path: join(SHOTS, `team-board-${size.width}.png`) });
      await chip.click();
      await block.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
