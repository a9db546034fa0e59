// What the user sees must not slow down with the library: the longest animation frame of three
// screens at a large size against a small one, in Chromium against the real core (`vorda-dev
// serve`), in the same run. Headless Chromium without a GPU is slow here (its longest frame is
// about 130 ms even for a small library), so the goal is a ratio of the two, not a time:
//   - the library, opened and its open shelf scrolled to the end: 5,000 notes against 100;
//   - a project of the library the real core stores (bench/page_seed.mjs), opened from its tile and
//     scrolled to its end: 1,250 of 5,000 notes against 25 of 100;
//   - the note view of a note with a 3-hour transcript against a 5-minute one, opened and scrolled
//     to its end;
//   - the mind map of 2,000 nodes against 100, opened and its drawing left to settle.
// Each size is measured three times, the two sizes in turn, and its median longest frame is kept
// (one longest frame alone is mostly the machine's noise). Each ratio is the larger library's
// median over the smaller one's; goal: at most 1.5.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/page_frames.mjs [SCREEN …]

import { launch, openPage, recordFrames, startCore, takeLongestFrame } from "../ui/e2e/harness.mjs";
import { LIBRARY_PROJECT, seededAppdata, transcript, WORDS } from "./page_seed.mjs";
import { rmSync } from "node:fs";

const GOAL = 1.5;
const REPEAT = 3;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Scrolls the main area with the wheel as a person would, then to its very end. */
async function scrollToEnd(page) {
  await page.mouse.move(640, 500);
  for (let i = 0; i < 40; i++) {
    await page.mouse.wheel(0, 2500);
    await sleep(40);
  }
  await page.locator(".main-area").evaluate((m) => m.scrollTo({ top: m.scrollHeight }));
  await sleep(500);
}

/**
 * Opens the library and in it `tile`, scrolls the shelf to its end and closes the page: answers the
 * longest frame from the opening on.
 */
async function shelfFrame(page, context, tile) {
  await recordFrames(page);
  await page.locator(".nav-row .nav-item", { hasText: "Library" }).click();
  await tile.click();
  await page.locator(".note-row").first().waitFor();
  await sleep(500);
  await scrollToEnd(page);
  const longest = await takeLongestFrame(page, { stop: true });
  await context.close();
  return longest;
}

// ---- library -------------------------------------------------------------------------------------

function libraryAnswers(notes) {
  const projects = Array.from({ length: 12 }, (_, i) => ({ id: `p${i}`, name: `Project ${i}`, aliases: [], color: "", noteCount: 0 }));
  const list = Array.from({ length: notes }, (_, i) => ({
    id: `n${i}`,
    title: `Note ${i} on the ${WORDS[i % WORDS.length]} and the ${WORDS[(i * 7) % WORDS.length]}`,
    created_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace(/\.\d+Z$/, "+00:00"),
    status: "ready",
    status_message: "",
    summary_preview: `We agreed on the ${WORDS[i % WORDS.length]} first.`,
    duration_secs: 0,
    category: WORDS[i % WORDS.length],
    session_id: null,
    pinned: true,
    trashed: false,
    tags: Array.from({ length: 3 }, (_, k) => `${WORDS[(i + k * 3) % WORDS.length]}${(i + k) % 5}`),
    mind_map_confidence: null,
    project_id: i % 4 === 0 ? null : `p${i % 12}`,
    lens: null,
  }));
  return { list_notes: () => list.slice().reverse(), list_trashed_notes: () => [], list_projects: () => projects };
}

async function library(browser, notes) {
  const core = await startCore({ answers: libraryAnswers(notes) });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.evaluate(() => localStorage.setItem("fenlow.library.showTrash", "0"));
    // The store's first loads are in before the measuring starts.
    await page.waitForFunction(() => document.readyState === "complete");
    await sleep(notes > 1000 ? 3000 : 1000);
    return await shelfFrame(page, context, page.locator('.library-tile[data-tile="pinned"]'));
  } finally {
    await core.stop();
  }
}

// ---- a project of a stored library -------------------------------------------------------------

async function project(browser, notes) {
  const appdata = seededAppdata(process.env.VORDA_DEV, notes);
  const core = await startCore({ env: { APPDATA: appdata } });
  try {
    const { page, context } = await openPage(browser, core.url);
    // The start-up's loads (notes, then the board's tasks and the signals) are in before the measuring.
    await page.waitForFunction(() => document.readyState === "complete");
    await sleep(notes > 1000 ? 8000 : 2000);
    return await shelfFrame(page, context, page.locator(".library-tile", { hasText: LIBRARY_PROJECT }));
  } finally {
    await core.stop();
    rmSync(appdata, { recursive: true, force: true });
  }
}

// ---- note view ----------------------------------------------------------------------------------

async function noteView(browser, minutes) {
  const core = await startCore({
    seed: { notes: [{ id: "bench", title: "Bench note", summary: "A long talk about the roof. The gutter waits.", transcript: transcript(minutes), category: "work" }] },
  });
  try {
    const { page, context } = await openPage(browser, core.url);
    await sleep(1000);
    await recordFrames(page);
    await page.locator(".search-btn").click();
    await page.getByRole("combobox", { name: "Search or ask" }).fill("Bench note");
    await page.getByRole("option", { name: "Bench note", exact: true }).click();
    await page.locator("#note-transcript").waitFor();
    await sleep(500);
    await scrollToEnd(page);
    const longest = await takeLongestFrame(page, { stop: true });
    await context.close();
    return longest;
  } finally {
    await core.stop();
  }
}

// ---- mind map -----------------------------------------------------------------------------------

function mindMap(nodes) {
  // Notes with two ideas each and a link to the next note: `nodes` nodes in all.
  const notes = Math.floor(nodes / 3);
  const graphNodes = [];
  const links = [];
  const list = [];
  for (let i = 0; i < notes; i++) {
    const id = `n${i}`;
    graphNodes.push({ id: `note::${id}`, label: `Note ${i} on the north barn roof`, kind: "note", refId: id, summary: null, tags: [`t${i % 40}`], group: ["Roofing", "Sales", "Hiring"][i % 3], confidence: 70 });
    list.push({ id, title: `Note ${i}`, created_at: "2026-03-04T10:00:00+00:00", status: "ready", status_message: "", summary_preview: "", duration_secs: 0, category: ["Roofing", "Sales", "Hiring"][i % 3], session_id: null, pinned: false, trashed: false, tags: [], mind_map_confidence: 70, project_id: null, lens: null });
    for (let k = 0; k < 2; k++) {
      graphNodes.push({ id: `idea::${id}::${k}`, label: `Idea ${k} of note ${i}`, kind: "idea", refId: null, summary: null, tags: [], group: null, confidence: null });
      links.push({ src: `note::${id}`, dst: `idea::${id}::${k}`, label: "idea", strength: 0.3 });
    }
    links.push({ src: `note::${id}`, dst: `note::n${(i + 1) % notes}`, label: "related", strength: 0.6 });
  }
  while (graphNodes.length < nodes) {
    const k = graphNodes.length;
    graphNodes.push({ id: `idea::extra::${k}`, label: `Idea ${k}`, kind: "idea", refId: null, summary: null, tags: [], group: null, confidence: null });
    links.push({ src: "note::n0", dst: `idea::extra::${k}`, label: "idea", strength: 0.3 });
  }
  return { graph: { nodes: graphNodes, links }, notes: list };
}

async function graph(browser, nodes) {
  const { graph: g, notes } = mindMap(nodes);
  const core = await startCore({
    answers: {
      list_brains: () => [{ id: "notes", name: "My Notes", kind: "notes", source: "", status: "ready", node_count: 0 }],
      get_brain_graph: ({ brainId }) => (brainId === "notes" ? g : { nodes: [], links: [] }),
      list_notes: () => notes,
    },
  });
  try {
    const { page, context } = await openPage(browser, core.url);
    await sleep(1000);
    // The drawing's code is in before the measuring starts: the first visit loads it.
    await page.keyboard.press("Control+3");
    await page.locator(".graph-canvas canvas").waitFor({ timeout: 60000 });
    await page.keyboard.press("Control+1");
    await page.locator('[data-view="home"]').waitFor();
    await sleep(500);
    await recordFrames(page);
    await page.keyboard.press("Control+3");
    await page.locator(".graph-canvas canvas").waitFor({ timeout: 60000 });
    await sleep(6000);
    const longest = await takeLongestFrame(page, { stop: true });
    await context.close();
    return longest;
  } finally {
    await core.stop();
  }
}

// ---- the run ------------------------------------------------------------------------------------

// Names of screens given on the command line ("library", "project", "note view", "mind map") run alone.
const only = process.argv.slice(2);
const browser = await launch();
const rows = [];
try {
  const f = (ms) => `${ms.toFixed(1)} ms`;
  for (const [name, run, small, large, unit] of [
    ["library", library, 100, 5000, "notes"],
    ["project", project, 100, 5000, "notes stored (a quarter of them in the project)"],
    ["note view", noteView, 5, 180, "minutes of transcript"],
    ["mind map", graph, 100, 2000, "nodes"],
  ].filter(([name]) => only.length === 0 || only.includes(name))) {
    const smalls = [];
    const larges = [];
    for (let i = 0; i < REPEAT; i++) {
      smalls.push(await run(browser, small));
      larges.push(await run(browser, large));
    }
    const a = median(smalls);
    const b = median(larges);
    const ratio = b / a;
    rows.push({ name, ratio });
    const all = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
    console.log(`${name}: longest frame at ${small} ${unit} ${f(a)} (${all(smalls)}), at ${large} ${unit} ${f(b)} (${all(larges)}): ratio ${ratio.toFixed(2)}x`);
  }
  const missed = rows.filter((r) => r.ratio > GOAL);
  console.log(`goal: every ratio at most ${GOAL}x: ${missed.length === 0 ? "met" : `MISSED (${missed.map((r) => r.name).join(", ")})`}`);
} finally {
  await browser.close();
}
