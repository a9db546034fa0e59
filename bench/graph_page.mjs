// The mind map in Chromium against the real core (`vorda-dev serve`), with the brains and graphs
// scripted: notes brains of 1,000 and 5,000 notes (3 ideas and 2 links each) and a folder brain of
// 5,000 files, each against a graph of 100 nodes in the same run. Measures the time from opening
// the mind map until the graph's spheres are drawn, draw calls and frame times while orbiting, the
// longest frame around the 8 s reload that changes nothing, and whether frames are still drawn 3 s
// after the last input once the simulation has stopped.
// Goals: sphere draw calls do not grow with the nodes; no reload frame over 50 ms; nothing drawn
// 3 s after the last input once the simulation stopped.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/graph_page.mjs

import { launch, openPage, startCore } from "../ui/e2e/harness.mjs";
import { glCounter } from "../ui/e2e/graphSupport.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function notesGraph(count) {
  const nodes = [];
  const links = [];
  const notes = [];
  for (let i = 0; i < count; i++) {
    const id = `n${i}`;
    nodes.push({ id: `note::${id}`, label: `Note ${i} on the north barn roof`, kind: "note", refId: id, summary: null, tags: [`t${i % 300}`], group: ["Roofing", "Sales", "Hiring"][i % 3], confidence: 70 });
    notes.push({ id, title: `Note ${i}`, created_at: "2026-03-04T10:00:00+00:00", status: "ready", status_message: "", summary_preview: "", duration_secs: 0, category: ["Roofing", "Sales", "Hiring"][i % 3], session_id: null, pinned: i % 17 === 0, trashed: false, tags: [], mind_map_confidence: 70, project_id: null, lens: null });
    for (let k = 0; k < 3; k++) {
      const idea = `idea::${id}::${k}`;
      nodes.push({ id: idea, label: `Idea ${k} of note ${i}`, kind: "idea", refId: null, summary: null, tags: [], group: null, confidence: null });
      links.push({ src: `note::${id}`, dst: idea, label: "idea", strength: 0.3 });
    }
    for (const d of [1, 7]) links.push({ src: `note::${id}`, dst: `note::n${(i + d) % count}`, label: "related", strength: 0.6 });
  }
  return { graph: { nodes, links }, notes };
}

function folderGraph(files) {
  const nodes = [{ id: "dir::", label: "site", kind: "dir", refId: "", summary: null, tags: [], group: null, confidence: null }];
  const links = [];
  const perDir = 50;
  for (let d = 0; d < Math.ceil(files / perDir); d++) {
    nodes.push({ id: `dir::d${d}`, label: `d${d}`, kind: "dir", refId: `d${d}`, summary: null, tags: [], group: null, confidence: null });
    links.push({ src: "dir::", dst: `dir::d${d}`, label: "contains", strength: 1 });
  }
  for (let i = 0; i < files; i++) {
    const dir = `dir::d${Math.floor(i / perDir)}`;
    nodes.push({ id: `file::f${i}.ts`, label: `f${i}.ts`, kind: "file", refId: `d${Math.floor(i / perDir)}/f${i}.ts`, summary: "12 lines · TypeScript", tags: [], group: "ts", confidence: null });
    links.push({ src: dir, dst: `file::f${i}.ts`, label: "contains", strength: 1 });
    if (i > 0) links.push({ src: `file::f${i}.ts`, dst: `file::f${(i * 31) % i}.ts`, label: "imports", strength: 1 });
  }
  return { graph: { nodes, links }, notes: [] };
}

const CASES = [
  { name: "notes 100", make: () => notesGraph(100), brain: "notes" },
  { name: "notes 1,000", make: () => notesGraph(1000), brain: "notes" },
  { name: "notes 5,000", make: () => notesGraph(5000), brain: "notes" },
  { name: "folder 100", make: () => folderGraph(98), brain: "repo::site" },
  { name: "folder 5,000", make: () => folderGraph(5000), brain: "repo::site" },
];

async function measure(browser, c) {
  const { page, context } = await openPage(browser, c.url, { initScripts: [glCounter] });
  await page.evaluate((b) => localStorage.setItem("fenlow.brain", b), c.brain);
  const drawnNodes = c.graph.nodes.filter((n) => n.kind !== "idea").length;
  const t0 = Date.now();
  await page.locator(".sidebar-tools .think-btn").click();
  await page.getByRole("button", { name: "Mind map", exact: true }).click();
  await page.waitForFunction((n) => [...window.__gl.frames.values()].some((f) => f.instanced.includes(n)), drawnNodes, { timeout: 120000, polling: 50 });
  const firstDraw = Date.now() - t0;

  // Orbit: right-drag in a circle for 3 s.
  const box = await page.locator(".graph-canvas").boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const from = await page.evaluate(() => window.__gl.frame);
  await page.mouse.move(cx + 100, cy);
  await page.mouse.down({ button: "right" });
  const end = Date.now() + 3000;
  for (let a = 0; Date.now() < end; a += 0.2) await page.mouse.move(cx + 100 * Math.cos(a), cy + 100 * Math.sin(a));
  await page.mouse.up({ button: "right" });
  const orbit = await page.evaluate((f) => {
    const frames = [...window.__gl.frames].filter(([n, v]) => n > f && v.instanced.length > 0);
    const times = window.__gl.frameTimes.filter((t) => t.frame > f).map((t) => t.ms);
    const sphereCalls = Math.max(0, ...frames.map(([, v]) => v.instanced.length));
    const draws = frames.length ? frames.reduce((s, [, v]) => s + v.draws, 0) / frames.length : 0;
    times.sort((a, b) => a - b);
    return { frames: frames.length, sphereCalls, draws: Math.round(draws), median: times[Math.floor(times.length / 2)] ?? 0 };
  }, from);

  // The reload 8 s after the first load changes nothing: the longest frame around it. The view is
  // kept busy (pointer moves) so frames are drawn throughout.
  const reloadFrom = await page.evaluate(() => window.__gl.frame);
  const reloadEnd = t0 + firstDraw + 11000;
  while (Date.now() < reloadEnd) {
    await page.mouse.move(cx + Math.random() * 4, cy + Math.random() * 4);
    await sleep(100);
  }
  const reloadLongest = await page.evaluate((f) => Math.max(0, ...window.__gl.frameTimes.filter((t) => t.frame > f).map((t) => t.ms)), reloadFrom);

  // Sleep: wait for the simulation to stop (at most 15 s after the data), then no input for 3 s.
  await sleep(16000);
  await page.mouse.move(cx + 5, cy + 5);
  await sleep(300);
  const lastInput = await page.evaluate(() => performance.now());
  await sleep(6000);
  const lateFrames = await page.evaluate((t) => window.__gl.frameTimes.filter((f) => f.at > t + 3000).length, lastInput);
  await context.close();
  return { firstDraw, orbit, reloadLongest, lateFrames };
}

const browser = await launch();
const rows = [];
try {
  for (const c of CASES) {
    const { graph, notes } = c.make();
    const brains = [
      { id: "notes", name: "My Notes", kind: "notes", source: "", status: "ready", node_count: 0 },
      ...(c.brain === "notes" ? [] : [{ id: c.brain, name: "site", kind: "repo", source: "/srv/site", status: "ready", node_count: graph.nodes.length }]),
    ];
    const core = await startCore({
      answers: {
        list_brains: () => brains,
        get_brain_graph: ({ brainId }) => (brainId === c.brain ? graph : { nodes: [], links: [] }),
        list_notes: () => notes,
      },
    });
    try {
      const r = await measure(browser, { ...c, graph, url: core.url });
      rows.push({ name: c.name, ...r });
      console.log(
        `${c.name.padEnd(14)} first draw ${String(r.firstDraw).padStart(6)} ms | orbit: ${r.orbit.frames} frames, ${r.orbit.draws} draw calls a frame, ` +
          `${r.orbit.sphereCalls} sphere call(s), median frame ${r.orbit.median.toFixed(1)} ms | reload: longest frame ${r.reloadLongest.toFixed(1)} ms | ` +
          `frames 3 s after the last input: ${r.lateFrames}`,
      );
    } finally {
      await core.stop();
    }
  }
} finally {
  await browser.close();
}

const sphereCalls = new Set(rows.map((r) => r.orbit.sphereCalls));
console.log(`goal: sphere draw calls do not grow with the nodes: ${sphereCalls.size === 1 && sphereCalls.has(1) ? "met" : "MISSED"}`);
console.log(`goal: no reload frame over 50 ms: ${rows.every((r) => r.reloadLongest <= 50) ? "met" : "MISSED"} (${rows.map((r) => `${r.name} ${r.reloadLongest.toFixed(0)} ms`).join(", ")})`);
console.log(`goal: nothing drawn 3 s after the last input once the simulation stopped: ${rows.every((r) => r.lateFrames === 0) ? "met" : "MISSED"}`);
