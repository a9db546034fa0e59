import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { clearToast, readToasts } from "../core/toasts";
import { dictationDefaults } from "../core/commands";
import type { DictationSettings } from "../core/types";
import { DictationEar, resetEarMemory, type EarRecognizer, type EarResult, type SpeechKit } from "./ear";
import { DictationHotkey, type DictationKit } from "./hotkey";

// ---- a scripted recognizer: what it "hears" is set by the test --------------------------------

type Script = { finals?: string[]; interim?: string; startError?: string; errorAfterStop?: string; throwOnStart?: boolean };

class ScriptedRecognizer implements EarRecognizer {
  static made: ScriptedRecognizer[] = [];
  static scripts: Script[] = [];
  static vordaLocal?: boolean;
  onresult: EarRecognizer["onresult"] = null;
  onerror: EarRecognizer["onerror"] = null;
  onend: EarRecognizer["onend"] = null;
  processLocally = false;
  stopped = false;
  aborted = false;
  private results: EarResult[] = [];
  private script: Script;
  constructor() {
    this.script = ScriptedRecognizer.scripts.shift() ?? {};
    ScriptedRecognizer.made.push(this);
  }
  start() {
    if (this.script.throwOnStart) throw new Error("cannot start");
    setTimeout(() => {
      if (this.stopped || this.aborted) return;
      if (this.script.startError) {
        this.onerror?.({ error: this.script.startError });
        this.onend?.();
        return;
      }
      for (const f of this.script.finals ?? []) this.say(f, true);
      if (this.script.interim) this.say(this.script.interim, false);
    }, 50);
  }
  say(text: string, final: boolean) {
    const r = Object.assign([{ transcript: text }], { isFinal: final }) as unknown as EarResult;
    if (final && this.results.length && !this.results[this.results.length - 1].isFinal) this.results.pop();
    this.results.push(r);
    this.onresult?.({ resultIndex: this.results.length - 1, results: this.results });
  }
  stop() {
    this.stopped = true;
    setTimeout(() => {
      if (this.script.errorAfterStop) this.onerror?.({ error: this.script.errorAfterStop });
      this.onend?.();
    }, 30);
  }
  abort() {
    this.aborted = true;
  }
}

const kit: DictationKit & SpeechKit = {
  speechRecognizerClass: () => (window as unknown as { SpeechRecognition?: typeof ScriptedRecognizer }).SpeechRecognition ?? null,
  configureRecognizer: (r, mode) => {
    (r as ScriptedRecognizer).processLocally = mode === "local";
  },
  installSpeechPack: () => {},
  pickAlternative: (result) => String(result[0]?.transcript ?? ""),
  discardRecognizer: (r) => {
    if (!r) return;
    r.onresult = r.onerror = r.onend = null;
    r.abort();
  },
  micConstraints: () => ({}),
};

let core: FakeCore;
let settings: DictationSettings;
const SHORTCUT = "Ctrl+Super+Space";

beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  vi.useFakeTimers();
  core.calls.length = 0;
  core.answers.clear();
  core.fallback = () => ({ ok: null });
  for (const t of readToasts()) clearToast(t.subsystem);
  settings = dictationDefaults();
  ScriptedRecognizer.made = [];
  ScriptedRecognizer.scripts = [];
  ScriptedRecognizer.vordaLocal = undefined;
  (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition = ScriptedRecognizer;
  resetEarMemory();
  core.answers.set("plugin:global-shortcut|is_registered", () => false);
  core.answers.set("get_mic_input_settings", () => ({ dictationDeviceId: "", dictationLabel: "", liveDeviceId: "", liveLabel: "" }));
  core.answers.set("polish_dictation_text", (a) => ({ text: `Polished: ${a.text}`, polished: true, elapsedMs: 5 }));
});
afterEach(() => {
  vi.useRealTimers();
});

const toasts = () => readToasts().map((t) => t.text);
const DICTATION_CALLS = new Set([
  "hold_dictation_field",
  "drop_dictation_field",
  "set_dictation_hud",
  "set_dictation_pin",
  "polish_dictation_text",
  "type_dictation_text",
]);
const dictationCalls = () => core.calls.filter((c) => DICTATION_CALLS.has(c.cmd)).map((c) => [c.cmd, c.args]);

async function mounted(blocked = false) {
  const hotkey = new DictationHotkey(kit);
  hotkey.inputs = { blocked, suspendWake: () => {}, resumeWake: () => {} };
  hotkey.apply(settings);
  await vi.advanceTimersByTimeAsync(10);
  return hotkey;
}
const press = async (state: "Pressed" | "Released", wait = 0) => {
  core.emit("global-shortcut", { shortcut: SHORTCUT, state });
  await vi.advanceTimersByTimeAsync(wait);
};

describe("dictation with the shortcut", () => {
  it("hold: 2 s on hello world holds the field, shows the listening sign, polishes at 220 and types", async () => {
    ScriptedRecognizer.scripts = [{ interim: "hello world" }];
    const hotkey = await mounted();
    expect(core.callsOf("plugin:global-shortcut|register")).toEqual([{ shortcuts: [SHORTCUT] }]);
    await press("Pressed", 2000);
    await press("Released", 500);
    expect(dictationCalls()).toEqual([
      ["hold_dictation_field", {}],
      ["set_dictation_hud", { on: true, caption: "listen" }],
      ["set_dictation_hud", { on: true, caption: "write" }],
      ["polish_dictation_text", { text: "hello world", nPredict: 220 }],
      ["set_dictation_hud", { on: false, caption: "" }],
      ["type_dictation_text", { text: "Polished: hello world", continuing: false, heard: "hello world" }],
    ]);
    expect(toasts()).toEqual([]);
    hotkey.teardown();
    await vi.advanceTimersByTimeAsync(10);
    expect(core.callsOf("plugin:global-shortcut|unregister")).toEqual([{ shortcuts: [SHORTCUT] }]);
  });

  it("types the mended raw text 4,800 ms after a polish that takes 5 s, and ignores the late answer", async () => {
    ScriptedRecognizer.scripts = [{ finals: ["If it rains.", "Then we stay."] }];
    core.answers.set("polish_dictation_text", () => new Promise((r) => setTimeout(() => r({ text: "Late.", polished: true }), 5000)));
    settings = { ...settings, hudMark: "off" };
    await mounted();
    await press("Pressed", 1000);
    await press("Released", 4700);
    expect(core.callsOf("type_dictation_text")).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.callsOf("type_dictation_text")).toEqual([
      { text: "If it rains then we stay.", continuing: false, heard: "If it rains then we stay." },
    ]);
    expect(core.callsOf("set_dictation_hud").filter((a) => a.on === true)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.callsOf("type_dictation_text")).toHaveLength(1);
  });

  it.each([
    ["polished false", { text: "Something else.", polished: false }],
    ["a blank polish", { text: "  ", polished: true }],
  ])("types the mended raw text after %s", async (_n, answer) => {
    ScriptedRecognizer.scripts = [{ finals: ["I went to the.", "Store is closed."] }];
    core.answers.set("polish_dictation_text", () => answer);
    await mounted();
    await press("Pressed", 800);
    await press("Released", 300);
    expect(core.callsOf("type_dictation_text")[0].text).toBe("I went to the store is closed.");
  });

  it("reuses the prefetched polish when it equals the final text: one polish request of 280", async () => {
    ScriptedRecognizer.scripts = [{ finals: ["hello world"] }];
    await mounted();
    await press("Pressed", 3000);
    await press("Released", 300);
    expect(core.callsOf("polish_dictation_text")).toEqual([{ text: "hello world", nPredict: 280 }]);
    expect(core.callsOf("type_dictation_text")[0].text).toBe("Polished: hello world");
  });

  it("a press while live records only says Go live has the mic.", async () => {
    await mounted(true);
    await press("Pressed", 2000);
    await press("Released", 1000);
    expect(toasts()).toEqual(["Go live has the mic."]);
    expect(dictationCalls()).toEqual([]);
    expect(ScriptedRecognizer.made).toHaveLength(0);
  });

  it("without speech recognition a press says Live dictation needs the window's speech recognition.", async () => {
    delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
    await mounted();
    await press("Pressed", 2000);
    await press("Released", 1000);
    expect(toasts()).toEqual(["Live dictation needs the window's speech recognition."]);
    expect(dictationCalls()).toEqual([]);
  });

  it("a release before the ear exists hears nothing, says so and drops the field mark", async () => {
    ScriptedRecognizer.scripts = [{ finals: ["too late"] }];
    await mounted();
    await press("Pressed", 100);
    await press("Released", 1000);
    expect(toasts()).toEqual(["No speech heard."]);
    expect(core.callsOf("drop_dictation_field")).toHaveLength(1);
    expect(core.callsOf("type_dictation_text")).toEqual([]);
    expect(ScriptedRecognizer.made.every((r) => r.aborted || r.stopped)).toBe(true);
  });

  it("a taken shortcut says which one, once", async () => {
    core.answers.set("plugin:global-shortcut|register", () => {
      throw "Ctrl+Super+Space is taken by another program.";
    });
    await mounted();
    expect(toasts()).toEqual(["Ctrl + Super + Space is taken. Record another under Dictation."]);
  });

  it("a failed typing says why and reports it", async () => {
    ScriptedRecognizer.scripts = [{ finals: ["hello"] }];
    core.answers.set("type_dictation_text", () => {
      throw "no window has the focus";
    });
    await mounted();
    await press("Pressed", 800);
    await press("Released", 300);
    expect(toasts()).toEqual(["Couldn't type: no window has the focus"]);
    expect(core.callsOf("drop_dictation_field")).toHaveLength(1);
  });

  it("with dev toasts on, the error carries its diagnostic lines", async () => {
    localStorage.setItem("vorda.devMode", "1");
    try {
      ScriptedRecognizer.scripts = [{ startError: "not-allowed" }, { startError: "not-allowed" }];
      await mounted();
      await press("Pressed", 800);
      await press("Released", 300);
      const toast = readToasts()[0];
      expect(toast.text).toBe("Mic denied.");
      expect(toast.detail?.split("\n").slice(0, 3)).toEqual(["code: mic-denied", "trigger: hold", `shortcut: ${SHORTCUT}`]);
      expect(toast.detail).toContain("speech-errors: not-allowed");
    } finally {
      localStorage.removeItem("vorda.devMode");
    }
  });
});

describe("the dictation ear", () => {
  it("a network error after release makes the next dictation start local, and the one after cloud again", async () => {
    ScriptedRecognizer.scripts = [{ interim: "first", errorAfterStop: "network" }, {}, {}];
    const modes: string[] = [];
    for (let i = 0; i < 3; i++) {
      const ear = new DictationEar(kit);
      expect(ear.start()).toBe(true);
      modes.push(ear.mode);
      await vi.advanceTimersByTimeAsync(100);
      const finishing = ear.finish();
      await vi.advanceTimersByTimeAsync(100);
      await finishing;
    }
    expect(modes).toEqual(["cloud", "local", "cloud"]);
  });

  it("on a cloud network error while held moves to local, and finish waits up to 700 ms for it", async () => {
    ScriptedRecognizer.scripts = [{ startError: "network" }, { throwOnStart: false }];
    const ear = new DictationEar(kit);
    ear.start();
    await vi.advanceTimersByTimeAsync(100);
    expect(ear.mode).toBe("local");
    expect(ear.hopped).toBe(true);
    const local = ScriptedRecognizer.made[1];
    expect(local.processLocally).toBe(true);
    const finishing = ear.finish();
    await vi.advanceTimersByTimeAsync(300);
    local.say("late words", true);
    await vi.advanceTimersByTimeAsync(100);
    expect(await finishing).toBe("late words");
  });

  it("moves to local after 6 s of cloud silence, once", async () => {
    ScriptedRecognizer.scripts = [{}, {}];
    const ear = new DictationEar(kit);
    ear.start();
    await vi.advanceTimersByTimeAsync(5900);
    expect(ear.mode).toBe("cloud");
    await vi.advanceTimersByTimeAsync(200);
    expect(ear.snapshot()).toMatchObject({ mode: "local", hopped: true, recognizing: true });
    expect(ScriptedRecognizer.made).toHaveLength(2);
    ear.stop();
  });

  it("never moves with the window's own recognizer", async () => {
    ScriptedRecognizer.vordaLocal = true;
    ScriptedRecognizer.scripts = [{ startError: "network" }, {}, {}];
    const ear = new DictationEar(kit);
    ear.start();
    expect(ear.mode).toBe("local");
    await vi.advanceTimersByTimeAsync(7000);
    expect(ear.hopped).toBe(false);
    ear.stop();
  });

  it("drops a recognizer that does not end within 1,200 ms of its stop", async () => {
    ScriptedRecognizer.scripts = [{ interim: "stuck here" }];
    const ear = new DictationEar(kit);
    ear.start();
    await vi.advanceTimersByTimeAsync(100);
    const rec = ScriptedRecognizer.made[0];
    rec.stop = () => {};
    const finishing = ear.finish();
    await vi.advanceTimersByTimeAsync(1200);
    expect(await finishing).toBe("stuck here");
    expect(rec.aborted).toBe(true);
  });

  it("answers unavailable without a recognizer", () => {
    delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
    const ear = new DictationEar(kit);
    expect(ear.start()).toBe(false);
    expect(ear.lastError).toBe("unavailable");
  });
});
