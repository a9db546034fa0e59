import { describe, expect, it } from "vitest";
import { freshTriggerMemory, triggerStep, type TriggerMemory } from "./trigger";
import { shortcutFromKey, shortcutLabel, type KeyPress } from "./shortcutText";
import { addHeard, bufferText, emptyBuffer, finalDictationText, mendSentences, polishUnusable, spaceAfterPeriod } from "./mending";
import { diagnosticLines, earFailureReport, errorKindText, noWordsText, type EarSnapshot } from "./messages";

/** Runs shortcut events through the trigger; answers what each step asked for. */
function run(mode: string, events: Array<[string, number]>) {
  let mem: TriggerMemory = freshTriggerMemory();
  const out: Array<{ at: number; arm?: boolean; releaseInMs?: number }> = [];
  for (const [state, at] of events) {
    const step = triggerStep(mode, state, mem, at);
    mem = step.mem;
    out.push({ at, arm: step.arm, releaseInMs: step.releaseInMs });
  }
  return { out, mem };
}

describe("triggerStep", () => {
  it("hold: a press arms, its release finishes, repeats do nothing", () => {
    const { out } = run("hold", [
      ["Pressed", 0],
      ["Pressed", 50],
      ["Released", 2000],
      ["Released", 2100],
    ]);
    expect(out.map((s) => s.arm)).toEqual([true, undefined, false, undefined]);
  });

  it("toggle: the second press finishes and releases do nothing", () => {
    const { out } = run("toggle", [
      ["Pressed", 0],
      ["Released", 100],
      ["Pressed", 3000],
      ["Released", 3100],
    ]);
    expect(out.map((s) => s.arm)).toEqual([true, undefined, false, undefined]);
  });

  it("double: a tap and a press 200 ms after its release latch until the next press", () => {
    const { out, mem } = run("double", [
      ["Pressed", 0],
      ["Released", 100],
      ["Pressed", 300],
      ["Released", 400],
    ]);
    expect(out[0].arm).toBe(true);
    expect(out[1]).toEqual({ at: 100, arm: undefined, releaseInMs: 280 });
    expect(out[2].arm).toBeUndefined();
    expect(out[3].arm).toBeUndefined();
    expect(mem.latched).toBe(true);
    expect(mem.waitRelease).toBe(false);
    const next = triggerStep("double", "Pressed", mem, 5000);
    expect(next.arm).toBe(false);
    expect(next.mem).toEqual({ down: false, pressedAt: 0, latched: false, waitRelease: false });
  });

  it("double: a lone tap finishes on the simulated release 280 ms later", () => {
    const { out } = run("double", [
      ["Pressed", 0],
      ["Released", 100],
      ["Released", 380],
    ]);
    expect(out.map((s) => s.arm)).toEqual([true, undefined, false]);
    expect(out[1].releaseInMs).toBe(280);
  });

  it("double, and any unknown mode: a 400 ms hold finishes on release", () => {
    for (const mode of ["double", "whatever"]) {
      const { out } = run(mode, [
        ["Pressed", 0],
        ["Released", 400],
      ]);
      expect(out.map((s) => s.arm)).toEqual([true, false]);
      expect(out[1].releaseInMs).toBeUndefined();
    }
  });
});

describe("shortcut texts", () => {
  it.each([
    ["Ctrl+Super+Space", "Ctrl + Super + Space"],
    ["Alt+D", "Alt + D"],
    ["F9", "F9"],
  ])("shortcutLabel(%s) = %s", (s, label) => expect(shortcutLabel(s)).toBe(label));

  const press = (p: Partial<KeyPress>): KeyPress => ({
    key: "",
    code: "",
    repeat: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    ...p,
  });
  it.each<[string, Partial<KeyPress>, string | undefined]>([
    ["Ctrl alone", { key: "Control", code: "ControlLeft", ctrlKey: true }, undefined],
    ["right Meta alone", { key: "Meta", code: "MetaRight", metaKey: true }, undefined],
    ["Ctrl+Shift+K", { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+K"],
    ["every modifier in order", { key: " ", code: "Space", ctrlKey: true, altKey: true, metaKey: true, shiftKey: true }, "Ctrl+Alt+Super+Shift+Space"],
    ["a function key by its name", { key: "f12", code: "F12", altKey: true }, "Alt+F12"],
    ["a digit by its code", { key: "!", code: "Digit1", shiftKey: true }, "Shift+1"],
    ["a named code", { key: "ArrowUp", code: "ArrowUp", ctrlKey: true }, "Ctrl+ArrowUp"],
    ["an auto-repeated press", { key: "K", code: "KeyK", ctrlKey: true, repeat: true }, undefined],
    ["an unknown key", { key: "AudioVolumeUp", code: "AudioVolumeUp", ctrlKey: true }, undefined],
  ])("shortcutFromKey: %s", (_name, p, want) => expect(shortcutFromKey(press(p))).toBe(want));
});

describe("mending spoken text", () => {
  it.each([
    ["If it rains. Then we stay.", "If it rains then we stay."],
    ["I went to the. Store is closed.", "I went to the store is closed."],
    ["3.5", "3.5"],
    ["Do it. Please hurry.", "Do it. Please hurry."],
    ["It rains. Then we stay.", "It rains. Then we stay."],
    ["Also when it rains. They stay.", "Also when it rains they stay."],
    ["We paid 3.5 for the. Tickets.", "We paid 3.5 for the tickets."],
    ["Go to the. NASA site.", "Go to the NASA site."],
  ])("mendSentences(%j) = %j", (text, want) => expect(mendSentences(text)).toBe(want));

  it("mends many breaks but stops after 32 passes", () => {
    const many = Array.from({ length: 40 }, () => "the. Cat").join(" ");
    const mended = mendSentences(many);
    expect(mended.split(". ").length - 1).toBe(40 - 32);
  });

  it("puts a space after a period between a small letter and a capital", () => {
    expect(spaceAfterPeriod("done.Next 3.Four A.B")).toBe("done. Next 3. Four A.B");
  });

  it("types the polish when it holds anything, else the mended raw text", () => {
    expect(finalDictationText("if it rains. then we stay", "  If it rains,\n then we stay.  ")).toBe("If it rains, then we stay.");
    expect(finalDictationText("  If it rains.  Then we stay. ", "   ")).toBe("If it rains then we stay.");
  });

  it.each<[string, unknown, boolean]>([
    ["no answer", undefined, true],
    ["a blank text", { text: "  ", polished: true }, true],
    ["polished false", { text: "Hello.", polished: false }, true],
    ["a polished text", { text: "Hello.", polished: true }, false],
  ])("polishUnusable: %s", (_n, answer, want) => expect(polishUnusable(answer as never)).toBe(want));

  it("keeps a final once when it follows its interim text", () => {
    let b = emptyBuffer();
    b = addHeard(b, "hello", false, 10);
    b = addHeard(b, "hello  world", false, 20);
    b = addHeard(b, " hello world ", true, 30);
    expect(b).toEqual({ finals: ["hello world"], rest: "", lastHeardAt: 30 });
    b = addHeard(b, "  ", false, 40);
    expect(b.lastHeardAt).toBe(40);
    b = addHeard(b, "then we. Stay", false, 50);
    expect(bufferText(b)).toBe("hello world then we. Stay");
  });
});

const snap = (s: Partial<EarSnapshot>): EarSnapshot => ({
  recognizing: false,
  wanted: false,
  lastError: "",
  errors: [],
  heardSoFar: "",
  finalCount: 0,
  restChars: 0,
  mode: "cloud",
  hopped: false,
  ...s,
});

describe("dictation messages", () => {
  it.each<[string, EarSnapshot | undefined, string]>([
    ["no snapshot", undefined, "No speech heard."],
    ["mic refused", snap({ errors: ["network", "not-allowed"], hopped: true }), "Mic denied."],
    ["offline, moved, no pack", snap({ errors: ["network", "language-not-supported"], hopped: true, mode: "local" }), "Cloud speech was offline and the window's speech recognition has no on-device speech pack."],
    ["offline, moved", snap({ errors: ["network", "no-speech"], hopped: true, mode: "local" }), "Cloud speech was offline. On-device heard nothing."],
    ["offline, not moved", snap({ errors: ["network"] }), "Cloud speech needs a network connection."],
    ["cloud refused", snap({ errors: ["service-not-allowed"] }), "The window's speech recognition blocked cloud speech."],
    ["local without a pack", snap({ errors: ["language-not-supported"], mode: "local" }), "The window's speech recognition has no on-device speech pack."],
    ["quiet", snap({ errors: ["no-speech"] }), "No speech heard."],
  ])("no words: %s", (_n, s, want) => expect(noWordsText(s)).toBe(want));

  it("names the taken shortcut when it is known", () => {
    expect(errorKindText("shortcut-taken", { shortcut: "Ctrl+Super+Space" })).toBe(
      "Ctrl + Super + Space is taken. Record another under Dictation.",
    );
    expect(errorKindText("shortcut-taken")).toBe("Dictation shortcut is taken.");
    expect(errorKindText("type-failed", { error: "no focus" })).toBe("Couldn't type: no focus");
    expect(errorKindText("type-failed")).toBe("Couldn't type dictation.");
  });

  it.each<[string, boolean, EarSnapshot | undefined, string | undefined]>([
    ["an ear never started", false, snap({ errors: ["audio-capture"] }), undefined],
    ["a plain offline cloud", true, snap({ errors: ["network", "no-speech"] }), undefined],
    ["offline but moved", true, snap({ errors: ["network", "language-not-supported"], hopped: true, mode: "local" }), "dictation ear failed: network"],
    ["only quiet codes", true, snap({ errors: ["aborted", "no-speech"] }), undefined],
    ["a pack error after a move does not count", true, snap({ errors: ["language-not-supported"], hopped: true }), undefined],
    ["the ear's own start failure", true, snap({ errors: ["start-failed"], wanted: false }), "dictation ear failed: start-failed"],
    ["the last error only", true, snap({ lastError: "unavailable" }), "dictation ear failed: unavailable"],
  ])("ear failure report: %s", (_n, started, s, want) => expect(earFailureReport(started, s)).toBe(want));

  it("lists the diagnostic lines in order, each only when known", () => {
    expect(
      diagnosticLines({
        kind: "no-words",
        triggerMode: "hold",
        shortcut: "Ctrl+Super+Space",
        blocked: false,
        inShell: true,
        armWaitMs: 412.4,
        earStarted: true,
        snap: snap({ errors: ["network"], lastError: "network", hopped: true, mode: "local", heardSoFar: "" }),
        heardAfterFinish: "",
      }),
    ).toEqual([
      "code: no-words",
      "trigger: hold",
      "shortcut: Ctrl+Super+Space",
      "go-live-blocked: no",
      "desktop-shell: yes",
      "arm-wait-ms: 412",
      "ear-started: yes",
      "speech-mode: local (hopped)",
      "recognizing: no",
      "speech-errors: network",
      "last-speech-error: network",
      "buffer-finals: 0 rest-chars: 0",
      "heard-so-far: ",
      "heard-after-finish: (empty)",
    ]);
    expect(diagnosticLines({ kind: "blocked-live", snap: snap({}) })).toContain("speech-errors: (none)");
  });
});
