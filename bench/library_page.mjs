// The library in Chromium against the real core (`vorda-dev serve`): libraries of 100 notes and 200
// local files, 1,000 and 2,000, and 10,000 and 20,000 (5 tags a note, 40 projects, 6 lenses), in
// the same run. The note list, projects, modes and file catalog are answered by the harness so the
// sizes and lenses are exact. Measures the time from choosing Library to painted shelf and album
// tiles (the shelves and albums are computed on the way), and the longest animation frame while an
// open shelf of every note is scrolled to its end and while lenses and "Show trash" are switched.
// Goals: no frame over 50 ms; the shelf computation grows no worse than linearly.
//
// Then the whole start against the real core on libraries it stores (bench/page_seed.mjs): 100 and
// 5,000 notes with six tasks each (the board's list is megabytes), one size after the other, three
// times each. The page is loaded and Library chosen as soon as the navigation shows; measured: the time
// from the navigation's start to painted tiles of the notes' shelves, and the longest wait of a small
// answer (under 1 kB) the page asked for in the two seconds after its first command. Goal: tiles at 5,000 notes in at most
// twice the time at 100 (medians).
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/library_page.mjs [--start]

import { launch, openPage, recordFrames, startCore, takeLongestFrame } from "../ui/e2e/harness.mjs";
import { LIBRARY_PROJECT, seededAppdata } from "./page_seed.mjs";
import { rmSync } from "node:fs";

const LENSES = ["sales", "legal", "ops", "build", "people", "money"];
const WORDS = "roof gutter budget permit crane timber glass paint brick steel hire bid audit lease site deck".split(" ");

function library(notes, files) {
  const projects = Array.from({ length: 40 }, (_, i) => ({ id: `p${i}`, name: `Project ${i}`, aliases: [], color: "", noteCount: 0 }));
  const list = Array.from({ length: notes }, (_, i) => ({
    id: `n${i}`,
    title: `Note ${i}`,
    created_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace(/\.\d+Z$/, "+00:00"),
    status: "ready",
    status_message: "",
    summary_preview: "",
    duration_secs: 0,
    category: WORDS[i % WORDS.length],
    session_id: null,
    pinned: true,
    trashed: false,
    tags: Array.from({ length: 5 }, (_, k) => `${WORDS[(i + k * 3) % WORDS.length]}${(i + k) % 7}`),
    mind_map_confidence: null,
    project_id: i % 5 === 0 ? null : `p${i % 40}`,
    lens: LENSES[i % LENSES.length],
  }));
  const exts = ["jpg", "png", "pdf", "mov", "mp3", "txt", "md", "heic"];
  const catalog = {
    machine_id: "bench",
    machine_name: "",
    files: Array.from({ length: files }, (_, i) => ({ path: `/home/me/work/Project ${i % 40}/f${i}.${exts[i % exts.length]}`, kind: "file", mtime: "", size: 1, brain: "b" })),
  };
  const modes = LENSES.map((id) => ({ id, label: id[0].toUpperCase() + id.slice(1), description: `The ${id} lens`, enabled: true }));
  return {
    list_notes: () => list.slice().reverse(),
    list_trashed_notes: () => [],
    list_projects: () => projects,
    list_organizer_modes: () => modes,
    set_organizer_mode: ({ id, enabled }) => modes.map((m) => (m.id === id ? { ...m, enabled } : m)),
    list_local_file_catalog: () => catalog,
  };
}

async function measure(browser, notes, files) {
  const core = await startCore({ answers: library(notes, files) });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.evaluate(() => localStorage.setItem("fenlow.library.showTrash", "0"));
    await page.waitForFunction(() => document.readyState === "complete");
    await page.waitForTimeout(notes > 5000 ? 3000 : 800);
    const paint = await page.evaluate(async () => {
      const start = performance.now();
      const nav = [...document.querySelectorAll(".nav-row .nav-item")].find((b) => b.textContent.includes("Library"));
      nav.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => r()));
        if (document.querySelector('.library-tile[data-tile="album:images"]') && document.querySelector('.library-tile[data-tile="pinned"]')) break;
        if (performance.now() - start > 60000) throw new Error("the library never painted its tiles");
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      return performance.now() - start;
    });

    // Open the Pinned shelf (every note), let it settle, then scroll it to its very end (the list
    // draws the rows in sight, each given its place in the list as data-index).
    await page.locator('.library-tile[data-tile="pinned"]').click();
    await page.locator(".note-row").first().waitFor({ timeout: 120000 });
    await page.waitForTimeout(1000);
    await recordFrames(page);
    await page.mouse.move(600, 400);
    const last = page.locator(`.library-list > [data-index="${notes - 1}"]`);
    const until = Date.now() + 180000;
    while ((await last.count()) === 0 && Date.now() < until) {
      await page.mouse.wheel(0, 3000);
      await page.waitForTimeout(50);
    }
    for (let i = 0; i < 10; i++) {
      await page.mouse.wheel(0, 3000);
      await page.waitForTimeout(30);
    }
    const listed = Number(await page.locator(".library-list").getAttribute("data-count"));
    if (listed !== notes || (await last.count()) === 0) throw new Error(`the shelf listed ${listed} of ${notes} notes, or never showed its last`);
    const scroll = await takeLongestFrame(page, { stop: true });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator(".main-area, main").first().evaluate((el) => (el.scrollTop = 0)).catch(() => {});
    await page.getByRole("button", { name: "Back" }).scrollIntoViewIfNeeded();

    await page.evaluate(() => (window.__stopFrames = false));
    await recordFrames(page);
    await page.getByRole("button", { name: /Show trash/ }).click();
    await page.waitForTimeout(300);
    await page.getByRole("button", { name: /Show trash/ }).click();
    await page.waitForTimeout(300);
    const fold = page.locator(".chip-fold-btn").nth(1);
    await fold.click();
    for (const label of ["Sales", "Legal", "Any lens"]) {
      await page.locator(".chip-row .project-chip", { hasText: label }).first().click();
      await page.waitForTimeout(300);
    }
    const switching = await takeLongestFrame(page, { stop: true });
    await context.close();
    return { paint, scroll, switching };
  } finally {
    await core.stop();
  }
}

// Chooses Library as soon as the navigation shows and notes when the first tile of a project's shelf
// (which needs the notes) is painted, in ms since the navigation started.
const CHOOSE_LIBRARY = {
  content: `(() => {
    const tick = () => {
      const nav = [...document.querySelectorAll(".nav-row .nav-item")].find((b) => b.textContent.includes("Library"));
      if (nav && !window.__libraryChosen) {
        window.__libraryChosen = performance.now();
        nav.click();
      }
      if (window.__libraryChosen && document.querySelector('.library-tile[data-tile^="project:"]')) {
        requestAnimationFrame(() => (window.__tilesPainted = performance.now()));
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })();`,
};

async function start(browser, notes) {
  const appdata = seededAppdata(process.env.VORDA_DEV, notes);
  const core = await startCore({ env: { APPDATA: appdata } });
  try {
    const { page, context } = await openPage(browser, core.url, { initScripts: [CHOOSE_LIBRARY] });
    await page.waitForFunction(() => window.__tilesPainted, null, { timeout: 120000, polling: 100 });
    await page.locator(".library-tile", { hasText: LIBRARY_PROJECT }).waitFor();
    // The start-up's later loads (the board's tasks, the signals) are in before the answers are read.
    await page.waitForTimeout(notes > 1000 ? 6000 : 2000);
    const r = await page.evaluate(() => {
      const calls = performance.getEntriesByType("resource").filter((e) => e.name.includes("/__vorda/invoke/"));
      const first = Math.min(...calls.map((e) => e.startTime));
      const small = calls.filter((e) => e.startTime < first + 2000 && e.encodedBodySize < 1024);
      return {
        tiles: window.__tilesPainted,
        chosen: window.__libraryChosen,
        smallWait: Math.max(0, ...small.map((e) => e.responseEnd - e.startTime)),
        slowest: small.sort((a, b) => b.responseEnd - b.startTime - (a.responseEnd - a.startTime))[0]?.name.split("/").pop() ?? "",
      };
    });
    await context.close();
    return r;
  } finally {
    await core.stop();
    rmSync(appdata, { recursive: true, force: true });
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch();
try {
  const f = (ms) => `${ms.toFixed(1)} ms`;
  const runs = [];
  // `--start` runs only the start against the stored libraries.
  for (const [notes, files] of process.argv.includes("--start")
    ? []
    : [
        [100, 200],
        [1000, 2000],
        [10000, 20000],
      ]) {
    const r = await measure(browser, notes, files);
    runs.push(r);
    console.log(
      `library, ${notes} notes and ${files} files: tiles painted ${f(r.paint)}, longest frame scrolling ${f(r.scroll)}, switching lenses and trash ${f(r.switching)}`,
    );
  }
  if (runs.length > 0) {
    console.log(`tile paint 10x/1x (10,000 / 1,000 notes): ${(runs[2].paint / runs[1].paint).toFixed(1)}x`);
    const worst = Math.max(runs[2].scroll, runs[2].switching);
    console.log(`goal: no frame over 50 ms: ${worst <= 50 ? "met" : `missed (${f(worst)})`}`);
  }
  await startRuns(browser, f);
} finally {
  await browser.close();
}

async function startRuns(browser, f) {
  const sizes = [100, 5000];
  const runs = new Map(sizes.map((n) => [n, []]));
  for (let i = 0; i < 3; i++) {
    for (const n of sizes) runs.get(n).push(await start(browser, n));
  }
  for (const n of sizes) {
    const rs = runs.get(n);
    const all = (key) => rs.map((r) => r[key].toFixed(0)).join(", ");
    console.log(
      `start, ${n} notes stored: tiles painted ${f(median(rs.map((r) => r.tiles)))} after navigation (${all("tiles")}), ` +
        `${f(median(rs.map((r) => r.tiles - r.chosen)))} after choosing Library (${rs.map((r) => (r.tiles - r.chosen).toFixed(0)).join(", ")}); ` +
        `longest small answer at start-up ${f(median(rs.map((r) => r.smallWait)))} (${all("smallWait")}; ${rs.map((r) => r.slowest).join(", ")})`,
    );
  }
  const ratio = median(runs.get(5000).map((r) => r.tiles)) / median(runs.get(100).map((r) => r.tiles));
  console.log(`tiles painted 5,000 / 100 notes: ${ratio.toFixed(2)}x; goal at most 2x: ${ratio <= 2 ? "met" : "MISSED"}`);
}
