// Live capture in Chromium against the real core: a spoken-word fake microphone, "Go live" in the
// title bar, and the clip files the core writes. The shell case runs the page as the desktop
// window's page (support/shell.mjs), with a scripted speech recognizer standing in for the window's.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, OFFLINE, openPage, startCore } from "./harness.mjs";
import { installFakeSpeechEngine, makeSpeechWav, micArgs } from "./support/audio.mjs";
import { shellBridge, shellCalls } from "./support/shell.mjs";

const work = mkdtempSync(join(tmpdir(), "vorda-live-e2e-"));
const speech = makeSpeechWav(join(work, "speech.wav"), {
  text: "the roof is leaking again, so we call the roofer on monday and pay the deposit",
  seconds: 120,
  gapSecs: 0.5,
});
const silence = makeSpeechWav(join(work, "silence.wav"), { text: "", seconds: 30 });
const recording = makeSpeechWav(join(work, "roof call.wav"), { text: "the gutter on the north side needs a new downpipe", seconds: 15, rate: 16000 });

let speaking;
let silent;

before(async () => {
  speaking = await launch(micArgs(speech));
  silent = await launch(micArgs(silence));
});

after(async () => {
  await speaking?.close();
  await silent?.close();
  rmSync(work, { recursive: true, force: true });
});

/** The clip files the core wrote under the data folder: [{seq, bytes, name}] in seq order. */
function clipFiles(home) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const m = /^chunk-(\d{6})-[0-9a-f-]+\.wav$/.exec(e.name);
        if (m) found.push({ seq: Number(m[1]), bytes: statSync(p).size, name: e.name });
      }
    }
  };
  walk(home);
  return found.sort((a, b) => a.seq - b.seq);
}

async function liveCore(options) {
  const core = await startCore(options);
  installFakeSpeechEngine(core);
  return core;
}

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Every toast text the page has shown so far, in order (a toast may come and go between two polls).
const toastLog = {
  content: `(() => {
    window.__toastsSeen = [];
    const note = () => {
      for (const el of document.querySelectorAll(".toast-rail .toast-text")) {
        if (el.__seen !== el.textContent) {
          el.__seen = el.textContent;
          window.__toastsSeen.push(el.textContent);
        }
      }
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
  })();`,
};
const toastsSeen = (page) => page.evaluate(() => window.__toastsSeen);

/**
 * Counts the core's answers to the page's `name` calls. The core writes a clip file before it
 * answers, and a file read while it is being written is short: sizes are read after the answer.
 */
function answersTo(page, name) {
  const seen = { count: 0 };
  page.on("requestfinished", (r) => {
    if (r.url().endsWith(`/__vorda/invoke/${name}`)) seen.count++;
  });
  return seen;
}
const sawToast = async (page, text) => (await toastsSeen(page)).includes(text);
const goLive = (page) => page.locator(".go-live-btn");

describe("live capture in a browser", () => {
  it("goes live, sends 10 s clips numbered without repeats over pause and resume, and a last clip on pause", async () => {
    const core = await liveCore();
    try {
      const { page, context } = await openPage(speaking, core.url, { initScripts: [toastLog] });
      const seen = [];
      page.on("console", (m) => m.type() === "error" && seen.push(m.text()));
      const ingested = answersTo(page, "ingest_chunk");
      await goLive(page).click();
      await until(() => sawToast(page, "Starting live session…"), "the start toast", 5000);
      await until(() => sawToast(page, "Listening. Whisper is filing the accurate transcript in the background."), "the listening toast");
      assert.equal(await goLive(page).innerText(), "Pause");
      await until(() => ingested.count >= 1, "the core's answer to the first clip", 15000);
      const first = clipFiles(core.home)[0];
      assert.deepEqual([first.seq, first.bytes], [0, 327724]);

      await goLive(page).click();
      await until(async () => (await goLive(page).innerText()) === "Resume", "the paused button");
      const afterPause = clipFiles(core.home);
      assert.ok(afterPause.length >= 2, "pause sent no last clip");
      await goLive(page).click();
      await until(() => sawToast(page, "Live again — leave it on as long as you want."), "the resume toast").catch(async (e) => {
        throw new Error(`${e.message}; toasts ${JSON.stringify(await toastsSeen(page))}`);
      });
      await until(() => clipFiles(core.home).length > afterPause.length, "a clip after the resume", 15000);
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
      const { page, context } = await openPage(silent, core.url, { initScripts: [toastLog] });
      await goLive(page).click();
      await until(async () => (await goLive(page).innerText()) === "Pause", "the live button");
      await page.waitForTimeout(25_000);
      assert.deepEqual(clipFiles(core.home), []);
      await context.close();
    } finally {
      await core.stop();
    }
  });

  it("sends a refused clip again, once and in order, before the clips behind it", async () => {
    const core = await liveCore();
    try {
      const { page, context } = await openPage(speaking, core.url, { initScripts: [toastLog] });
      let refused = 0;
      await context.route("**/__vorda/invoke/ingest_chunk", async (route) => {
        if (refused < 2) {
          refused++;
          return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: "The disk is busy." }) });
        }
        return route.fallback();
      });
      await goLive(page).click();
      await until(() => clipFiles(core.home).length >= 2, "two clips", 30000);
      assert.equal(refused, 2);
      assert.deepEqual(clipFiles(core.home).slice(0, 2).map((c) => c.seq), [0, 1]);
      assert.ok(!(await toastsSeen(page)).some((t) => t.startsWith("Couldn’t send a clip")));
      await context.close();
    } finally {
      await core.stop();
    }
  });
});

describe("recording before the speech engine is there", () => {
  it("offline on a fresh data folder, Go live and an import keep their clips pending and are transcribed once the engine is put in place", async () => {
    const core = await startCore({ env: OFFLINE });
    try {
      const { page, context } = await openPage(speaking, core.url, { initScripts: [toastLog] });
      const seen = [];
      page.on("console", (m) => m.type() === "error" && seen.push(m.text()));
      const ingested = answersTo(page, "ingest_chunk");
      await goLive(page).click();
      await until(() => sawToast(page, "Listening. Clips wait for the speech engine and are transcribed once it is installed."), "the listening toast");
      const line = page.locator(".home-live .speech-engine-line");
      await line.waitFor({ timeout: 15000 });
      assert.match(await line.innerText(), /The speech engine is missing\. Clips wait for the speech engine/);
      assert.equal(await line.locator("button").innerText(), "Install");
      await until(() => ingested.count >= 1, "a clip stored", 20000);
      await page.locator(".home-live button", { hasText: "End session" }).click();
      await until(() => sawToast(page, "Session ended. Organized notes stay in your library."), "the end toast");

      await page.locator(".home-drop input[type=file]").setInputFiles(recording);
      const imported = /^Imported \d+ chunk\(s\)\. Clips wait for the speech engine and are transcribed once it is installed\.$/;
      await until(async () => (await toastsSeen(page)).some((t) => imported.test(t)), "the import toast", 20000);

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
      await until(() => sessions().every((s) => s.chunks_pending === 0 && s.chunks_done >= 1), "every clip transcribed", 60000);
      listed = sessions();
      assert.equal(listed.length, 2);
      await page.locator(".speech-engine-line").first().waitFor({ state: "detached", timeout: 15000 });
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
        const { page, context } = await openPage(speaking, core.url, { initScripts: [shellBridge, scriptedRecognizer, toastLog] });
        await page.waitForFunction(() => window.__speech.count() > 0, null, { timeout: 10000 });
        await page.evaluate(() => window.__speech.say("Fenlow the last hour."));
        await until(() => sawToast(page, toast), toast);
        const [lookback] = await shellCalls(page, "ingest_lookback");
        assert.equal(lookback.args.secs, 3600);
        assert.equal(await goLive(page).innerText(), "Pause");
        // Recording goes on after the held clips: the first page clip takes the next free number.
        const first = await until(() => clipFiles(core.home)[0], "a page clip", 15000);
        assert.equal(first.seq, held ? 30 : 0);
        await context.close();
      } finally {
        await core.stop();
      }
    });
  }
});
