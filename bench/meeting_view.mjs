// The meeting view in Chromium against the real core (`vorda-dev serve`): a two-hour session (720
// clips of 10 s, a live transcript of 720 overlapping windows, about 20,000 words) against one of
// 10 clips, in the same run. Measures the time from opening the session until its transcript shows,
// until playback can start (the player is drawn), and the longest animation frame while the clips
// load and over three 4 s reloads that change nothing. Goal: no frame over 50 ms.
//
//   VORDA_DEV=build/vorda-dev VORDA_UI_DIST=build/page node bench/meeting_view.mjs

import { launch, openPage, recordFrames, startCore, takeLongestFrame } from "../ui/e2e/harness.mjs";

const WORDS = "roof gutter leak quote porch budget winter rain ladder tile north south call friday roofer deposit".split(" ");

function windows(count) {
  // Each window repeats the last 30 characters of the one before, as the live recorder's do.
  const parts = [];
  let x = 7;
  let tail = "";
  for (let i = 0; i < count; i++) {
    const words = [];
    for (let w = 0; w < 28; w++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      words.push(WORDS[x % WORDS.length]);
    }
    const own = `${words.join(" ")}.`;
    parts.push(tail === "" ? own : `${tail} ${own}`);
    tail = own.slice(-30);
  }
  return parts.join("\n---\n");
}

function fixture(clips) {
  return {
    sessions: [
      {
        id: "bench",
        title: "Bench session",
        status: "ended",
        summary: "A long talk about the roof.",
        liveTranscript: windows(clips),
        // pending clips keep the view polling every 4 s
        clips: Array.from({ length: clips }, (_, i) => ({ secs: 10, status: i === clips - 1 ? "pending" : "done" })),
      },
    ],
  };
}

async function measure(browser, clips) {
  const core = await startCore({ seed: fixture(clips) });
  try {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".nav-row .nav-item", { hasText: "Sessions" }).click();
    await page.locator('.session-card[data-session="bench"]').waitFor();
    await recordFrames(page);
    const times = await page.evaluate(async () => {
      const start = performance.now();
      document.querySelector('.session-card[data-session="bench"]').click();
      let transcript = 0;
      let player = 0;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => r()));
        const now = performance.now() - start;
        if (!transcript && document.querySelector(".talk-log")) transcript = now;
        if (!player && document.querySelector(".tape-play")) player = now;
        if (transcript && player) break;
        if (now > 120000) throw new Error("the meeting view never showed");
      }
      return { transcript, player };
    });
    // Until every clip is probed (the total stops growing), then three reloads.
    await page.waitForFunction((want) => document.querySelector(".tape-time")?.textContent.endsWith(want), `${Math.floor((clips * 10) / 60)}:${String((clips * 10) % 60).padStart(2, "0")}`, { timeout: 600000 });
    const loading = await takeLongestFrame(page);
    await page.waitForTimeout(12500);
    const reloads = await takeLongestFrame(page, { stop: true });
    await context.close();
    return { ...times, loading, reloads };
  } finally {
    await core.stop();
  }
}

const browser = await launch();
try {
  const f = (ms) => `${ms.toFixed(1)} ms`;
  const small = await measure(browser, 10);
  const large = await measure(browser, 720);
  for (const [name, r] of [["10 clips", small], ["720 clips", large]]) {
    console.log(`meeting view, ${name}: transcript ${f(r.transcript)}, player ${f(r.player)}, longest frame while loading ${f(r.loading)}, over reloads ${f(r.reloads)}`);
  }
  const worst = Math.max(large.loading, large.reloads);
  console.log(`goal: no frame over 50 ms: ${worst <= 50 ? "met" : "missed"} (${f(worst)})`);
} finally {
  await browser.close();
}
