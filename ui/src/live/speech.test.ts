import { describe, expect, it, vi } from "vitest";
import { CaptionEngine, MAX_FAILED_RUNS, configureRecognizer, pickAlternative } from "./speech";
import { installScriptedSpeech, removeSpeech, useScriptedSpeech, type ScriptedClass } from "./scriptedSpeech";

const result = (alts: string[], isFinal = true) => Object.assign(alts.map((transcript) => ({ transcript })), { isFinal });

describe("recognizer helpers", () => {
  it.each([
    [["a**b", "hello there", "hello ther"], "hello there"],
    [["one", "two"], "one"],
    [["•••", "*"], "*"],
    [[], ""],
  ])("picks %j → %j", (alts, picked) => {
    expect(pickAlternative(result(alts))).toBe(picked);
  });

  it("configures continuous interim recognition in en-US, on the device only in local mode", () => {
    const cls = installScriptedSpeech();
    const r = new cls();
    configureRecognizer(r, "local");
    expect([r.continuous, r.interimResults, r.lang, r.maxAlternatives, r.processLocally]).toEqual([true, true, "en-US", 5, true]);
    configureRecognizer(r, "cloud");
    expect(r.processLocally).toBe(false);
    removeSpeech();
  });
});

describe("CaptionEngine", () => {
  let cls: ScriptedClass;
  useScriptedSpeech((c) => (cls = c));

  function engine() {
    const captions: Array<[string, boolean]> = [];
    const calls = { unavailable: 0, modes: [] as string[] };
    const e = new CaptionEngine((t, f) => captions.push([t, f]), {
      onUnavailable: () => calls.unavailable++,
      onSpeechMode: (m) => calls.modes.push(m),
    });
    return { e, captions, calls };
  }

  it("reports the final text of an event that also carries an interim one, else the interim", () => {
    const { e, captions } = engine();
    e.start();
    const r = cls.made[0];
    r.hear([[["hello "], true], [["wor"], false]]);
    r.hear([[["hello "], true], [["world again"], false]], 1);
    expect(captions).toEqual([
      ["hello", true],
      ["world again", false],
    ]);
  });

  it("moves to cloud once after 1.6 s of local silence, and never back", () => {
    const { e, calls } = engine();
    e.start();
    vi.advanceTimersByTime(1599);
    expect(calls.modes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls.modes).toEqual(["cloud"]);
    expect(cls.made[0].aborted).toBe(true);
    vi.advanceTimersByTime(32);
    expect(cls.made).toHaveLength(2);
    expect(cls.made[1].processLocally).toBe(false);
    vi.advanceTimersByTime(10_000);
    expect(calls.modes).toEqual(["cloud"]);
    expect(e.mode).toBe("cloud");
  });

  it("calls onUnavailable exactly once on not-allowed and does nothing more", () => {
    const { e, calls } = engine();
    e.start();
    cls.made[0].fail("not-allowed");
    cls.made[0].end();
    vi.advanceTimersByTime(5000);
    expect(calls.unavailable).toBe(1);
    expect(cls.made).toHaveLength(1);
    expect(e.isRunning).toBe(false);
  });

  it("moves to cloud on a local network error and restarts after 600 ms on the same error in cloud", () => {
    const { e, calls } = engine();
    e.start();
    cls.made[0].hear([[["hi"], true]]);
    cls.made[0].fail("network");
    expect(calls.modes).toEqual(["cloud"]);
    vi.advanceTimersByTime(32);
    cls.made[1].hear([[["again"], true]]);
    cls.made[1].fail("network");
    vi.advanceTimersByTime(599);
    expect(cls.made).toHaveLength(2);
    cls.made[1].end();
    vi.advanceTimersByTime(1);
    expect(cls.made).toHaveLength(3);
    expect(calls.unavailable).toBe(0);
  });

  it("stops with one report when the recognizer keeps failing with nothing heard (the engine is gone)", () => {
    const { e, calls } = engine();
    e.start();
    cls.made[0].hear([[["words"], true]]);
    for (let i = 0; i < 50 && e.isRunning; i++) {
      const r = cls.made.at(-1)!;
      r.fail("aborted");
      r.end();
      vi.advanceTimersByTime(400);
    }
    expect(e.isRunning).toBe(false);
    expect(calls.unavailable).toBe(1);
    expect(cls.made.length).toBeLessThanOrEqual(MAX_FAILED_RUNS + 1);
    vi.advanceTimersByTime(10_000);
    expect(calls.unavailable).toBe(1);
  });

  it("keeps restarting after ordinary ends and no-speech while it hears now and then", () => {
    const { e, calls } = engine();
    e.start();
    for (let i = 0; i < 20; i++) {
      const r = cls.made.at(-1)!;
      vi.advanceTimersByTime(8000);
      if (i % 2) r.hear([[["still here"], true]]);
      else r.fail("no-speech");
      r.end();
      vi.advanceTimersByTime(400);
    }
    expect(e.isRunning).toBe(true);
    expect(calls.unavailable).toBe(0);
  });

  it("fails hard at once when there is no recognizer at all", () => {
    removeSpeech();
    const { e, calls } = engine();
    e.start();
    expect(calls.unavailable).toBe(1);
    expect(e.lastError).toBe("unavailable");
  });
});
