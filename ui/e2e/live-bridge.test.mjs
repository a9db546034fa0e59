// The test supports for the live pages: the desktop-shell bridge in Chromium against the real core,
// and the spoken-word microphone files.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, startCore, untilEqual, watchContext } from "./harness.mjs";
import { fireShellEvent, shellBridge, shellCalls, waitForShellCalls } from "./support/shell.mjs";
import { makeSpeechWav, micArgs, wavInfo } from "./support/audio.mjs";

const work = mkdtempSync(join(tmpdir(), "vorda-live-bridge-"));
let core;
let browser;

before(async () => {
  core = await startCore({ answers: { "plugin:app|version": () => "9.8.7" } });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe("desktop-shell bridge", () => {
  it("makes the page a desktop page whose calls and events take the shell's road to the real core", async () => {
    const { page, context } = await openPage(browser, core.url, { initScripts: [shellBridge] });
    // Commands answer {ok} / {err} through the message handler, scripted shell answers included.
    const answers = await page.evaluate(async () => {
      const post = (cmd, args = {}) => window.webkit.messageHandlers.vorda.postMessage({ cmd, args });
      return [await post("get_session_drop_fillers"), await post("no_such_command"), await post("plugin:app|version")];
    });
    assert.deepEqual(answers[0], { ok: true });
    assert.equal(typeof answers[1].err, "string");
    assert.deepEqual(answers[2], { ok: "9.8.7" });
    // The page itself went through the bridge (the frame's start-up calls) …
    await waitForShellCalls(page, "enable_autostart");
    // … and the core's events arrive through window.__vordaEmit, like the shell's evaluate_javascript.
    await page.evaluate(() => {
      window.__heard = [];
      const inner = window.__vordaEmit;
      window.__vordaEmit = (event, payload) => {
        window.__heard.push([event, payload]);
        inner?.(event, payload);
      };
    });
    await core.emit("session-updated", "s-1");
    await page.waitForFunction(() => window.__heard.some(([e, p]) => e === "session-updated" && p === "s-1"));
    await fireShellEvent(page, "shortcut-test", { state: "Pressed" });
    await untilEqual(() => page.evaluate(() => window.__heard.at(-1)), ["shortcut-test", { state: "Pressed" }], "the shell's event heard");
    // Long byte lists are recorded by their length only.
    await page.evaluate(() =>
      window.webkit.messageHandlers.vorda.postMessage({ cmd: "append_hear_log", args: { text: "x", bytes: new Array(500).fill(1) } }),
    );
    const [call] = await shellCalls(page, "append_hear_log");
    assert.deepEqual(call.args, { text: "x", bytes: { length: 500 } });
    await context.close();
  });
});

describe("spoken microphone files", () => {
  it("are as long as asked, and Chromium hears speech in one and nothing in a silent one", async () => {
    const speech = makeSpeechWav(join(work, "speech.wav"), { text: "start vorta", seconds: 4 });
    const silence = makeSpeechWav(join(work, "silence.wav"), { text: "", seconds: 2 });
    const info = wavInfo(speech);
    assert.deepEqual({ rate: info.rate, channels: info.channels, bits: info.bits }, { rate: 48000, channels: 1, bits: 16 });
    assert.ok(Math.abs(info.seconds - 4) < 0.01, `speech file lasts ${info.seconds} s`);
    assert.ok(Math.abs(wavInfo(silence).seconds - 2) < 0.01);

    const peakHeard = async (file) => {
      const b = await launch(micArgs(file));
      try {
        const context = await b.newContext();
        watchContext(context, core.url);
        const p = await context.newPage();
        await p.goto(core.url);
        // not a state read: the page measures the microphone it opens itself
        return await p.evaluate(async () => {
          const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
          const ctx = new AudioContext({ sampleRate: 16000 });
          const analyser = ctx.createAnalyser();
          analyser.fftSize = 2048;
          ctx.createMediaStreamSource(stream).connect(analyser);
          const block = new Float32Array(analyser.fftSize);
          let peak = 0;
          const end = performance.now() + 3000;
          while (performance.now() < end) {
            await new Promise((r) => setTimeout(r, 50)); // not a wait: the reads of the analyser over a window of 3 s
            analyser.getFloatTimeDomainData(block);
            for (const s of block) peak = Math.max(peak, Math.abs(s));
          }
          stream.getTracks().forEach((t) => t.stop());
          await ctx.close();
          return peak;
        });
      } finally {
        await b.close();
      }
    };
    assert.ok((await peakHeard(speech)) > 0.05, "no speech reached the page");
    assert.ok((await peakHeard(silence)) < 0.001, "the silent file was heard");
  });
});
