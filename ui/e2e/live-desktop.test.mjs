// Live capture before the speech engine is there, and in the desktop window's page (support/shell.mjs)
// with a scripted speech recognizer standing in for the window's, against the real core.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { OFFLINE, openPage, startCore, untilEqual } from "./harness.mjs";
import { installFakeSpeechEngine } from "./support/audio.mjs";
import { clipFiles, goLive, liveCore, liveSuite, openLivePage, sawToast, toastLog, toastsSeen, until } from "./support/live.mjs";
import { shellBridge, shellCalls } from "./support/shell.mjs";

const live = liveSuite();

describe("recording before the speech engine is there", () => {
  it("offline on a fresh data folder, Go live and an import keep their clips pending and are transcribed once the engine is put in place", async () => {
    const core = await startCore({ env: OFFLINE });
    try {
      const { page, context, seen, ingested } = await openLivePage(live.speaking, core.url);
      await goLive(page).click();
      await until(() => sawToast(page, "Listening. Clips wait for the speech engine and are transcribed once it is installed."), "the listening toast");
      const line = page.locator(".home-live .speech-engine-line");
      await line.filter({ hasText: /The speech engine is missing\. Clips wait for the speech engine/ }).waitFor();
      await untilEqual(() => line.locator("button").allInnerTexts(), ["Install"], "the Install button of the missing speech engine");
      await until(() => ingested.count >= 1, "a clip stored");
      await page.locator(".home-live button", { hasText: "End session" }).click();
      // The session ends once the last clip is in, which an instrumented core on a busy machine can
      // take as long as any clip.
      await until(() => sawToast(page, "Session ended. Organized notes stay in your library."), "the end toast");

      await page.locator(".home-drop input[type=file]").setInputFiles(live.recording);
      const imported = /^Imported \d+ chunk\(s\)\. Clips wait for the speech engine and are transcribed once it is installed\.$/;
      await until(async () => (await toastsSeen(page)).some((t) => imported.test(t)), "the import toast");

      const sessions = () => core.invoke("list_sessions").answer;
      let listed = sessions();
      assert.equal(listed.length, 2, JSON.stringify(listed));
      for (const s of listed) {
        assert.equal(s.status, "ended");
        assert.ok(s.chunks_pending >= 1 && s.chunks_done === 0, JSON.stringify(s));
      }
      // The reason reached the page once, in words, however often the worker asked for the engine.
      const reasons = (await toastsSeen(page)).filter((t) => t.startsWith("Could not download"));
      assert.deepEqual(reasons, [
        "Could not download whisper-bin-ubuntu-x64.tar.gz: the download server could not be reached. Check the internet connection and try again.",
      ]);

      // The speech engine's files are put in place; nothing is pressed.
      installFakeSpeechEngine(core);
      await until(() => sessions().every((s) => s.chunks_pending === 0 && s.chunks_done >= 1), "every clip transcribed");
      listed = sessions();
      assert.equal(listed.length, 2);
      await page.locator(".speech-engine-line").first().waitFor({ state: "detached" });
      assert.deepEqual(seen, []);
      await context.close();
    } finally {
      await core.stop();
    }
  });
});

// A scripted recognizer in place of the window's own: `window.__speech.say(text)` makes the newest
// recognizer hear a final result.
const scriptedRecognizer = {
  content: `(() => {
    const made = [];
    class Recognizer {
      constructor() { this.onresult = null; this.onerror = null; this.onend = null; made.push(this); }
      start() { this.running = true; }
      stop() { this.running = false; }
      abort() { this.running = false; }
    }
    Recognizer.vordaLocal = true;
    window.SpeechRecognition = Recognizer;
    window.webkitSpeechRecognition = Recognizer;
    window.__speech = {
      count: () => made.filter((r) => r.running).length,
      say(text) {
        const r = [...made].reverse().find((x) => x.running);
        const alts = Object.assign([{ transcript: text }], { isFinal: true });
        r.onresult && r.onresult({ resultIndex: 0, results: [alts] });
      },
    };
    localStorage.setItem("fenlow.hearComputer", "0");
  })();`,
};

describe("live capture in the desktop window's page", () => {
  for (const [held, toast] of [
    [300, "Kept 5 min. Listening."],
    [0, "Nothing kept yet — listening from now."],
  ]) {
    it(`"fenlow the last hour" with ${held} s held: ${toast}`, async () => {
      const core = await liveCore({
        voice: true,
        answers: {
          start_lookback_mic: () => null,
          stop_lookback_mic: () => null,
          lookback_mic_status: () => ({ running: true, held_secs: held, error: "" }),
          lookback_mic_held_secs: () => held,
          ingest_lookback: () => ({ chunks: held ? 30 : 0, duration_secs: held, held_secs: held, hear_secs: 0 }),
        },
      });
      try {
        const { page, context } = await openPage(live.speaking, core.url, { initScripts: [shellBridge, scriptedRecognizer, toastLog] });
        await page.waitForFunction(() => window.__speech.count() > 0);
        await page.evaluate(() => window.__speech.say("Fenlow the last hour."));
        await until(() => sawToast(page, toast), toast);
        const [lookback] = await shellCalls(page, "ingest_lookback");
        assert.equal(lookback.args.secs, 3600);
        await until(async () => (await goLive(page).innerText()) === "Pause", "the live button");
        // Recording goes on after the held clips: the first page clip takes the next free number.
        const first = await until(() => clipFiles(core.home)[0], "a page clip");
        assert.equal(first.seq, held ? 30 : 0);
        await context.close();
      } finally {
        await core.stop();
      }
    });
  }
});
