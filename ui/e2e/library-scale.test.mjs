// A large shelf of the library in Chromium against the real core: the page holds only the rows in
// sight, yet scrolling shows every note once, in the shelf's order, and a row far down still works.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickInBar, launch, openPage, startCore } from "./harness.mjs";

const NOTES = 300;
// Note i is a minute newer than note i - 1: the shelf lists the newest first.
const ids = Array.from({ length: NOTES }, (_, i) => `n${String(i).padStart(3, "0")}`);

let core;
let browser;
let northId;

before(async () => {
  core = await startCore({
    seed: {
      projects: [{ name: "North" }],
      notes: ids.map((id, i) => ({
        id,
        title: `Site visit ${i}`,
        project: "North",
        tags: [`crew${i % 7}`],
        createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace(/\.\d+Z$/, "+00:00"),
      })),
    },
  });
  northId = core.seeded.projects.North;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

/** The rows in the page now: [index in the shelf, note id]. */
const rowsNow = (page) =>
  page.locator(".library-list > .note-row").evaluateAll((rows) => rows.map((r) => [Number(r.dataset.index), r.dataset.note]));

describe("a large shelf", () => {
  it("holds only the rows in sight and shows every note once, in order, as it is scrolled", async () => {
    const { page, context, errors } = await openPage(browser, core.url);
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
    await page.locator(`.library-tile[data-tile="project:${northId}"]`).click();
    await page.locator(".note-row").first().waitFor();
    // A shelf opened before the whole list is in lists the first notes, marked busy.
    await page.locator(".library-list:not([aria-busy])").waitFor();
    assert.equal(await page.locator(".library-list").getAttribute("data-count"), String(NOTES));
    const first = await rowsNow(page);
    assert.ok(first.length > 0 && first.length < 60, `rows in the page at first: ${first.length}`);
    assert.deepEqual(first[0], [0, ids[NOTES - 1]]);

    const seen = new Map();
    const main = page.locator(".main-area");
    for (;;) {
      for (const [index, id] of await rowsNow(page)) {
        if (seen.has(index)) assert.equal(seen.get(index), id, `row ${index}`);
        seen.set(index, id);
      }
      const { top, end } = await main.evaluate((m) => ({ top: m.scrollTop, end: m.scrollHeight - m.clientHeight }));
      if (top >= end - 1) break;
      const before = Math.max(...seen.keys());
      await main.evaluate((m) => m.scrollBy(0, m.clientHeight * 0.75));
      // The rows of the new place are drawn: a row past the last one seen, or the list's end.
      await page.waitForFunction(
        (before) => {
          const rows = [...document.querySelectorAll(".library-list > .note-row")].map((r) => Number(r.dataset.index));
          const m = document.querySelector(".main-area");
          return Math.max(...rows) > before || m.scrollTop >= m.scrollHeight - m.clientHeight - 1;
        },
        before,
      );
      assert.ok((await rowsNow(page)).length < 60, "the page holds only the rows near sight");
    }
    assert.equal(seen.size, NOTES);
    assert.deepEqual(
      [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, id]) => id),
      ids.slice().reverse(),
    );

    // The last row works: pinned from its menu, the core holds it pinned and the shelf lists it first.
    const last = page.locator(`.note-row[data-note="${ids[0]}"]`);
    await last.scrollIntoViewIfNeeded();
    await last.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Pin" }).click();
    await main.evaluate((m) => m.scrollTo(0, 0));
    await page.locator(`.library-list > .note-row.is-pinned[data-index="0"][data-note="${ids[0]}"]`).waitFor();
    assert.equal(core.invoke("get_note", { id: ids[0] }).answer.pinned, true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
