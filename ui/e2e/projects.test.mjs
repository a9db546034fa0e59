// The projects modal in Chromium against the real core: opened from the library's project chips,
// every change lands in the core's store and the library follows.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickInBar, launch, openPage, startCore, untilEqual } from "./harness.mjs";

let core;
let browser;
let northId;

before(async () => {
  core = await startCore({
    seed: {
      projects: [{ name: "North" }],
      notes: [{ id: "n1", title: "Ridge vent", project: "North" }],
    },
  });
  northId = core.seeded.projects.North;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const projects = () => core.invoke("list_projects").answer;

async function openModal() {
  const opened = await openPage(browser, core.url);
  const { page } = opened;
  await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
  await page.locator(`.library-tile[data-tile="project:${northId}"]`).click();
  await page.getByRole("button", { name: "● North" }).click();
  await page.getByRole("button", { name: "⚙ Manage" }).click();
  const dlg = page.getByRole("dialog", { name: "Projects" });
  await dlg.waitFor();
  return { ...opened, dlg };
}

describe("projects modal", () => {
  it("adds, edits and deletes projects in the core", async () => {
    const { page, context, dlg, errors } = await openModal();
    await dlg.getByText("1 note", { exact: true }).waitFor();
    // The real core lists the notes brain.
    assert.deepEqual(await dlg.getByRole("combobox").locator("option").allInnerTexts(), ["None", "My Notes"]);

    await dlg.getByPlaceholder("KelpWise", { exact: true }).fill("Harbor");
    await dlg.getByPlaceholder("the kelp app, kelpwise", { exact: true }).fill(" a, ,b ,");
    await dlg.getByRole("button", { name: "Add project" }).click();
    const harbor = dlg.locator(".proj-row").filter({ has: page.locator('input[value="Harbor"]') });
    await harbor.waitFor();
    assert.deepEqual(projects().find((p) => p.name === "Harbor").aliases, ["a", "b"]);
    await untilEqual(() => dlg.getByPlaceholder("KelpWise", { exact: true }).inputValue(), "", "the new project's name field emptied");

    // Blanks after commas are no change; a new alias is.
    const aliases = harbor.getByPlaceholder("the kelp app, kelpwise…");
    await untilEqual(() => aliases.inputValue(), "a, b", "the stored aliases in the row");
    const save = harbor.getByRole("button", { name: "Save changes" });
    await aliases.fill("a, b, x");
    await save.waitFor();
    // Back to the stored aliases in another spelling: the button goes again.
    await aliases.fill("a,b");
    await save.waitFor({ state: "detached" });
    await aliases.fill("a, b, the harbor");
    await harbor.getByRole("combobox").selectOption("notes");
    await harbor.getByRole("button", { name: "Save changes" }).click();
    // The button reads "Saving…" while the core saves; it goes once the reloaded list carries the save.
    await harbor.locator(".proj-save").waitFor({ state: "detached" });
    const saved = projects().find((p) => p.name === "Harbor");
    assert.deepEqual(saved.aliases, ["a", "b", "the harbor"]);
    assert.equal(saved.brainId, "notes");

    // Delete asks twice.
    const del = harbor.getByTitle("Delete this project (notes stay, they just lose the label)");
    await del.click();
    await untilEqual(() => del.allInnerTexts(), ["sure?"], "the delete button asking again", {
      failOn: () => (projects().some((p) => p.name === "Harbor") ? "" : "the first click deleted the project"),
    });
    await del.click();
    await harbor.waitFor({ state: "detached" });
    assert.equal(projects().some((p) => p.name === "Harbor"), false);

    await dlg.getByRole("button", { name: "Done" }).click();
    await dlg.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
