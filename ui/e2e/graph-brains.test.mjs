// Folder brains on the mind map: connecting a typed or dropped folder, disconnecting, and the
// fallback when another process removes the chosen brain.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { drained, pauseSoon, SHOTS, untilEqual } from "./harness.mjs";
import { graphSuite, holdIndexLock, seededNotes, selectSomeNode, waitForStillDrawing } from "./graphSupport.mjs";

const { core, openGraph } = graphSuite();

describe("brains on the mind map", () => {
  let c;
  let folder;
  before(async () => {
    c = await core({
      seed: {
        notes: seededNotes(40, "Plan").map((n, i) => ({ ...n, tags: [["north", "roof"], ["north"], ["hiring"], ["roof", "quote"]][i % 4] })),
      },
    });
    folder = mkdtempSync(join(tmpdir(), "vorda-graph-site-"));
    mkdirSync(join(folder, "site", "src"), { recursive: true });
    for (let i = 0; i < 600; i++) {
      writeFileSync(join(folder, "site", "src", `part${i}.ts`), `import { x } from "./part${(i + 1) % 600}";\nexport const y${i} = ${i};\n`);
    }
    writeFileSync(join(folder, "site", "README.md"), "# Site\n\nThe north barn site.\n");
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  it("connects a typed folder: indexing…, then its graph; All shows both brains", async () => {
    const { page, context, errors } = await openGraph(c);
    await page.getByRole("button", { name: "+ Connect" }).click();
    const modal = page.getByRole("dialog", { name: "Connect a brain" });
    await modal.getByRole("button", { name: "Connect", exact: true }).click();
    await untilEqual(() => modal.getByRole("alert").allInnerTexts(), ["Drop a folder, or paste its path."], "the missing folder named");
    await modal.getByPlaceholder("Or paste a path").fill(join(folder, "site", "README.md"));
    await modal.getByPlaceholder("Or paste a path").blur();
    await untilEqual(() => modal.getByPlaceholder("My project").inputValue(), "site", "the name taken from the folder");
    // The index waits while another process indexes (here: holds the lock), so the new brain stays
    // "indexing" for as long as the test looks; on its own the folder indexes in a blink.
    const lock = await holdIndexLock(c);
    try {
      await modal.getByPlaceholder("Or paste a path").press("Enter");
      await modal.waitFor({ state: "detached" });
      const chip = page.locator(".brain-chip", { hasText: "site" });
      await chip.locator(".brain-state", { hasText: "indexing…" }).waitFor();
      await page.getByText("Indexing “site”… the graph appears as files are processed.").waitFor();
      assert.equal(await page.locator(".graph-status").count(), 1, "one status line, not two on top of each other");
      await page.screenshot({ path: join(SHOTS, "graph-indexing-1180.png") });
    } finally {
      await lock.release();
    }
    await page.locator(".brain-state", { hasText: "indexing…" }).waitFor({ state: "detached" });
    // Laying out and drawing 600 and then 640 spheres in software takes a while on a busy machine,
    // where the other mind-map files draw at the same time: the waits are as long as any.
    await page.waitForFunction(() => [...window.__gl.frames.values()].some((f) => f.instanced.some((n) => n >= 600)));
    await untilEqual(() => page.locator(".graph-status").count(), 0, "no status line over the drawn graph");
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.waitForFunction(() => [...window.__gl.frames.values()].some((f) => f.instanced.some((n) => n >= 640)));
    await waitForStillDrawing(page);
    await page.screenshot({ path: join(SHOTS, "graph-all-1180.png") });
    await page.setViewportSize({ width: 390, height: 844 });
    await waitForStillDrawing(page);
    await page.screenshot({ path: join(SHOTS, "graph-all-390.png") });
    await page.setViewportSize({ width: 1180, height: 780 });
    await selectSomeNode(page);
    await page.locator(".graph-detail .graph-pill").nth(1).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes the first path the desktop shell reports for files dropped on the window", async () => {
    const { page, context } = await openGraph(c);
    await page.getByRole("button", { name: "+ Connect" }).click();
    const modal = page.getByRole("dialog", { name: "Connect a brain" });
    const zone = modal.locator(".drop-zone");
    await zone.waitFor();
    await c.emit("window-drag-enter", { paths: [], position: { x: 10, y: 10 } });
    await modal.locator(".drop-zone.is-hot").waitFor();
    await c.emit("window-drag-leave", null);
    await modal.locator(".drop-zone.is-hot").waitFor({ state: "detached" });
    await c.emit("window-drag-drop", { paths: ["/srv/work/site/plan.pdf", "/srv/other"], position: { x: 10, y: 10 } });
    await modal.getByText("plan.pdf", { exact: true }).waitFor();
    await untilEqual(() => modal.getByPlaceholder("Or paste a path").inputValue(), "/srv/work/site/plan.pdf", "the first dropped path");
    await untilEqual(() => modal.getByPlaceholder("My project").inputValue(), "site", "the name taken from the dropped path");
    await modal.getByRole("button", { name: "Cancel" }).click();
    await modal.waitFor({ state: "detached" });
    await context.close();
  });

  it("disconnects only on a second click within 3 s", async () => {
    const { page, context } = await openGraph(c);
    const chip = page.locator(".brain-chip", { hasText: "site" });
    await chip.waitFor();
    const drop = chip.getByRole("button", { name: /^Disconnect site/ });
    // The 3 s are the page's own timer. The page's clock is held still and moved by hand: a sleep in
    // this process says nothing about a page whose thread a busy machine (or the 3D view starting up)
    // keeps from running its timer on time.
    await context.clock.install();
    await pauseSoon(page);
    await drop.click();
    await untilEqual(() => drop.allInnerTexts(), ["sure?"], "the disconnect button asking again", {
      failOn: () => (c.invoke("list_brains").answer.some?.((b) => b.id !== "notes") ? "" : "the first click disconnected the brain"),
    });
    await page.clock.runFor(2990);
    await drained(page);
    assert.equal(await drop.innerText(), "sure?", "still armed just before 3 s");
    await page.clock.runFor(10);
    await chip.getByRole("button", { name: "Disconnect site", exact: true }).filter({ hasText: "×" }).waitFor();
    await drop.click();
    await drop.click();
    await chip.waitFor({ state: "detached" });
    const listed = c.invoke("list_brains").answer;
    assert.deepEqual(
      listed.map((b) => b.id),
      ["notes"],
    );
    await context.close();
  });

  it("falls back to the notes brain when another process removes the chosen one", async () => {
    const added = c.invoke("add_repo_brain", { name: "barn", path: join(folder, "site") });
    assert.ok(added.ok, JSON.stringify(added));
    const { page, context } = await openGraph(c);
    const chip = page.locator(".brain-chip", { hasText: "barn" });
    await chip.getByRole("button", { name: /barn/ }).first().click();
    await page.waitForFunction(() => localStorage.getItem("fenlow.brain") === "repo::barn");
    const removed = c.invoke("remove_brain", { id: "repo::barn" });
    assert.ok(removed.ok, JSON.stringify(removed));
    // The page learns of the removal on its next look at the brains, which a loaded machine brings
    // late; the chip's going is all there is to wait for.
    await chip.waitFor({ state: "detached" });
    await page.waitForFunction(() => localStorage.getItem("fenlow.brain") === "notes");
    await untilEqual(() => page.locator(".brain-chip.is-on").allInnerTexts(), ["My Notes"], "the notes brain chosen");
    await context.close();
  });
});
