// A library larger than the page's first read, in Chromium against the real core: the tiles paint
// from the first notes while the whole list is still on its way (held back here until the test has
// seen them), their counts wait for the whole list, and no other view sees the first notes alone.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickInBar, invokeOnCore, launch, openPage, startCore } from "./harness.mjs";

// More notes than the first read asks for (200): North holds every other one.
const NOTES = 260;
const NORTH = NOTES / 2;

let core;
let browser;
let northId;
// The whole list's answer waits for this; the first notes' answer does not.
let releaseWhole;
const wholeReleased = new Promise((r) => (releaseWhole = r));
const asked = [];

/** A command answered by the real core, as the page would have had it. */
async function fromCore(name, args) {
  const answer = await invokeOnCore(core.url, name, args);
  if ("err" in answer) throw answer.err;
  return answer.ok;
}

before(async () => {
  core = await startCore({
    seed: {
      projects: [{ name: "North" }, { name: "South" }],
      notes: Array.from({ length: NOTES }, (_, i) => ({
        id: `n${String(i).padStart(3, "0")}`,
        title: `Visit ${i}`,
        project: i % 2 === 0 ? "North" : "South",
        tags: [`crew${i % 3}`],
        createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace(/\.\d+Z$/, "+00:00"),
      })),
    },
    answers: {
      list_notes: async (args) => {
        asked.push(args);
        if (args.limit === undefined) await wholeReleased;
        return fromCore("list_notes", args);
      },
    },
  });
  northId = core.seeded.projects.North;
  browser = await launch();
});

after(async () => {
  releaseWhole();
  await browser?.close();
  await core?.stop();
});

describe("a library larger than the first read", () => {
  it("paints its tiles from the first notes, counts them once the whole list is in, and shows no other view a part of it", async () => {
    const { page, context, errors } = await openPage(browser, core.url);
    const northTile = page.locator(`.library-tile[data-tile="project:${northId}"]`);
    const libraryCard = page.locator('section.home-card[aria-label="Library"]');

    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
    // Tiles of the first notes, their counts not known yet, while the whole list is held back.
    await northTile.locator(".tile-count", { hasText: /^…$/ }).waitFor();
    assert.equal(await page.locator(".library-tiles").getAttribute("aria-busy"), "true");
    assert.equal(await northTile.getAttribute("aria-label"), "North");
    assert.deepEqual(asked, [{ limit: 200 }, {}]);

    // Its shelf lists the first notes it has, newest first, and says more are coming.
    await northTile.click();
    const list = page.locator(".library-list");
    await list.locator(".note-row").first().waitFor();
    assert.equal(await list.getAttribute("aria-busy"), "true");
    assert.equal(await list.locator(".note-row").first().getAttribute("data-note"), `n${NOTES - 2}`);
    const firstCount = Number(await list.getAttribute("data-count"));
    assert.ok(firstCount > 0 && firstCount < NORTH, `rows from the first notes: ${firstCount}`);
    await page.getByRole("button", { name: "Back" }).click();

    // Home reads only the whole list: nothing yet.
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Home" }));
    await libraryCard.locator(".home-empty", { hasText: "No notes yet." }).waitFor();

    releaseWhole();
    await libraryCard.locator(".home-item-title").first().waitFor();
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
    await page.locator(`.library-tile[data-tile="project:${northId}"][aria-label="North, ${NORTH}"]`).waitFor();
    await page.locator(".library-tiles:not([aria-busy])").waitFor();
    await northTile.click();
    await page.locator(`.library-list:not([aria-busy])[data-count="${NORTH}"]`).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
