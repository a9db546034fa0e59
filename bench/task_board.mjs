// The task board in Chromium against the real core (`vorda-dev serve`): a board of 2,000 cards over
// four stages against one of 20, in the same run. Measures the time from choosing Tasks to the first
// painted board, and the longest animation frame while one card is dragged across every column and
// dropped. Prints both and the ratios; the goal is no frame over 50 ms.
// Then typing into the add-task field: a board of 200 cards against one of 10, 40 keys typed one at
// a time, the time from each key's event to the next painted frame that shows the character (the
// page's own clock: the key event's time stamp, then a frame and a message after it); the median
// and the slowest key of each and their ratios. Headless Chromium without a GPU is slow here, so
// that goal is a ratio: 200 cards type no slower than 1.5 times 10 cards.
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

const KEYS = 40;

async function typing(browser, cards) {
  const core = await startCore({ seed: fixture(cards) });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".nav-row .nav-item", { hasText: "Tasks" }).click();
    await page.waitForFunction((n) => document.querySelectorAll(".task-card").length >= n, cards, { timeout: 60000 });
    // The board settles: its work orders asked, its fonts in.
    await page.waitForTimeout(3000);
    await page.locator(".task-column").first().locator(".task-add-open").click();
    const field = page.getByRole("textbox", { name: "New task" });
    await field.waitFor();
    await field.focus();
    await page.evaluate(() => {
      window.__keyLag = [];
      const input = document.activeElement;
      if (!(input instanceof HTMLInputElement)) throw new Error(`the focus is on ${input?.outerHTML.slice(0, 80)}`);
      input.addEventListener("keydown", (e) => {
        const pressed = e.timeStamp;
        const want = input.value.length + 1;
        // The frame that draws the new value, then a message that runs once it is painted.
        const check = () =>
          requestAnimationFrame(() => {
            if (input.value.length < want) return check();
            const ch = new MessageChannel();
            ch.port1.onmessage = () => window.__keyLag.push(performance.now() - pressed);
            ch.port2.postMessage(null);
          });
        check();
      });
    });
    const text = "check the porch beam before the rain comes";
    for (const [i, ch] of [...text.slice(0, KEYS)].entries()) {
      await field.press(ch === " " ? "Space" : ch);
      await page.waitForFunction((n) => window.__keyLag.length >= n, i + 1);
    }
    const lags = await page.evaluate(() => window.__keyLag);
    await context.close();
    lags.sort((a, b) => a - b);
    return { median: lags[Math.floor(lags.length / 2)], worst: lags[lags.length - 1], keys: lags.length };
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

  const few = await typing(browser, 10);
  const many = await typing(browser, 200);
  console.log(`add-task field, 10 cards:  ${few.keys} keys, key to paint median ${f(few.median)}, slowest ${f(few.worst)}`);
  console.log(`add-task field, 200 cards: ${many.keys} keys, key to paint median ${f(many.median)}, slowest ${f(many.worst)}`);
  const typed = many.median / few.median;
  console.log(`ratio (200 / 10 cards): median ${typed.toFixed(2)}x, slowest ${(many.worst / few.worst).toFixed(2)}x`);
  console.log(`goal: 200 cards type no slower than 1.5x 10 cards: ${typed <= 1.5 ? "met" : "MISSED"}`);
} finally {
  await browser.close();
}
