// Live capture in Chromium against the real core: a spoken-word fake microphone, "Go live" in the
// title bar, and the clip files the core writes (the recording before the speech engine is there,
// and the desktop window's page, are in live-desktop.test.mjs).

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { commandLog, commandsSent, openPage } from "./harness.mjs";
import { clipFiles, goLive, liveCore, liveSuite, openLivePage, sawToast, toastLog, toastsSeen, until } from "./support/live.mjs";

const live = liveSuite({ silent: true });

/** Counts, in the page, the seconds of sound each of its block processors has been handed. */
const audioHeard = {
  content: `(() => {
    window.__audioHeard = [];
    const make = BaseAudioContext.prototype.createScriptProcessor;
    BaseAudioContext.prototype.createScriptProcessor = function (...args) {
      const node = make.apply(this, args);
      const i = window.__audioHeard.push(0) - 1;
      node.addEventListener("audioprocess", (e) => (window.__audioHeard[i] += e.inputBuffer.duration));
      return node;
    };
  })();`,
};

describe("live capture in a browser", () => {
  it("goes live, sends 10 s clips numbered without repeats over pause and resume, and a last clip on pause", async () => {
    const core = await liveCore();
    try {
      const { page, context, seen, ingested } = await openLivePage(live.speaking, core.url);
      await goLive(page).click();
      await until(() => sawToast(page, "Starting live session…"), "the start toast");
      await until(() => sawToast(page, "Listening. Whisper is filing the accurate transcript in the background."), "the listening toast");
      await until(async () => (await goLive(page).innerText()) === "Pause", "the live button");
      await until(() => ingested.count >= 1, "the core's answer to the first clip");
      const first = clipFiles(core.home)[0];
      assert.deepEqual([first.seq, first.bytes], [0, 327724]);

      await goLive(page).click();
      // The button turns once the last clip is in, which an instrumented core on a busy machine
      // can take as long as any clip.
      await until(async () => (await goLive(page).innerText()) === "Resume", "the paused button");
      const afterPause = clipFiles(core.home);
      assert.ok(afterPause.length >= 2, "pause sent no last clip");
      await goLive(page).click();
      await until(() => sawToast(page, "Live again — leave it on as long as you want."), "the resume toast").catch(async (e) => {
        throw new Error(`${e.message}; toasts ${JSON.stringify(await toastsSeen(page))}`);
      });
      await until(() => clipFiles(core.home).length > afterPause.length, "a clip after the resume");
      await goLive(page).click();
      await until(async () => (await goLive(page).innerText()) === "Resume", "the second pause");
      const seqs = clipFiles(core.home).map((c) => c.seq);
      assert.deepEqual(seqs, [...new Set(seqs)].sort((a, b) => a - b), `clip numbers repeat: ${seqs}`);
      assert.deepEqual(seqs, seqs.map((_, i) => i), `clip numbers have gaps: ${seqs}`);
      assert.deepEqual(seen, []);
      await context.close();
    } finally {
      await core.stop();
    }
  });

  it("sends nothing while the microphone hears only silence", async () => {
    const core = await liveCore();
    try {
      const { page, context } = await openPage(live.silent, core.url, { initScripts: [toastLog, commandLog, audioHeard] });
      await goLive(page).click();
      await until(async () => (await goLive(page).innerText()) === "Pause", "the live button");
      // Two and a half clips of silence heard, however late a loaded machine hands the page its sound:
      // the silent clips at 10 and 20 s were cut and dropped, many blocks of sound ago.
      await page.waitForFunction(() => Math.max(0, ...window.__audioHeard) >= 25);
      assert.deepEqual(await commandsSent(page, "ingest_chunk"), []);
      assert.deepEqual(clipFiles(core.home), []);
      await context.close();
    } finally {
      await core.stop();
    }
  });

  it("sends a refused clip again, once and in order, before the clips behind it", async () => {
    const core = await liveCore();
    try {
      const { page, context } = await openPage(live.speaking, core.url, { initScripts: [toastLog] });
      let refused = 0;
      await context.route("**/__vorda/invoke/ingest_chunk", async (route) => {
        if (refused < 2) {
          refused++;
          return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: "The disk is busy." }) });
        }
        return route.fallback();
      });
      await goLive(page).click();
      await until(() => clipFiles(core.home).length >= 2, "two clips");
      assert.equal(refused, 2);
      assert.deepEqual(clipFiles(core.home).slice(0, 2).map((c) => c.seq), [0, 1]);
      assert.ok(!(await toastsSeen(page)).some((t) => t.startsWith("Couldn’t send a clip")));
      await context.close();
    } finally {
      await core.stop();
    }
  });
});
