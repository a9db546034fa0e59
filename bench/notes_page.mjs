// The search-or-ask box and the note view in Chromium against the real core (`vorda-dev serve`).
// The box: 20,000 holdings (files of this machine's catalog) against 200, the longest animation
// frame while a 12-letter query is typed at 60 ms a key and its matches show. The note view: a
// note with a 3-hour transcript (about 27,000 words in 1,400 turns) against a 5-minute one, the
// time until its sections show and the longest frame while it opens and scrolls to its end.
// Goal: no frame over 50 ms.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/notes_page.mjs

import { launch, openPage, recordFrames, startCore, takeLongestFrame } from "../ui/e2e/harness.mjs";
import { transcript, WORDS } from "./page_seed.mjs";

function catalog(count) {
  const files = [];
  for (let i = 0; i < count; i++) {
    const word = WORDS[i % WORDS.length];
    files.push({ path: `/home/dana/projects/${word}-${i % 97}/docs/${word}-notes-${i}.md`, kind: "file", mtime: 0, size: 100, brain: "" });
  }
  return { machine_id: "m1", machine_name: "Bench", files };
}

async function typing(browser, holdings) {
  const core = await startCore({
    seed: { notes: [{ id: "n1", title: "Roof quote", summary: "The quote.", transcript: "roof quote", category: "work" }] },
    answers: { list_local_file_catalog: () => catalog(holdings) },
  });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".search-btn").click();
    const input = page.getByRole("combobox", { name: "Search or ask" });
    await input.waitFor();
    await page.waitForTimeout(800); // the holdings load once per opening
    await recordFrames(page);
    await input.pressSequentially("roofer-notes", { delay: 60 });
    await page.waitForTimeout(600);
    const longest = await takeLongestFrame(page, { stop: true });
    const rows = await page.getByRole("option").count();
    await context.close();
    return { longest, rows };
  } finally {
    await core.stop();
  }
}

async function noteView(browser, minutes) {
  const text = transcript(minutes);
  const core = await startCore({
    seed: { notes: [{ id: "bench", title: "Bench note", summary: "A long talk about the roof.", transcript: text, category: "work" }] },
  });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".search-btn").click();
    const input = page.getByRole("combobox", { name: "Search or ask" });
    await input.fill("Bench note");
    const row = page.getByRole("option", { name: "Bench note", exact: true });
    await row.waitFor();
    await recordFrames(page);
    const shown = await page.evaluate(async () => {
      const start = performance.now();
      [...document.querySelectorAll(".omni-row.is-note")][0].click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => r()));
        const now = performance.now() - start;
        if (document.querySelector("#note-transcript .talk-log")) return now;
        if (now > 60000) throw new Error("the note view never showed");
      }
    });
    await page.waitForTimeout(500);
    const opening = await takeLongestFrame(page);
    await page.locator(".main-area").evaluate((m) => m.scrollTo({ top: m.scrollHeight }));
    await page.waitForTimeout(500);
    const scrolling = await takeLongestFrame(page, { stop: true });
    await context.close();
    return { shown, opening, scrolling, words: text.split(" ").length };
  } finally {
    await core.stop();
  }
}

const browser = await launch();
try {
  const f = (ms) => `${ms.toFixed(1)} ms`;
  const few = await typing(browser, 200);
  const many = await typing(browser, 20000);
  for (const [name, r] of [["200 holdings", few], ["20,000 holdings", many]]) {
    console.log(`search box, ${name}: longest frame while typing ${f(r.longest)} (${r.rows} rows shown)`);
  }
  const short = await noteView(browser, 5);
  const long = await noteView(browser, 180);
  for (const [name, r] of [["5-minute", short], ["3-hour", long]]) {
    console.log(`note view, ${name} transcript (${r.words} words): shown ${f(r.shown)}, longest frame opening ${f(r.opening)}, scrolling ${f(r.scrolling)}`);
  }
  const worst = Math.max(many.longest, long.opening, long.scrolling);
  console.log(`goal: no frame over 50 ms: ${worst <= 50 ? "met" : "missed"} (${f(worst)})`);
} finally {
  await browser.close();
}
