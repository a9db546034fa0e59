// The task board in Chromium against the real core (`vorda-dev serve`): a board of 2,000 cards over
// four stages against one of 20, in the same run. Measures the time from choosing Tasks to the first
// painted board, and the longest animation frame while one card is dragged across every column and
// dropped. Prints both and the ratios; the goal is no frame over 50 ms.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/task_board.mjs

import { launch, openPage, recordFrames, startCore, takeLongestFrame } from "../ui/e2e/harness.mjs";

const STAGES = [
  { id: "todo", title: "To Do" },
  { id: "doing", title: "Doing" },
  { id: "review", title: "Review" },
  { id: "done", title: "Done" },
];

// Task texts far enough apart that the board shows each one (look-alike tasks fold into one).
function taskText(k) {
  let x = (k + 1) * 2654435761;
  const next = () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x;
  };
  const c = "bdfgklmnprstvz";
  const v = "aeiou";
  const word = () => Array.from({ length: 3 }, () => c[next() % c.length] + v[next() % v.length]).join("");
  return `${word()} ${word()} ${word()} ${word()} ${word()}`;
}

function fixture(cards) {
  const perNote = 20;
  const notes = [];
  for (let n = 0; n * perNote < cards; n++) {
    const actions = [];
    for (let i = 0; i < perNote && n * perNote + i < cards; i++) {
      const k = n * perNote + i;
      const status = STAGES[k % STAGES.length].id;
      actions.push({ text: taskText(k), done: status === "done", status });
    }
    notes.push({ id: `bench-${n}`, title: `Bench note ${n}`, summary: "", actions });
  }
  return { notes, stages: [{ board: "all", stages: STAGES }] };
}

async function measure(browser, cards) {
  const core = await startCore({ seed: fixture(cards) });
  try {
    const { page, context } = await openPage(browser, core.url);
    // The store's first loads are done once the tasks are in; choosing Tasks then paints the board.
    await page.waitForFunction(() => document.readyState === "complete");
    await page.waitForTimeout(300);
    const paint = await page.evaluate(async (want) => {
      const start = performance.now();
      const nav = [...document.querySelectorAll(".nav-row .nav-item")].find((b) => b.textContent.includes("Tasks"));
      nav.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => r()));
        if (document.querySelectorAll(".task-card").length >= want) break;
        if (performance.now() - start > 60000) throw new Error(`the board never painted: ${document.querySelectorAll(".task-card").length} cards, ${document.querySelector(".main-area")?.textContent.slice(0, 200)}`);
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      return performance.now() - start;
    }, cards);

    // Frame lengths while a card travels across every column and is dropped on the last (after
    // the board has settled: its work orders asked, its fonts in).
    await page.waitForTimeout(1500);
    await recordFrames(page);
    const first = page.locator(".task-column").first().locator(".task-card").first();
    const box = await first.boundingBox();
    await page.mouse.move(box.x + 24, box.y + 14);
    await page.mouse.down();
    const columns = await page.locator(".task-column").all();
    for (const col of columns) {
      const r = await col.boundingBox();
      await page.mouse.move(r.x + r.width / 2, r.y + 80, { steps: 10 });
    }
    await page.mouse.up();
    await page.waitForTimeout(300);
    const longest = await takeLongestFrame(page, { stop: true });
    await context.close();
    return { paint, longest };
  } finally {
    await core.stop();
  }
}

const browser = await launch();
try {
  const small = await measure(browser, 20);
  const large = await measure(browser, 2000);
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`task board, 20 cards:    first paint ${f(small.paint)}, longest drag frame ${f(small.longest)}`);
  console.log(`task board, 2,000 cards: first paint ${f(large.paint)}, longest drag frame ${f(large.longest)}`);
  console.log(`ratios (2,000 / 20): first paint ${(large.paint / small.paint).toFixed(1)}x, longest frame ${(large.longest / small.longest).toFixed(1)}x`);
  console.log(`goal: no frame over 50 ms: ${large.longest <= 50 ? "met" : "missed"}`);
} finally {
  await browser.close();
}
