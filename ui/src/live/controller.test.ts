// The live capture controller against the window bridge's contract (test/fakeCore) and a stand-in
// for the microphone: session control, clip numbering, refused clips and imports.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { readStore, resetStore } from "../core/store";
import { clearToast, readToasts } from "../core/toasts";
import { ENGINE_CHANNEL, LiveCaptureController, STANDBY_DELAY_MS } from "./controller";
import { fakeAudio, speechBlock } from "./fakeAudio";
import { thinkLabel, useCaptureWork } from "../think/WorkIndicator";

let core: FakeCore;
let sessionStatus = "live";
const session = (extra: Record<string, unknown> = {}) => ({
  id: "s1",
  started_at: "2026-01-01T00:00:00+00:00",
  status: sessionStatus,
  title: "Live session",
  summary: "",
  duration_secs: 0,
  scratch_pad: "",
  chunks_pending: 0,
  chunks_done: 0,
  ...extra,
});
let stored: Array<{ seq: number; durationSecs: number; system: boolean }>;
const settle = (ms = 0) => new Promise((r) => setTimeout(r, ms));
/** Waits (at most 3 s) until `check` holds; a clip's trip through the bridge takes a while in jsdom. */
async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 300 && !check(); i++) await settle(10);
}
const toasts = () => readToasts().map((t) => t.text);

beforeEach(() => {
  resetStore();
  localStorage.setItem("fenlow.hearComputer", "0");
  core = installFakeCore();
  stored = [];
  sessionStatus = "live";
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_voice_activation: () => false,
    get_transcribe_settings: () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }),
    get_mic_input_settings: () => ({ dictationDeviceId: "", dictationLabel: "", liveDeviceId: "", liveLabel: "" }),
    start_live_session: () => ((sessionStatus = "live"), session()),
    pause_live_session: () => ((sessionStatus = "paused"), session()),
    resume_live_session: () => ((sessionStatus = "live"), session()),
    end_live_session: () => ((sessionStatus = "ended"), session()),
    get_session: () => session(),
    get_live_session: () => null,
    list_notes: () => [],
    stop_lookback_mic: () => null,
    stop_computer_loopback: () => null,
    list_session_audio: () => stored.map((c) => `/data/audio/s1/chunk-${String(c.seq).padStart(6, "0")}-x.wav`),
    ingest_chunk: (a) => {
      stored.push({ seq: a.seq as number, durationSecs: a.durationSecs as number, system: "systemWavBytes" in a });
      return null;
    },
  };
  for (const [k, v] of Object.entries(answers)) core.answers.set(k, v);
});

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
});

function controller() {
  const audio = fakeAudio();
  const c = new LiveCaptureController();
  unmount = c.mount({ audio: audio.env, clipRetryMs: [5, 5, 5] });
  return { c, audio };
}

describe("live capture controller", () => {
  it("numbers clips on over pause, resume and end, and sends a last clip at each stop", async () => {
    const { c, audio } = controller();
    await c.startLive();
    expect(c.read().micOn).toBe(true);
    expect(toasts()).toContain("Listening. Whisper is filing the accurate transcript in the background.");
    audio.feed(speechBlock(), 40);
    await until(() => stored.length === 1);
    await c.pauseLive();
    expect(c.read().micOn).toBe(false);
    expect(readStore().session?.status).toBe("paused");
    await c.resumeLive();
    expect(toasts()).toContain("Live again — leave it on as long as you want.");
    audio.feed(speechBlock(), 40);
    await until(() => stored.length === 3);
    await c.endLive();
    expect(readStore().session?.status).toBe("ended");
    expect(stored.map((s) => s.seq)).toEqual([0, 1, 2, 3]);
    expect(toasts()).toContain("Session ended. Organized notes stay in your library.");
  });

  it("ends the session the window's notice names as End does: the recording stops, its last clip is sent, then the core ends it", async () => {
    const { c, audio } = controller();
    await c.startLive();
    audio.feed(speechBlock(), 40);
    await until(() => stored.length === 1);
    core.emit("end-live-session", "another-session");
    core.emit("end-live-session", "s1");
    await until(() => readStore().session?.status === "ended");
    expect(readStore().session?.status).toBe("ended");
    expect(c.read().micOn).toBe(false);
    expect(stored.map((s) => s.seq)).toEqual([0, 1]);
    expect(core.callsOf("end_live_session")).toEqual([{ id: "s1" }]);
  });

  it("continues after the highest stored clip number on resume, even when the core holds more", async () => {
    const { c, audio } = controller();
    await c.startLive();
    await c.pauseLive();
    stored.push({ seq: 41, durationSecs: 10, system: false });
    await c.resumeLive();
    audio.feed(speechBlock(), 40);
    await c.pauseLive();
    expect(stored.map((s) => s.seq)).toEqual([41, 42, 43]);
  });

  it("sends a refused clip again in order, then reports once and goes on; a gone session is neither retried nor shown", async () => {
    const { c, audio } = controller();
    let refusals = 2;
    const accept = core.answers.get("ingest_chunk")!;
    core.answers.set("ingest_chunk", (a) => {
      if (refusals > 0) {
        refusals--;
        throw "The disk is busy.";
      }
      return accept(a);
    });
    await c.startLive();
    audio.feed(speechBlock(), 40);
    await until(() => stored.length > 0);
    expect(stored.map((s) => s.seq)).toEqual([0]);
    expect(core.callsOf("ingest_chunk")).toHaveLength(3);

    refusals = 100;
    audio.feed(speechBlock(), 36);
    await until(() => core.callsOf("ingest_chunk").length === 7);
    audio.feed(speechBlock(), 36);
    await until(() => core.callsOf("ingest_chunk").length === 11);
    await settle(20);
    expect(toasts().filter((t) => t === "Couldn’t send a clip: The disk is busy.")).toHaveLength(1);
    expect(c.read().micOn).toBe(true);
    refusals = 0;
    audio.feed(speechBlock(), 36);
    await until(() => stored.length === 2);
    expect(stored.map((s) => s.seq)).toEqual([0, 3]);

    core.answers.set("ingest_chunk", () => {
      throw "Session not found.";
    });
    const before = core.callsOf("ingest_chunk").length;
    audio.feed(speechBlock(), 36);
    await until(() => core.callsOf("ingest_chunk").length > before);
    await settle(50);
    expect(core.callsOf("ingest_chunk").length).toBe(before + 1);
    expect(toasts().some((t) => t.includes("Session not found."))).toBe(false);
  });

  it("shows a failing pause like a failing start", async () => {
    const { c } = controller();
    await c.startLive();
    core.answers.set("pause_live_session", () => {
      throw "database is locked";
    });
    await c.pauseLive();
    expect(toasts()).toContain("Mic/session error: database is locked");
    core.answers.set("start_live_session", () => {
      throw "no room";
    });
    await c.startLive();
    expect(toasts()).toContain("Mic/session error: no room");
  });

  it("without a microphone, says so in words and leaves no session behind; a paused one stays paused", async () => {
    const { c, audio } = controller();
    const noDevice = async () => {
      throw Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError", constraint: "" });
    };
    audio.env.openMic = noDevice;
    await c.startLive();
    expect(toasts()).toContain("Mic/session error: No microphone found. Connect a microphone and try again.");
    expect(core.callsOf("start_live_session")).toHaveLength(0);
    expect(c.read().micOn).toBe(false);
    expect(readStore().session).toBeNull();

    audio.env.openMic = fakeAudio().env.openMic;
    await c.startLive();
    await c.pauseLive();
    audio.env.openMic = noDevice;
    await c.resumeLive();
    expect(core.callsOf("resume_live_session")).toHaveLength(0);
    expect(readStore().session?.status).toBe("paused");
    expect(c.read().micOn).toBe(false);
  });

  it("imports a recording as 10 s clips and refuses one under a second", async () => {
    const { c } = controller();
    let secs = 25.5;
    const real = globalThis.AudioContext;
    globalThis.AudioContext = class {
      async decodeAudioData() {
        return { numberOfChannels: 1, getChannelData: () => new Float32Array(Math.round(secs * 16000)) };
      }
      async close() {}
    } as unknown as typeof AudioContext;
    try {
      core.answers.set("create_import_session", (a) => ({ ...session(), id: "imp", title: a.title }));
      await c.importRecording(new File([new Uint8Array(8)], "Board call.m4a"));
      expect(core.callsOf("create_import_session")).toEqual([{ title: "Board call" }]);
      expect(stored.map((s) => s.durationSecs)).toEqual([10, 10, 6]);
      expect(toasts()).toContain("Imported 3 chunk(s). vorda is transcribing and filing notes now.");
      secs = 0.9;
      await c.importRecording(new File([new Uint8Array(8)], "tiny.wav"));
      expect(toasts()).toContain("That file had no usable audio. Try a WAV, MP3, M4A, or WEBM recording.");
      expect(c.read().importing).toBe(false);
    } finally {
      globalThis.AudioContext = real;
    }
  });

  it("shows an import on the Think button while it runs", async () => {
    const { c } = controller();
    const real = globalThis.AudioContext;
    globalThis.AudioContext = class {
      async decodeAudioData() {
        return { numberOfChannels: 1, getChannelData: () => new Float32Array(3 * 16000) };
      }
      async close() {}
    } as unknown as typeof AudioContext;
    let answer!: () => void;
    core.answers.set("create_import_session", () => new Promise((r) => (answer = () => r({ ...session(), id: "imp" }))));
    const work = renderHook(() => useCaptureWork());
    try {
      expect(thinkLabel(work.result.current)).toBe("Think");
      let done!: Promise<void>;
      act(() => {
        done = c.importRecording(new File([new Uint8Array(8)], "Board call.m4a"));
      });
      await act(() => until(() => core.callsOf("create_import_session").length === 1));
      expect(thinkLabel(work.result.current)).toBe("Think, Importing");
      await act(async () => {
        answer();
        await done;
      });
      expect(stored.map((s) => s.durationSecs)).toEqual([3]);
      expect(thinkLabel(work.result.current)).toBe("Think");
    } finally {
      work.unmount();
      globalThis.AudioContext = real;
    }
  });

  describe("without the speech engine", () => {
    const NO_CONNECTION =
      "Could not download whisper-bin-ubuntu-x64.tar.gz: there is no connection to the internet. Check the internet connection and try again.";
    const engineToasts = () => readToasts().filter((t) => t.subsystem === ENGINE_CHANNEL).map((t) => t.text);
    beforeEach(() => {
      clearToast(ENGINE_CHANNEL);
      clearToast("voice");
      core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: false }));
    });
    afterEach(() => {
      delete (window as { SpeechRecognition?: unknown }).SpeechRecognition;
    });

    it("records, and shows the missing engine as one state: toasted once, never again after dismissal, Install then Retry", async () => {
      let installs = 0;
      core.answers.set("ensure_whisper_setup", () => {
        installs++;
        throw NO_CONNECTION;
      });
      const { c } = controller();
      await settle(20);
      await c.startLive();
      expect(c.read().micOn).toBe(true);
      expect(c.read().speechEngine.missing).toBe(true);
      expect(toasts()).toContain("Listening. Clips wait for the speech engine and are transcribed once it is installed.");

      core.emit("whisper-setup-needed", NO_CONNECTION);
      await settle();
      expect(engineToasts()).toEqual([NO_CONNECTION]);
      clearToast(ENGINE_CHANNEL);
      for (let i = 0; i < 3; i++) core.emit("whisper-setup-needed", true);
      await settle();
      expect(engineToasts()).toEqual([]);
      expect(c.read().speechEngine.reason).toBe(NO_CONNECTION);

      await c.installSpeechEngine();
      expect(installs).toBe(1);
      expect(c.read().speechEngine).toMatchObject({ missing: true, installing: false, failed: true });
      core.emit("whisper-setup-needed", true);
      await settle();
      expect(engineToasts()).toEqual([]);

      // The engine was put in place: the state clears, and a later missing engine is a new state.
      core.emit("whisper-setup", { stage: "done", percent: 100, message: "Whisper is ready." });
      await settle();
      expect(c.read().speechEngine.missing).toBe(false);
      core.emit("whisper-setup-needed", true);
      await settle();
      expect(engineToasts()).toEqual(["Whisper is not ready."]);
    });

    it("voice activation waits quietly, keeps the stored value and starts when the engine appears", async () => {
      core.answers.set("get_voice_activation", () => true);
      const { c } = controller();
      await until(() => c.read().voiceOn);
      await settle(STANDBY_DELAY_MS + 100);
      expect(c.read().voiceOn).toBe(true);
      expect(toasts()).not.toContain("Voice activation not available on this system.");

      let started = 0;
      class Recognizer {
        onresult = null;
        onerror = null;
        onend = null;
        start() {
          started++;
        }
        stop() {}
        abort() {}
      }
      (window as { SpeechRecognition?: unknown }).SpeechRecognition = Recognizer;
      core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }));
      core.emit("whisper-setup", { stage: "done", percent: 100, message: "Whisper is ready." });
      for (let i = 0; i < 40 && started === 0; i++) await settle(100);
      expect(started).toBeGreaterThan(0);
      expect(c.read().voiceOn).toBe(true);
    });

    it("a recognizer missing with the engine installed is still not available", async () => {
      core.answers.set("get_voice_activation", () => true);
      core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }));
      const { c } = controller();
      await until(() => toasts().includes("Voice activation not available on this system."));
      expect(toasts()).toContain("Voice activation not available on this system.");
      await until(() => !c.read().voiceOn);
      expect(c.read().voiceOn).toBe(false);
    });
  });
});
