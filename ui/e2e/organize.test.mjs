// The library's organize block in Chromium against the real core, with the web service played by
// the loopback stand-in (the configured service origin is routed to it).

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, untilEqual } from "./harness.mjs";
import { browser, core, openServicePage, serviceSuite, ws } from "./support/servicePage.mjs";

const DESK_FILES = ["alignment.md", "a.md", "b.md", "c.md", "d.md", "e.md", "f.md"];

let deskId;

// The core also holds a folder brain of loose files.
serviceSuite({ seed: { notes: [{ id: "n1", title: "Roof repair" }] } }, async (fresh) => {
  const desk = join(fresh.home, "desk");
  mkdirSync(desk, { recursive: true });
  for (const name of DESK_FILES) writeFileSync(join(desk, name), `# ${name}\n`);
  const added = fresh.invoke("add_repo_brain", { name: "Desk", path: desk });
  assert.ok(added.ok, `add_repo_brain: ${JSON.stringify(added.answer)}`);
  deskId = added.answer.id;
});

async function openLibrary({ token = "" } = {}) {
  const { page, context, errors } = await openServicePage(browser, core, ws, { token });
  await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
  await page.locator(".library-view").waitFor();
  return { page, context, errors };
}

const block = (page) => page.locator(".organize-block");
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("fenlow.library.organize") ?? "null"));
// A page closed by the test before may still send: only the requests of this test's person count.
const posted = (path, token) =>
  ws.requests.filter((r) => r.method === "POST" && r.path === path && r.token === token).map((r) => r.body);

describe("organize plans", () => {
  it("signed out: asks, offers the folder plan, refuses to apply it, and after Skip and a reload only Organize remains", async () => {
    const { page, context, errors } = await openLibrary();
    await block(page).getByText("Organize these files so they are easier to find?").waitFor();
    await block(page).getByRole("button", { name: "Organize" }).click();
    await block(page).getByText("What should vorda sort?").waitFor();

    // alignment.md is there, so the only plan gathers the six loose files.
    const plans = block(page).locator(".organize-plan-name");
    assert.deepEqual(await plans.allInnerTexts(), ["Group loose files in Desk"]);
    await block(page).getByText("Put loose files into a files folder. Stays inside the connected root.").waitFor();
    const sort = block(page).getByRole("button", { name: "Sort" });
    assert.equal(await sort.isDisabled(), true);
    await block(page).getByRole("checkbox").check();
    await sort.click();
    await page.locator(".toast", { hasText: "Sign in to apply Drive or GitHub plans." }).waitFor();
    await untilEqual(() => stored(page), { organize: false, askDismissed: true, declinedIds: [] }, "the choice kept in the page");
    await block(page).getByRole("button", { name: "Organize" }).waitFor();

    // "Organize" again: the question comes back with nothing declined; this time Skip.
    await block(page).getByRole("button", { name: "Organize" }).click();
    await block(page).getByRole("button", { name: "Not now" }).waitFor();
    await block(page).getByRole("button", { name: "Organize" }).click();
    await block(page).getByRole("button", { name: "Skip" }).click();
    await untilEqual(() => stored(page), { organize: false, askDismissed: true, declinedIds: [`folder-group:${deskId}`] }, "the skipped plan kept in the page");

    await page.reload();
    await page.waitForSelector(".frame");
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
    await block(page).getByRole("button", { name: "Organize" }).waitFor();
    assert.equal(await block(page).getByRole("checkbox").count(), 0);
    assert.equal(await block(page).getByText("Organize these files so they are easier to find?").count(), 0);
    await block(page).getByRole("button", { name: "Organize" }).click();
    await block(page).getByText("Organize these files so they are easier to find?").waitFor();

    assert.equal(ws.requests.length, 0, "nothing reaches the service while signed out");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("signed in: Drive plans from the picked folder, applied through the service in tick order", async () => {
    const person = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com" });
    const token = ws.tokenFor(person.id);
    ws.answer("GET", "/api/account/google/drive", () => ({
      status: 200,
      body: {
        items: [
          { id: "f-work", name: "Work", kind: "dir", parent: "root" },
          { id: "x1", name: "a.pdf", kind: "file", parent: "f-work" },
          { id: "x2", name: "b.pdf", kind: "file", parent: "f-work" },
          { id: "x3", name: "c.png", kind: "file", parent: "f-work" },
        ],
        picked: ["f-work"],
      },
    }));
    const applied = [];
    ws.answer("POST", "/api/account/library/apply", (req) => {
      applied.push(req.body.proposal_id);
      return { status: 200, body: { applied: true } };
    });
    const { page, context, errors } = await openLibrary({ token });
    await block(page).getByText("Organize these files so they are easier to find?").waitFor();
    await block(page).getByRole("button", { name: "Organize" }).click();
    await block(page).getByText("What should vorda sort?").waitFor();
    // The Drive folder's plans come with the Drive catalog, which may follow the local one.
    await untilEqual(
      () => block(page).locator(".organize-plan-name").allInnerTexts(),
      ["Add alignment.md to Work", "Group loose Drive files by type in Work", "Group loose files in Desk"],
      "the plans of both places",
    );

    await block(page).getByRole("checkbox", { name: /Group loose Drive files/ }).check();
    await block(page).getByRole("checkbox", { name: /Add alignment.md/ }).check();
    await block(page).getByRole("button", { name: "Sort" }).click();
    await page.locator(".toast", { hasText: "Sorted." }).waitFor();
    assert.deepEqual(applied, ["drive-by-type:f-work", "alignment:drive:f-work"]);
    // The toast comes before the choice is sent to the service.
    await untilEqual(
      () => posted("/api/account/library/organize", token),
      [{ organize: true }, { organize: false, declined_ids: [`folder-group:${deskId}`] }],
      "the choice sent to the service",
    );
    // The service's copy of the choice now rules: only "Organize" is left.
    await block(page).getByRole("button", { name: "Organize" }).waitFor();
    assert.deepEqual(person.library.declined_ids, [`folder-group:${deskId}`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("signed in: the service's proposals replace the page's plans, and a failed apply changes nothing", async () => {
    const person = ws.addPerson({ name: "Grace Hopper", email: "grace@example.com" });
    person.library = {
      organize: true,
      ask_dismissed: true,
      declined_ids: [],
      proposals: [{ id: "srv-1", store: "drive", rootId: "r", name: "Tidy the shared folder", detail: "From the service.", kind: "drive-by-type", steps: [] }],
      roots: [],
    };
    ws.answer("POST", "/api/account/library/apply", () => ({ status: 502, body: { error: "Drive did not answer." } }));
    const token = ws.tokenFor(person.id);
    const { page, context } = await openLibrary({ token });
    await block(page).getByText("What should vorda sort?").waitFor();
    await untilEqual(() => block(page).locator(".organize-plan-name").allInnerTexts(), ["Tidy the shared folder"], "the service's proposal");
    await block(page).getByRole("checkbox").check();
    await block(page).getByRole("button", { name: "Sort" }).click();
    await page.locator(".toast", { hasText: "Drive did not answer." }).waitFor();
    await block(page).getByText("What should vorda sort?").waitFor();
    assert.deepEqual(posted("/api/account/library/organize", token), []);
    await context.close();
  });
});
