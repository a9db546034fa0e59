import { describe, expect, it, vi } from "vitest";
import {
  VoiceActivation,
  formatLookback,
  isCancelPhrase,
  matchWakePhrase,
  normalizeSpoken,
  parseLookbackCommand,
  parseSpokenDuration,
  type LookbackCommand,
} from "./voice";
import { useScriptedSpeech, type ScriptedClass } from "./scriptedSpeech";

describe("spoken durations and commands", () => {
  it.each([
    ["twenty five minutes", 1500],
    ["half an hour", 1800],
    ["half a minute", 30],
    ["fenlow the last hour", 3600],
    ["fenlow the last ten minutes", 600],
    ["Fenlow the last 1.5 hours", 3600],
    ["fenlow the last 1.5 minutes", 90],
    ["an hour", 3600],
    ["3 seconds", 3],
    ["ten", null],
    ["", null],
  ])("%j → %j s", (text, secs) => {
    expect(parseSpokenDuration(text)).toBe(secs);
  });

  it.each<[string, LookbackCommand | null]>([
    ["fenlow the last hour", { kind: "duration", secs: 3600 }],
    ["last ten minutes", null],
    ["fenlow the last", { kind: "ask" }],
    ["fenlow that", { kind: "ask" }],
    ["fenlow that two minutes", { kind: "duration", secs: 120 }],
    ["fenlow this from the last five minutes", { kind: "duration", secs: 300 }],
    ["fenlow this", null],
  ])("%j → %j", (text, command) => {
    expect(parseLookbackCommand(text)).toEqual(command);
  });

  it.each([
    ["Start vorta!", "start vorta"],
    ["vorda this", "vorta this"],
    ["vorta fenlow this", "vorta fenlow this"],
    ["fenlow this from the last five minutes", null],
    ["starting vortex", null],
  ])("wake phrase of %j is %j", (text, phrase) => {
    expect(matchWakePhrase(text)).toBe(phrase);
  });

  it("normalizes, cancels and labels", () => {
    expect(normalizeSpoken("  Vortah,  THIS!! ")).toBe("vorta this");
    expect(isCancelPhrase("Never mind.")).toBe(true);
    expect(isCancelPhrase("never mind that")).toBe(false);
    expect([3600, 5400, 90, 0.2, 300].map(formatLookback)).toEqual(["1 hr", "1 hr", "2 min", "1 sec", "5 min"]);
  });
});

describe("VoiceActivation", () => {
  let cls: ScriptedClass;
  useScriptedSpeech((c) => (cls = c));

  function listener() {
    const fired: string[] = [];
    let unavailable = 0;
    const v = new VoiceActivation(
      (p) => fired.push(`wake:${p}`),
      () => unavailable++,
      { onLookback: (c) => fired.push(`lookback:${c.kind === "duration" ? c.secs : "ask"}`), onHeard: (t) => fired.push(`heard:${t}`) },
    );
    return { v, fired, unavailable: () => unavailable };
  }

  it("fires a wake phrase once within the cooldown and lookback durations even from interim results", () => {
    const { v, fired } = listener();
    v.start();
    const r = cls.made[0];
    r.hear([[["start vorta"], false]]);
    r.hear([[["start vorta"], true]]);
    r.hear([[["start vorta"], true]]);
    vi.advanceTimersByTime(3500);
    r.hear([[["hello there"], true], [["fenlow the last ten minutes"], false]]);
    r.hear([[["fenlow the last ten minutes"], true]]);
    expect(fired).toEqual(["wake:start vorta", "heard:hello there", "lookback:600"]);
  });

  it("turns unavailable on not-allowed, and after a bounded run of failures when the engine is gone", () => {
    const a = listener();
    a.v.start();
    cls.made[0].fail("not-allowed");
    expect(a.unavailable()).toBe(1);
    expect(a.v.isRunning()).toBe(false);

    const b = listener();
    b.v.start();
    for (let i = 0; i < 50 && cls.made.at(-1)!.running; i++) {
      const r = cls.made.at(-1)!;
      r.fail("aborted");
      r.end();
      vi.advanceTimersByTime(400);
    }
    expect(b.unavailable()).toBe(1);
    vi.advanceTimersByTime(10_000);
    expect(b.unavailable()).toBe(1);
  });

  it("listens on through long silences (no-speech every 8 s)", () => {
    const { v, unavailable } = listener();
    v.start();
    for (let i = 0; i < 30; i++) {
      const r = cls.made.at(-1)!;
      vi.advanceTimersByTime(8000);
      r.fail("no-speech");
      r.end();
      vi.advanceTimersByTime(400);
    }
    expect(v.isRunning()).toBe(true);
    expect(unavailable()).toBe(0);
  });
});
