// Typing into the task board's add-task field in Chromium against the real core (`vorda-dev serve`):
// a board of 200 cards against one of 10, in the same run. Measures, for 40 keys typed one at a time,
// the time from the key's event to the next painted frame that shows the character (the page's own
// clock: the key event's time stamp, then a frame and a message after it), and prints the median and
// the slowest key of each and their ratios. Headless Chromium without a GPU is slow here, so the goal
// is a ratio: 200 cards type no slower than 1.5 times 10 cards.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/task_typing.mjs

import { launch, openPage, startCore } from "../ui/e2e/harness.mjs";

const KEYS = 40;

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
  const notes = [];
  const perNote = 10;
  for (let n = 0; n * perNote < cards; n++) {
    const actions = [];
    for (let i = 0; i < perNote && n * perNote + i < cards; i++) {
      const k = n * perNote + i;
      const status = ["todo", "doing", "done"][k % 3];
      actions.push({ text: taskText(k), done: status === "done", status });
    }
    notes.push({ id: `typing-${n}`, title: `Typing note ${n}`, summary: "", actions });
  }
  return { notes };
}

async function measure(browser, cards) {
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
  const small = await measure(browser, 10);
  const large = await measure(browser, 200);
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`add-task field, 10 cards:  ${small.keys} keys, key to paint median ${f(small.median)}, slowest ${f(small.worst)}`);
  console.log(`add-task field, 200 cards: ${large.keys} keys, key to paint median ${f(large.median)}, slowest ${f(large.worst)}`);
  const ratio = large.median / small.median;
  console.log(`ratio (200 / 10 cards): median ${ratio.toFixed(2)}x, slowest ${(large.worst / small.worst).toFixed(2)}x`);
  console.log(`goal: 200 cards type no slower than 1.5x 10 cards: ${ratio <= 1.5 ? "met" : "MISSED"}`);
} finally {
  await browser.close();
}
