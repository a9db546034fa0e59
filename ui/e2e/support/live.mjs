// What the live-capture page tests share: fake microphones that speak (or keep silent) in Chromium,
// a core with the fake speech engine in place, the clip files the core writes, and the page's
// toasts and calls as a test reads them.

import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { launch, openPage, startCore, untilTrue } from "../harness.mjs";
import { installFakeSpeechEngine, makeSpeechWav, micArgs } from "./audio.mjs";

/**
 * The test file's spoken files and browsers, made before its tests and removed after them:
 * `speaking` hears two minutes of speech from its fake microphone, `silent` (with `silent: true`)
 * thirty seconds of silence; `recording` is a 15 s spoken file to import.
 */
export function liveSuite({ silent = false } = {}) {
  const work = mkdtempSync(join(tmpdir(), "vorda-live-e2e-"));
  const speech = makeSpeechWav(join(work, "speech.wav"), {
    text: "the roof is leaking again, so we call the roofer on monday and pay the deposit",
    seconds: 120,
    gapSecs: 0.5,
  });
  const silence = silent ? makeSpeechWav(join(work, "silence.wav"), { text: "", seconds: 30 }) : null;
  const live = {
    recording: makeSpeechWav(join(work, "roof call.wav"), { text: "the gutter on the north side needs a new downpipe", seconds: 15, rate: 16000 }),
    speaking: null,
    silent: null,
  };
  before(async () => {
    live.speaking = await launch(micArgs(speech));
    if (silence) live.silent = await launch(micArgs(silence));
  });
  after(async () => {
    await live.speaking?.close();
    await live.silent?.close();
    rmSync(work, { recursive: true, force: true });
  });
  return live;
}

/** The clip files the core wrote under the data folder: [{seq, bytes, name}] in seq order. */
export function clipFiles(home) {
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

export async function liveCore(options) {
  const core = await startCore(options);
  installFakeSpeechEngine(core);
  return core;
}

// Waits for `check` to answer truthy and answers its value; by default as long as any page test
// waits for a state that comes (STATE_WAIT_MS), which covers a clip through the instrumented core on
// a loaded machine.
export function until(check, what, ms) {
  return untilTrue(check, what, ms);
}

// Every toast text the page has shown so far, in order (a toast may come and go between two polls).
export const toastLog = {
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
export const toastsSeen = (page) => page.evaluate(() => window.__toastsSeen);

/**
 * Counts the core's answers to the page's `name` calls. The core writes a clip file before it
 * answers, and a file read while it is being written is short: sizes are read after the answer.
 */
export function answersTo(page, name) {
  const seen = { count: 0 };
  page.on("requestfinished", (r) => {
    if (r.url().endsWith(`/__vorda/invoke/${name}`)) seen.count++;
  });
  return seen;
}
export const sawToast = async (page, text) => (await toastsSeen(page)).includes(text);
export const goLive = (page) => page.locator(".go-live-btn");

/**
 * A fresh page on the core, heard by `browser`'s microphone, with its toasts logged: answers openPage's
 * {page, context} and `seen`, the page's console errors, and `ingested`, the count of the core's
 * answers to its clips (answersTo).
 */
export async function openLivePage(browser, url) {
  const { page, context } = await openPage(browser, url, { initScripts: [toastLog] });
  const seen = [];
  page.on("console", (m) => m.type() === "error" && seen.push(m.text()));
  const ingested = answersTo(page, "ingest_chunk");
  return { page, context, seen, ingested };
}
