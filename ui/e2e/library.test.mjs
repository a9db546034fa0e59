// The library view in Chromium against the real core: shelves, albums, the project filter, trash and
// the organizer lenses, on a data folder filled by `vorda-dev seed`.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, launch, openPage, SHOTS, startCore, untilEqual } from "./harness.mjs";

const FIXTURE = {
  projects: [{ name: "North" }, { name: "South" }],
  notes: [
    { id: "n1", title: "Ridge <i>vent</i>", project: "North", category: "Roofing", tags: ["Roofing", "Gutter"] },
    { id: "n2", title: "Flashing", project: "North", category: "Roofing", tags: ["gutters"] },
    { id: "n3", title: "Old shingles", project: "North", category: "Roofing" },
    { id: "n4", title: "Patio", project: "South", category: "Paving" },
    { id: "n5", title: "Budget talk", category: "Roofing", tags: ["Budget"] },
    { id: "n6", title: "Hiring", category: "roofing", tags: ["budget", "Roofing"] },
  ],
};

let core;
let browser;
let northId;
let photos;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  // The core's catalog lists the text files of indexed folders; pictures, PDFs and videos come from
  // catalogs the harness answers for.
  core = await startCore({
    seed: FIXTURE,
    answers: {
      list_local_file_catalog: () => ({
        machine_id: "m1",
        machine_name: "",
        files: ["Site Photos North.jpg", "plan.PDF", "clip.mov", "notes.txt"].map((name) => ({ path: `/srv/share/${name}`, kind: "file", mtime: "", size: 1, brain: "" })),
      }),
    },
  });
  northId = core.seeded.projects.North;
  assert.ok(core.invoke("set_note_trashed", { id: "n3", trashed: true }).ok);
  photos = join(core.home, "site");
  mkdirSync(photos, { recursive: true });
  writeFileSync(join(photos, "readme.md"), "# Site\n");
  const added = core.invoke("add_repo_brain", { name: "Site", path: photos });
  assert.ok(added.ok, `add_repo_brain: ${JSON.stringify(added.answer)}`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

async function openLibrary(size) {
  const opened = await openPage(browser, core.url, size);
  await clickInBar(opened.page.locator(".nav-row .nav-item", { hasText: "Library" }));
  await opened.page.locator(".library-view").waitFor();
  return opened;
}

const tile = (page, id) => page.locator(`.library-tile[data-tile="${id}"]`);
const filter = (page) => page.evaluate(() => localStorage.getItem("vorda.projectFilter"));

describe("library", () => {
  it("shows shelves and albums, and opening North filters by North until Back", async () => {
    for (const size of [{ width: 1180, height: 780 }, { width: 390, height: 844 }]) {
      const { page, context, errors } = await openLibrary(size);
      await tile(page, `project:${northId}`).waitFor();
      // two live notes and the photo placed by its name (the holdings arrive after the notes)
      await tile(page, `project:${northId}`).locator(".tile-count", { hasText: /^3$/ }).waitFor();
      await tile(page, "album:images").waitFor();
      await tile(page, "album:pdf").waitFor();
      await tile(page, "album:video").waitFor();
      await page.screenshot({ path: join(SHOTS, `library-home-${size.width}x${size.height}.png`), fullPage: true });

      await tile(page, `project:${northId}`).click();
      await untilEqual(() => filter(page), northId, "the filter set to North");
      const rows = page.locator(".note-row");
      await untilEqual(() => rows.locator(".library-row-title").allInnerTexts(), ["Ridge <i>vent</i>", "Flashing"], "North's notes");
      await untilEqual(() => page.locator(".holding-row").locator(".library-row-title").allInnerTexts(), ["Site Photos North.jpg"], "North's photo");
      const marks = await rows.locator(".row-tag").allInnerTexts();
      assert.ok(!marks.some((m) => /north/i.test(m)), `the open project is not repeated: ${marks}`);
      assert.ok(marks.includes("Gutter"), `tags remain: ${marks}`);
      await page.screenshot({ path: join(SHOTS, `library-shelf-${size.width}x${size.height}.png`), fullPage: true });

      await page.getByRole("button", { name: "Back" }).click();
      await untilEqual(() => filter(page), "all", "the filter back to all");

      // Every unfiled note is Roofing: no row says so again.
      await tile(page, "unfiled").click();
      await untilEqual(() => rows.locator(".library-row-title").allInnerTexts(), ["Budget talk", "Hiring"], "the unfiled notes");
      assert.equal(await filter(page), "all");
      const unfiled = await rows.locator(".row-tag").allInnerTexts();
      assert.deepEqual(unfiled, ["Budget", "budget"]);
      assert.ok(!unfiled.some((m) => /roofing/i.test(m)), `no Roofing mark: ${unfiled}`);
      await page.getByRole("button", { name: "Back" }).click();
      await tile(page, "album:images").click();
      await page.locator(".holding-row", { hasText: "Site Photos North.jpg" }).waitFor();
      await page.screenshot({ path: join(SHOTS, `library-album-${size.width}x${size.height}.png`), fullPage: true });
      await page.getByRole("button", { name: "Back" }).click();
      await tile(page, "album:images").waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("with Show trash lists a trashed note last, offering only Restore and Delete forever", async () => {
    const { page, context } = await openLibrary();
    await page.getByRole("button", { name: "Show trash" }).click();
    await untilEqual(() => page.evaluate(() => localStorage.getItem("fenlow.library.showTrash")), "1", "Show trash remembered");
    await tile(page, `project:${northId}`).click();
    const rows = page.locator(".note-row");
    await rows.nth(2).waitFor();
    assert.deepEqual(await rows.locator(".library-row-title").allInnerTexts(), ["Ridge <i>vent</i>", "Flashing", "Old shingles"]);
    const gone = rows.nth(2);
    assert.match(await gone.getAttribute("class"), /is-trashed/);
    await gone.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem").first().waitFor();
    assert.deepEqual(await page.getByRole("menuitem").allInnerTexts(), ["Restore", "Delete forever"]);
    await page.getByRole("menuitem", { name: "Delete forever" }).click();
    await page.getByRole("menuitem", { name: "Sure?" }).waitFor();
    await page.screenshot({ path: join(SHOTS, "library-trash-1180x780.png"), fullPage: true });
    assert.equal(core.invoke("note_exists", { id: "n3" }).answer, true, "the first click deletes nothing");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Show trash" }).click();
    await context.close();
  });

  it("cuts a shelf label too long for its tile with an ellipsis, inside the tile", async () => {
    const southId = core.seeded.projects.South;
    const long = "Harbor Street remodel of the north wing";
    assert.ok(core.invoke("update_project", { id: southId, name: long, aliases: [], brainId: null }).ok);
    try {
      for (const size of [{ width: 1180, height: 780 }, { width: 390, height: 844 }]) {
        const { page, context } = await openLibrary(size);
        const label = tile(page, `project:${southId}`).locator(".tile-label");
        await label.filter({ hasText: long }).waitFor();
        const cut = await label.evaluate((el) => {
          const text = [...el.querySelectorAll("*"), el].find((e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.includes("Harbor")));
          const style = getComputedStyle(text);
          const tileBox = el.closest(".library-tile").getBoundingClientRect();
          const box = text.getBoundingClientRect();
          return {
            // text-overflow draws its ellipsis only in a block container whose own text overflows
            block: !["flex", "inline-flex", "grid", "inline-grid"].includes(style.display),
            ellipsis: style.textOverflow === "ellipsis" && style.overflowX === "hidden",
            overflows: text.scrollWidth > text.clientWidth,
            inside: box.right <= tileBox.right + 0.5,
          };
        });
        assert.deepEqual(cut, { block: true, ellipsis: true, overflows: true, inside: true }, `at ${size.width} px`);
        await context.close();
      }
    } finally {
      assert.ok(core.invoke("update_project", { id: southId, name: "South", aliases: [], brainId: null }).ok);
    }
  });

  it("turning every lens off says so and the core agrees", async () => {
    const { page, context } = await openLibrary();
    await page.getByRole("button", { name: "Lenses" }).click();
    const switches = page.locator(".lens-switch");
    await switches.first().waitFor();
    for (;;) {
      const on = page.locator('.lens-switch[aria-pressed="true"]');
      if ((await on.count()) === 0) break;
      const before = await on.count();
      await on.first().click();
      await page.waitForFunction((n) => document.querySelectorAll('.lens-switch[aria-pressed="true"]').length < n, before);
    }
    await page.locator(".toast-rail .toast-text", { hasText: "Organizer modes: none (general organizing)" }).waitFor();
    const modes = core.invoke("list_organizer_modes").answer;
    assert.ok(Array.isArray(modes) && modes.length > 0);
    assert.ok(modes.every((m) => m.enabled === false), JSON.stringify(modes));
    await context.close();
  });
});
