// The page's one controller of live capture. It starts, pauses, resumes and ends live sessions in the
// core, runs the live recorder and sends its clips, runs captions beside it when the session's
// transcript needs them, keeps the standby listener and the lookback microphone running while
// nothing is recorded, seeds a new session with held audio ("lookback"), captures computer sound when
// asked, saves the scratch pad and imports audio files as sessions.
//
// Inside the desktop window the lookback microphone and computer sound are captured by the core; in a
// plain browser the page's own lookback ring and screen-share capture stand in for them.

import { errorText, isDesktopShell, listen, type Unlisten } from "../core/bridge";
import {
  appendHearLog,
  appendWindowsTranscript,
  computerLoopbackRunning,
  createImportSession,
  drainComputerLoopback,
  endLiveSession,
  ensureWhisperSetup,
  getMicInputSettings,
  getTranscribeSettings,
  getVoiceActivation,
  ingestChunk,
  ingestLookback,
  listSessionAudio,
  lookbackMicHeldSecs,
  lookbackMicStatus,
  pauseLiveSession,
  resumeLiveSession,
  seedHearLookback,
  setScratchPad,
  setVoiceActivation,
  startComputerLoopback,
  startLiveSession,
  startLookbackMic,
  stopComputerLoopback,
  stopLookbackMic,
} from "../core/commands";
import { isGoneRecordError } from "../core/errors";
import { readStore, reloadNotes, reloadSession, setSession, subscribeStore } from "../core/store";
import { notify } from "../core/toasts";
import type { PageClip, SessionDetail, TranscribeSettings } from "../core/types";
import { registerLiveCapture } from "../shell/links";
import { CLIP_SECS, MIN_TAIL_SAMPLES, SAMPLE_RATE, WAV_HEADER_BYTES, decodeRecording, sliceLookback, type Hearing } from "./audio";
import { ComputerSoundCapture, LiveRecorder, LookbackBuffer, browserAudio, openMicrophone, stopTracks, type AudioEnv } from "./recorder";
import { CaptionEngine, isWindowRecognizer, speechAvailable } from "./speech";
import { VoiceActivation, cancelSpeech, formatLookback, isCancelPhrase, parseSpokenDuration, speakHowFarBack } from "./voice";

export const STANDBY_DELAY_MS = 1800;
export const LOOKBACK_STATUS_DELAY_MS = 400;
export const HEARING_POLL_MS = 500;
export const CLOCK_TICK_MS = 1000;
export const SCRATCH_SAVE_MS = 700;
export const LOOKBACK_ASK_MS = 25_000;
export const LOOKBACK_ASK_POLL_MS = 1000;
export const LOOKBACK_HOLD_SECS = 3600;
/** A refused clip is sent again after these waits (about 7 s in all) before it is given up. */
export const CLIP_RETRY_MS = [1000, 2000, 4000];
export const HEAR_COMPUTER_KEY = "fenlow.hearComputer";
export const CAPTIONS_KEEP_CHARS = 4000;
/** How long the page looks for the window's recognizer after the speech engine appeared. */
export const VOICE_OFFER_POLLS = 20;
export const VOICE_OFFER_POLL_MS = 250;

/**
 * The speech engine as the page knows it: `missing` from the core's "whisper-setup-needed" until a
 * "whisper-setup" event says it is ready; `reason` is why the last setup could not finish (the
 * core's readable text, empty when unknown); `installing` while the page's Install runs, with its
 * `percent`; `failed` after an Install that did not finish.
 */
export interface SpeechEngineState {
  missing: boolean;
  reason: string;
  installing: boolean;
  percent: number;
  failed: boolean;
}

export const ENGINE_CHANNEL = "speech";
export const WAITING_FOR_ENGINE = "Clips wait for the speech engine and are transcribed once it is installed.";

const ENGINE_PRESENT: SpeechEngineState = { missing: false, reason: "", installing: false, percent: 0, failed: false };

export interface LiveSnapshot {
  micOn: boolean;
  elapsed: number;
  chunkProgress: { buffered: number; target: number };
  captions: string;
  scratchDraft: string;
  importing: boolean;
  voiceOn: boolean;
  hearComputer: boolean;
  hearingComputer: boolean;
  soundHearing: Hearing;
  transcribe: TranscribeSettings;
  lookbackAsk: boolean;
  lookbackHeldSecs: number;
  speechEngine: SpeechEngineState;
}

export interface LiveCaptureOptions {
  /** Called when a start produced a session other than the one held before. */
  onFreshSession?: () => void;
  /** The page's media and audio interfaces (tests give their own). */
  audio?: AudioEnv;
  /** Waits between the sends of a refused clip. */
  clipRetryMs?: number[];
}

function readHearComputer(): boolean {
  try {
    const v = window.localStorage.getItem(HEAR_COMPUTER_KEY);
    if (v === "1") return true;
    if (v === "0") return false;
  } catch {
    // unreadable: the default below
  }
  return isDesktopShell();
}

function storeHearComputer(on: boolean): void {
  try {
    window.localStorage.setItem(HEAR_COMPUTER_KEY, on ? "1" : "0");
  } catch {
    // the choice holds for this page only
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** One past the highest clip number in the session's stored clip files ("chunk-000012-….wav"). */
function nextSeqAfter(paths: string[]): number {
  let next = 0;
  for (const p of paths) {
    const name = p.split(/[\\/]/).pop() ?? "";
    const m = /^(?:chunk|pocket)-(\d+)-/.exec(name);
    if (m) next = Math.max(next, Number(m[1]) + 1);
  }
  return next;
}

type Timer = ReturnType<typeof setTimeout> | null;

export class LiveCaptureController {
  private snap: LiveSnapshot;
  private readonly listeners = new Set<() => void>();
  private options: LiveCaptureOptions = {};
  private mounted = false;
  private recorder: LiveRecorder | null = null;
  private captionEngine: CaptionEngine | null = null;
  private voice: VoiceActivation | null = null;
  private pageBuffer: LookbackBuffer | null = null;
  private computer: ComputerSoundCapture | null = null;
  private standbyTimer: Timer = null;
  private lookbackTimer: Timer = null;
  private scratchTimer: Timer = null;
  private askTimer: Timer = null;
  private askPoll: ReturnType<typeof setInterval> | null = null;
  private clock: ReturnType<typeof setInterval> | null = null;
  private hearingPoll: ReturnType<typeof setInterval> | null = null;
  private viewSessionId: string | null = null;
  private scratchLoadedFor: string | null = null;
  private lookbackErrorShown = false;
  private computerBusy = false;
  private voiceWanted = false;
  private clipErrorShown = false;
  /** Voice activation is wanted but the window offers no recognizer until the speech engine is installed. */
  private voiceWaitsForEngine = false;
  /** The missing speech engine's toast was shown for the current missing state (once per state). */
  private engineToastShown = false;
  /** The next clip number of the session last recorded here, so a resume never reuses one. */
  private nextSeqOf = new Map<string, number>();
  private unlistens: Unlisten[] = [];
  private unsubscribeStore: (() => void) | null = null;
  private generation = 0;
  /** The store's reload after the last clip sent; a pause or end waits for it, so a late answer
   * cannot put the live session back over the paused or ended one. */
  private lastReload: Promise<void> = Promise.resolve();

  constructor() {
    this.snap = {
      micOn: false,
      elapsed: 0,
      chunkProgress: { buffered: 0, target: 30 },
      captions: "",
      scratchDraft: "",
      importing: false,
      voiceOn: false,
      hearComputer: false,
      hearingComputer: false,
      soundHearing: "live",
      transcribe: { engine: "", windowsBackup: false, whisperReady: false },
      lookbackAsk: false,
      lookbackHeldSecs: 0,
      speechEngine: ENGINE_PRESENT,
    };
  }

  // ---- the state the views read ----------------------------------------------------------------

  read = (): LiveSnapshot => this.snap;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(partial: Partial<LiveSnapshot>): void {
    let changed = false;
    for (const [k, v] of Object.entries(partial)) {
      if (this.snap[k as keyof LiveSnapshot] !== v) changed = true;
    }
    if (!changed) return;
    const micChanged = partial.micOn !== undefined && partial.micOn !== this.snap.micOn;
    this.snap = { ...this.snap, ...partial };
    for (const l of [...this.listeners]) l();
    if (micChanged) this.planStandby();
  }

  get recorderRef(): LiveRecorder | null {
    return this.recorder;
  }

  private get audio(): AudioEnv {
    return this.options.audio ?? browserAudio;
  }

  // ---- mount -----------------------------------------------------------------------------------

  /** Starts the controller for the page's lifetime; answers the function that stops it. */
  mount(options: LiveCaptureOptions = {}): () => void {
    this.options = options;
    if (this.mounted) return () => this.unmount();
    this.mounted = true;
    const gen = ++this.generation;
    this.set({ hearComputer: readHearComputer() });

    this.voice = new VoiceActivation(
      (phrase) => this.onWake(phrase),
      () => this.onVoiceUnavailable(),
      {
        onLookback: (command) => {
          if (this.snap.micOn) return;
          if (command.kind === "duration") {
            this.closeAsk();
            notify("voice", `Last ${formatLookback(command.secs)} — going live…`);
            void this.startLive(command.secs);
          } else {
            this.openAsk();
          }
        },
        onHeard: (text) => this.onHeard(text),
      },
    );

    getVoiceActivation().then(async (on) => {
      if (gen !== this.generation) return;
      this.voiceWanted = on;
      this.set({ voiceOn: on });
      if (on && !speechAvailable() && !(await this.voiceWaits())) {
        if (gen !== this.generation) return;
        notify("voice", "Voice activation not available on this system.", "error");
      }
      this.planStandby();
    });
    getTranscribeSettings().then((t) => gen === this.generation && this.set({ transcribe: t }));

    // The transcription worker repeats "whisper-setup-needed" while clips wait for the speech
    // engine: the page shows one state for it (a line with Install) and toasts it once per state.
    const keep = (u: Unlisten) => (gen === this.generation ? this.unlistens.push(u) : u());
    listen<unknown>("whisper-setup-needed", (e) => {
      this.engineMissing(typeof e.payload === "string" ? e.payload.trim() : "");
    }).then(keep, () => {});
    listen<unknown>("whisper-setup", (e) => {
      const p = e.payload as { stage?: unknown; percent?: unknown } | null;
      if (p?.stage === "done") this.engineReady();
      else if (typeof p?.percent === "number" && this.snap.speechEngine.installing)
        this.set({ speechEngine: { ...this.snap.speechEngine, percent: p.percent } });
    }).then(keep, () => {});

    // The window's notice that it still records while hidden offers "End session": it ends the
    // live session it names as End does.
    listen<unknown>("end-live-session", (e) => {
      if (typeof e.payload === "string" && e.payload !== "") void this.endFromWindow(e.payload);
    }).then(keep, () => {});

    this.unsubscribeStore = subscribeStore(() => this.onStoreChange());
    this.onStoreChange();

    this.clock = setInterval(() => this.tick(), CLOCK_TICK_MS);
    this.hearingPoll = setInterval(() => {
      this.set({ soundHearing: this.snap.micOn && this.recorder ? this.recorder.hearing : "live" });
    }, HEARING_POLL_MS);

    registerLiveCapture({
      read: this.readLink,
      subscribe: this.subscribe,
      toggle: () => void this.toggle(),
    });
    return () => this.unmount();
  }

  private linkState = { available: true, micLive: false, importing: false };
  private readLink = () => {
    const { micOn, importing } = this.snap;
    if (this.linkState.micLive !== micOn || this.linkState.importing !== importing) {
      this.linkState = { available: true, micLive: micOn, importing };
    }
    return this.linkState;
  };

  private unmount(): void {
    if (!this.mounted) return;
    this.mounted = false;
    this.generation++;
    registerLiveCapture(null);
    for (const t of [this.standbyTimer, this.lookbackTimer, this.scratchTimer, this.askTimer]) if (t) clearTimeout(t);
    this.standbyTimer = this.lookbackTimer = this.scratchTimer = this.askTimer = null;
    if (this.askPoll) clearInterval(this.askPoll);
    this.askPoll = null;
    if (this.clock) clearInterval(this.clock);
    if (this.hearingPoll) clearInterval(this.hearingPoll);
    this.clock = this.hearingPoll = null;
    for (const u of this.unlistens.splice(0)) u();
    this.unsubscribeStore?.();
    this.unsubscribeStore = null;
    this.voice?.stop();
    this.voice = null;
    this.pageBuffer?.stop();
    if (isDesktopShell()) {
      stopLookbackMic().catch(() => {});
      stopComputerLoopback().catch(() => {});
    }
    this.computer?.stop();
    this.captionEngine?.stop();
    this.captionEngine = null;
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder) void recorder.stop(true);
    this.set({ micOn: false, lookbackAsk: false });
  }

  /** The title bar's button and Ctrl+R: pause when live, else resume a paused session, else go live. */
  async toggle(): Promise<void> {
    if (this.snap.micOn) return this.pauseLive();
    if (readStore().session?.status === "paused") return this.resumeLive();
    return this.startLive();
  }

  /** Pause, resume and end show their failure like a failing start does. */
  private async guard(action: () => Promise<void>): Promise<void> {
    try {
      await action();
    } catch (e) {
      notify("mic", `Mic/session error: ${errorText(e)}`, "error");
      this.planStandby();
    }
  }

  // ---- store, clock and scratch pad ------------------------------------------------------------

  private onStoreChange(): void {
    const session = readStore().session;
    this.viewSessionId = session?.id ?? null;
    if (session && session.id !== this.scratchLoadedFor) {
      this.scratchLoadedFor = session.id;
      this.set({ scratchDraft: session.scratch_pad ?? "" });
    }
    if (!this.snap.micOn && session && typeof session.duration_secs === "number") {
      this.set({ elapsed: session.duration_secs });
    }
  }

  private tick(): void {
    if (!this.snap.micOn) return;
    const r = this.recorder;
    this.set({
      elapsed: this.snap.elapsed + 1,
      ...(r ? { chunkProgress: { buffered: r.bufferedSecs, target: r.targetChunkSecs } } : {}),
    });
  }

  persistScratch = (sessionId: string, text: string): void => {
    this.set({ scratchDraft: text });
    if (this.scratchTimer) clearTimeout(this.scratchTimer);
    this.scratchTimer = setTimeout(() => {
      this.scratchTimer = null;
      setScratchPad(sessionId, text).then(
        (s) => s && setSession(s),
        () => {},
      );
    }, SCRATCH_SAVE_MS);
  };

  setTranscribe = (t: TranscribeSettings): void => this.set({ transcribe: t });

  // ---- the speech engine -----------------------------------------------------------------------

  /** The speech engine is missing; `toast` false marks it without a word (the start's own toast says it). */
  private engineMissing(reason: string, toast = true): void {
    const was = this.snap.speechEngine;
    if (!was.missing) this.engineToastShown = false;
    const next = { ...was, missing: true, reason: reason || was.reason };
    if (!was.missing || next.reason !== was.reason) this.set({ speechEngine: next });
    if (!toast || this.engineToastShown) return;
    this.engineToastShown = true;
    // A channel of its own, so the start's and the recorder's own toasts do not replace it.
    notify(ENGINE_CHANNEL, reason || "Whisper is not ready.", "error");
  }

  /** After a start or an import: whether the speech engine is there; when not, the state says so. */
  private async engineThere(): Promise<boolean> {
    const t = await getTranscribeSettings();
    if (t.whisperReady) return true;
    this.engineMissing("", false);
    return false;
  }

  private engineReady(): void {
    if (this.voiceWaitsForEngine) void this.voiceAfterEngine();
    if (this.snap.speechEngine === ENGINE_PRESENT) return;
    this.set({ speechEngine: ENGINE_PRESENT });
    getTranscribeSettings().then((t) => this.mounted && this.set({ transcribe: t }), () => {});
  }

  /**
   * Without a recognizer: whether that is because the speech engine is not installed yet (the window
   * offers its recognizer once it is). Voice activation then waits quietly, the box keeping the stored
   * value, and starts when the engine appears.
   */
  private async voiceWaits(): Promise<boolean> {
    const t = await getTranscribeSettings();
    this.voiceWaitsForEngine = !t.whisperReady;
    return this.voiceWaitsForEngine;
  }

  /** The speech engine appeared: the window offers its recognizer right after; then the standby starts. */
  private async voiceAfterEngine(): Promise<void> {
    for (let i = 0; i < VOICE_OFFER_POLLS && !speechAvailable(); i++) await sleep(VOICE_OFFER_POLL_MS);
    if (!this.voiceWaitsForEngine) return;
    this.voiceWaitsForEngine = false;
    if (this.standbyTimer) clearTimeout(this.standbyTimer);
    this.standbyTimer = null;
    this.planStandby();
  }

  /** Installs the speech engine (Install, and Retry after a failed one); clips waiting for it go on by themselves. */
  installSpeechEngine = async (): Promise<void> => {
    if (this.snap.speechEngine.installing) return;
    this.set({ speechEngine: { ...this.snap.speechEngine, installing: true, percent: 0, failed: false } });
    try {
      await ensureWhisperSetup();
      this.engineReady();
    } catch (e) {
      this.set({ speechEngine: { ...this.snap.speechEngine, missing: true, installing: false, failed: true, reason: errorText(e) } });
    }
  };

  // ---- standby ---------------------------------------------------------------------------------

  /** The standby (wake phrases and the lookback microphone, which serves them) runs; while voice activation
   * waits for the speech engine neither does, so no microphone is held for nothing. */
  private standbyWanted(): boolean {
    return this.mounted && this.voiceWanted && !this.snap.micOn && !this.voiceWaitsForEngine;
  }

  private planStandby(): void {
    if (!this.mounted) return;
    const wanted = this.standbyWanted();
    // The standby listener.
    if (wanted) {
      if (!this.standbyTimer) {
        this.standbyTimer = setTimeout(() => {
          this.standbyTimer = null;
          if (this.standbyWanted()) this.voice?.start();
        }, STANDBY_DELAY_MS);
      }
    } else {
      if (this.standbyTimer) clearTimeout(this.standbyTimer);
      this.standbyTimer = null;
      this.voice?.stop();
    }
    // The lookback microphone.
    if (isDesktopShell()) {
      if (wanted) {
        if (!this.lookbackTimer) {
          this.lookbackTimer = setTimeout(() => {
            this.lookbackTimer = null;
            if (this.standbyWanted()) void this.startCoreLookback();
          }, STANDBY_DELAY_MS);
        }
      } else {
        if (this.lookbackTimer) clearTimeout(this.lookbackTimer);
        this.lookbackTimer = null;
        stopLookbackMic().catch(() => {});
      }
    } else if (wanted) {
      this.pageBuffer ??= new LookbackBuffer(LOOKBACK_HOLD_SECS, this.audio);
      const buffer = this.pageBuffer;
      getMicInputSettings().then((s) => {
        if (this.standbyWanted()) void buffer.start(s.liveDeviceId);
      });
    } else {
      this.pageBuffer?.stop();
    }
  }

  private async startCoreLookback(): Promise<void> {
    try {
      await startLookbackMic();
    } catch (e) {
      if (!this.lookbackErrorShown) notify("mic", `Lookback mic: ${errorText(e)}`, "error");
      this.lookbackErrorShown = true;
      return;
    }
    await sleep(LOOKBACK_STATUS_DELAY_MS);
    const status = await lookbackMicStatus();
    if (status.held_secs > 0) this.set({ lookbackHeldSecs: status.held_secs });
    if (status.running) {
      this.lookbackErrorShown = false;
    } else if (status.error) {
      if (!this.lookbackErrorShown) notify("mic", status.error, "error");
      this.lookbackErrorShown = true;
    }
  }

  suspendWake = (): void => {
    if (this.standbyTimer) clearTimeout(this.standbyTimer);
    if (this.lookbackTimer) clearTimeout(this.lookbackTimer);
    this.standbyTimer = this.lookbackTimer = null;
    this.voice?.stop();
    if (isDesktopShell()) stopLookbackMic().catch(() => {});
    else this.pageBuffer?.stop();
  };

  resumeWake = (): void => this.planStandby();

  // ---- voice activation ------------------------------------------------------------------------

  private onWake(phrase: string): void {
    if (this.snap.micOn) return;
    this.closeAsk();
    const shown = phrase === "start vorta" || phrase === "start fenlow" ? "Start vorta" : "Fenlow this";
    notify("voice", `Heard “${shown}” — going live…`);
    void this.startLive();
  }

  private onHeard(text: string): void {
    if (this.snap.micOn) return;
    if (!this.snap.lookbackAsk) {
      void appendHearLog(text);
      return;
    }
    if (isCancelPhrase(text)) {
      this.closeAsk();
      notify("voice", "Never mind.");
      return;
    }
    const secs = parseSpokenDuration(text);
    if (secs !== null) {
      this.closeAsk();
      notify("voice", `Last ${formatLookback(secs)} — going live…`);
      void this.startLive(secs);
    }
  }

  private onVoiceUnavailable(): void {
    if (this.snap.micOn) return;
    notify("voice", "Voice activation not available on this system.", "error");
    this.voiceWanted = false;
    this.set({ voiceOn: false });
    this.planStandby();
  }

  private async heldSecsNow(): Promise<number> {
    if (isDesktopShell()) return lookbackMicHeldSecs();
    return this.pageBuffer?.heldSecs ?? 0;
  }

  private openAsk(): void {
    if (this.snap.micOn) return;
    this.closeAsk();
    this.set({ lookbackAsk: true });
    const refresh = () => this.heldSecsNow().then((s) => this.snap.lookbackAsk && this.set({ lookbackHeldSecs: s }));
    void refresh();
    speakHowFarBack();
    notify("voice", "How far back?");
    this.askPoll = setInterval(() => void refresh(), LOOKBACK_ASK_POLL_MS);
    this.askTimer = setTimeout(() => this.closeAsk(), LOOKBACK_ASK_MS);
  }

  private closeAsk(): void {
    if (this.askTimer) clearTimeout(this.askTimer);
    if (this.askPoll) clearInterval(this.askPoll);
    this.askTimer = null;
    this.askPoll = null;
    this.set({ lookbackAsk: false });
  }

  cancelLookback = (): void => {
    this.closeAsk();
    cancelSpeech();
  };

  confirmLookback = (seconds: number): void => {
    this.closeAsk();
    void this.startLive(seconds);
  };

  toggleVoice = async (on: boolean): Promise<void> => {
    this.voiceWanted = on;
    this.set({ voiceOn: on });
    try {
      await setVoiceActivation(on);
    } catch {
      notify("voice", "Couldn't save voice activation preference.", "error");
    }
    if (on && !speechAvailable()) {
      if (await this.voiceWaits()) {
        notify("voice", "Voice activation starts once the speech engine is installed.");
        this.planStandby();
        return;
      }
      notify("voice", "Voice activation not available on this system.", "error");
      this.voiceWanted = false;
      this.set({ voiceOn: false });
      this.planStandby();
      return;
    }
    this.planStandby();
    if (on && !this.snap.micOn) notify("voice", "Voice on — “Fenlow this.” or “Fenlow the last hour.”", "success");
    if (!on) {
      this.closeAsk();
      notify("voice", "Voice activation off.");
    }
  };

  // ---- live sessions ---------------------------------------------------------------------------

  startLive = async (seconds?: number): Promise<void> => {
    // The microphone opens before the core makes the session: without one, no session is left
    // behind looking live.
    const held: { mic: MediaStream | null } = { mic: null };
    try {
      const t = await getTranscribeSettings();
      const transcribe = { ...t, engine: t.engine === "whisper" ? "whisper" : "windows" };
      this.set({ transcribe });
      this.closeAsk();
      this.voice?.stop();
      if (this.standbyTimer) clearTimeout(this.standbyTimer);
      if (this.lookbackTimer) clearTimeout(this.lookbackTimer);
      this.standbyTimer = this.lookbackTimer = null;
      const L = typeof seconds === "number" && seconds > 0 ? seconds : 0;
      notify("mic", "Starting live session…");
      if (!this.recorder?.isRunning) held.mic = await this.openMic();

      const before = this.viewSessionId;
      const session = await startLiveSession();
      setSession(session);
      this.viewSessionId = session.id;

      let clips = 0;
      let added = 0;
      let kept = 0;
      if (isDesktopShell() && L > 0) {
        const r = (await ingestLookback(session.id, L)) as Record<string, unknown> | null;
        const num = (k: string) => (r && typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : 0);
        clips = num("chunks");
        added = num("duration_secs");
        kept = Math.max(num("held_secs"), num("hear_secs"));
        await stopLookbackMic().catch(() => {});
      } else if (L > 0) {
        let hearSecs = 0;
        try {
          const r = (await seedHearLookback(session.id, L)) as Record<string, unknown> | null;
          hearSecs = r && typeof r.hear_secs === "number" && Number.isFinite(r.hear_secs) ? r.hear_secs : 0;
        } catch {
          hearSecs = 0;
        }
        const held = this.pageBuffer?.heldSecs ?? 0;
        kept = Math.max(held, hearSecs);
        const take = Math.min(L, held);
        const samples = take >= MIN_TAIL_SAMPLES / SAMPLE_RATE && this.pageBuffer ? this.pageBuffer.takeLast(take) : null;
        this.pageBuffer?.stop();
        if (samples) {
          for (const clip of sliceLookback(samples)) {
            await ingestChunk({ sessionId: session.id, seq: clip.seq, wavBytes: clip.wavBytes, durationSecs: clip.durationSecs });
            clips = clip.seq + 1;
            added += clip.durationSecs;
          }
        }
      } else {
        this.pageBuffer?.stop();
        if (isDesktopShell()) await stopLookbackMic().catch(() => {});
      }
      const K = Math.min(L, kept);

      const engineThere = await this.engineThere();
      const computerOk = await this.recordingStart(session.id, (session.duration_secs ?? 0) + added, clips, held);
      const hearing = this.snap.hearingComputer;

      if (!(this.snap.hearComputer && !computerOk)) {
        let text: string;
        if (L > 0 && K < 0.4) text = "Nothing kept yet — listening from now.";
        else if (K > 0) text = L > K + 1 ? `Kept ${formatLookback(K)}. Listening.` : `Last ${formatLookback(K)}. Listening.`;
        else if (!engineThere) text = `Listening. ${WAITING_FOR_ENGINE}`;
        else if (hearing) text = "Listening, including computer sound.";
        else if (transcribe.engine === "windows") text = "Listening. Words appear as you speak.";
        else text = "Listening. Whisper is filing the accurate transcript in the background.";
        notify("mic", text, "success");
      }
      if (session.id !== before) this.options.onFreshSession?.();
    } catch (e) {
      notify("mic", `Mic/session error: ${errorText(e)}`, "error");
      this.planStandby();
    } finally {
      stopTracks(held.mic);
    }
  };

  /** Opens the live microphone of the settings; rejects with why it could not (`micFailureText`). */
  private async openMic(): Promise<MediaStream> {
    const mic = await getMicInputSettings();
    return openMicrophone(this.audio, mic.liveDeviceId);
  }

  /** Starts computer sound; answers "ok" or why not. */
  private async startComputer(): Promise<"ok" | "no-audio" | "denied" | "unavailable"> {
    if (isDesktopShell()) {
      try {
        await startComputerLoopback();
        return (await computerLoopbackRunning()) ? "ok" : "unavailable";
      } catch {
        return "unavailable";
      }
    }
    this.computer ??= new ComputerSoundCapture();
    this.computer.setOnEnded(() => {
      storeHearComputer(false);
      this.recorder?.detachComputer();
      this.set({ hearComputer: false, hearingComputer: false });
    });
    return this.computer.start();
  }

  private reportComputer(answer: string): void {
    if (answer === "no-audio" || answer === "denied") notify("mic", "Computer sound skipped.", "error");
    else if (answer !== "ok") notify("mic", "Couldn’t hear computer sound.", "error");
  }

  private async computerHeard(): Promise<boolean> {
    if (isDesktopShell()) return computerLoopbackRunning();
    return this.computer?.active ?? false;
  }

  private readonly pullDrain = async (): Promise<Uint8Array | null> => {
    const bytes = await drainComputerLoopback();
    return bytes.length > WAV_HEADER_BYTES ? Uint8Array.from(bytes) : null;
  };

  /** Sends one clip; a refused send is tried again in order, then reported once per recording. */
  private async sendClip(sessionId: string, clip: PageClip): Promise<void> {
    const waits = this.options.clipRetryMs ?? CLIP_RETRY_MS;
    for (let attempt = 0; ; attempt++) {
      try {
        await ingestChunk({ ...clip, sessionId });
        this.lastReload = reloadSession(sessionId);
        return;
      } catch (e) {
        const text = errorText(e);
        if (isGoneRecordError(text)) throw e;
        if (attempt >= waits.length) {
          if (!this.clipErrorShown) notify("mic", `Couldn’t send a clip: ${text}`, "error");
          this.clipErrorShown = true;
          throw e;
        }
        await sleep(waits[attempt]);
      }
    }
  }

  /**
   * Answers false when computer sound was wanted and could not start. `held.mic`, a microphone opened
   * already, is handed to the recorder (and the field emptied); without one the recorder opens its own.
   */
  private async recordingStart(
    sessionId: string,
    clockStart = 0,
    firstSeq = 0,
    held: { mic: MediaStream | null } = { mic: null },
  ): Promise<boolean> {
    if (this.recorder?.isRunning) return true;
    this.set({ elapsed: clockStart });
    this.clipErrorShown = false;
    const recorder = new LiveRecorder((clip) => this.sendClip(sessionId, clip), CLIP_SECS, this.audio);
    recorder.setSeq(firstSeq);
    this.recorder = recorder;

    let computerOk = true;
    if (this.snap.hearComputer) {
      const answer = await this.startComputer();
      computerOk = answer === "ok";
      this.reportComputer(answer);
    }
    const micStream = held.mic;
    held.mic = null;
    const micDeviceId = micStream ? "" : (await getMicInputSettings()).liveDeviceId;
    try {
      if (isDesktopShell()) {
        await recorder.start({
          micDeviceId,
          micStream,
          pullSystem: this.snap.hearComputer && computerOk ? this.pullDrain : null,
        });
      } else {
        await recorder.start({
          micDeviceId,
          micStream,
          systemStream: computerOk && this.computer?.active ? this.computer.media : null,
        });
      }
    } catch (e) {
      if (this.recorder === recorder) this.recorder = null;
      throw e;
    }
    const hearing = computerOk && this.snap.hearComputer ? await this.computerHeard() : false;
    this.set({ hearingComputer: hearing, micOn: true, chunkProgress: { buffered: 0, target: recorder.targetChunkSecs } });

    const t = this.snap.transcribe;
    this.captionEngine?.stop();
    this.captionEngine = null;
    if ((t.engine !== "whisper" || t.windowsBackup) && speechAvailable()) {
      const windowLocal = isWindowRecognizer();
      const engine = new CaptionEngine((text, final) => this.onCaption(sessionId, text, final), {
        onUnavailable: () => notify("mic", "The window's speech recognition stopped. Pause and resume Go live.", "error"),
        onSpeechMode: (mode) => {
          if (mode === "cloud" && !windowLocal) notify("mic", "Cloud speech.");
        },
      });
      this.captionEngine = engine;
      engine.start();
    }
    return computerOk;
  }

  private onCaption(sessionId: string, text: string, final: boolean): void {
    let base = this.snap.captions;
    const cut = base.indexOf(" …");
    if (cut >= 0) base = base.slice(0, cut);
    base = base.trim();
    let next: string;
    if (final) {
      next = base === "" ? text : `${base} ${text}`;
      void appendHearLog(text);
      appendWindowsTranscript(sessionId, text).then(
        (s) => s && setSession(s),
        () => {},
      );
    } else {
      next = `${base} … ${text}`.trim();
    }
    if (next.length > CAPTIONS_KEEP_CHARS) next = next.slice(next.length - CAPTIONS_KEEP_CHARS);
    this.set({ captions: next });
  }

  private async recordingStop(): Promise<void> {
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder) {
      await recorder.stop(true);
      const sessionId = this.viewSessionId;
      if (sessionId) this.nextSeqOf.set(sessionId, recorder.nextSeq);
    }
    const hearing = this.snap.hearComputer ? await this.computerHeard().catch(() => false) : false;
    this.captionEngine?.stop();
    this.captionEngine = null;
    this.set({ micOn: false, hearingComputer: hearing });
  }

  pauseLive = (): Promise<void> =>
    this.guard(() => this.stopSession(pauseLiveSession, "Paused. Background organizer can still catch up on pending audio."));
  resumeLive = (): Promise<void> => this.guard(() => this.doResume());
  endLive = (): Promise<void> =>
    this.guard(() =>
      this.stopSession(endLiveSession, "Session ended. Organized notes stay in your library.", () => void reloadNotes()),
    );

  /** The window's "End session" for the live session `id`, which the page may not have loaded yet. */
  private async endFromWindow(id: string): Promise<void> {
    if (readStore().session?.id !== id) await reloadSession(id);
    const session = readStore().session;
    if (session?.id === id && session.status === "live") await this.endLive();
  }

  /** Pause or end: the recording stops (its last clip sent), then the core's session changes. */
  private async stopSession(
    change: (id: string) => Promise<SessionDetail>,
    message: string,
    after?: () => void,
  ): Promise<void> {
    const session = readStore().session;
    if (!session) return;
    await this.recordingStop();
    await this.lastReload;
    const changed = await change(session.id);
    setSession(changed);
    this.set({ elapsed: changed.duration_secs });
    notify("mic", message);
    after?.();
    this.planStandby();
  }

  private async doResume(): Promise<void> {
    const session = readStore().session;
    if (!session) return;
    this.voice?.stop();
    // As at a start, the microphone opens first: without one the session stays paused.
    const held = { mic: this.recorder?.isRunning ? null : await this.openMic() };
    try {
      const resumed: SessionDetail = await resumeLiveSession(session.id);
      setSession(resumed);
      this.viewSessionId = resumed.id;
      const stored = await listSessionAudio(resumed.id).then(nextSeqAfter, () => 0);
      const counted = (resumed.chunks_pending ?? 0) + (resumed.chunks_done ?? 0);
      const firstSeq = Math.max(stored, counted, this.nextSeqOf.get(resumed.id) ?? 0);
      await this.recordingStart(resumed.id, resumed.duration_secs, firstSeq, held);
    } finally {
      stopTracks(held.mic);
    }
    notify("mic", "Live again — leave it on as long as you want.", "success");
  }

  setHearComputer = async (on: boolean): Promise<void> => {
    if (this.computerBusy) return;
    this.computerBusy = true;
    try {
      if (!on) {
        storeHearComputer(false);
        this.recorder?.detachComputer();
        this.recorder?.setPullSystem(null);
        this.computer?.stop();
        if (isDesktopShell()) await stopComputerLoopback().catch(() => {});
        this.set({ hearComputer: false, hearingComputer: false });
        return;
      }
      const answer = await this.startComputer();
      if (answer !== "ok") {
        this.set({ hearingComputer: false });
        this.reportComputer(answer);
        return;
      }
      storeHearComputer(true);
      if (isDesktopShell()) this.recorder?.setPullSystem(this.pullDrain);
      else if (this.computer?.media) this.recorder?.attachComputer(this.computer.media);
      this.set({ hearComputer: true, hearingComputer: true });
      if (this.recorder?.isRunning) notify("mic", "Hearing computer sound.", "success");
    } finally {
      this.computerBusy = false;
    }
  };

  importRecording = async (file: File): Promise<void> => {
    this.set({ importing: true });
    notify("import", `Importing “${file.name}”…`);
    try {
      const clips = await decodeRecording(file, CLIP_SECS);
      if (clips.length === 0) {
        notify("import", "That file had no usable audio. Try a WAV, MP3, M4A, or WEBM recording.", "error");
        return;
      }
      const dot = file.name.lastIndexOf(".");
      const title = dot > 0 ? file.name.slice(0, dot) : file.name;
      const session = await createImportSession(title);
      for (const clip of clips) {
        await ingestChunk({ sessionId: session.id, seq: clip.seq, wavBytes: clip.wavBytes, durationSecs: clip.durationSecs });
      }
      const next = (await this.engineThere()) ? "vorda is transcribing and filing notes now." : WAITING_FOR_ENGINE;
      notify("import", `Imported ${clips.length} chunk(s). ${next}`, "success");
      void reloadNotes();
    } catch (e) {
      notify("import", `Couldn’t import that file: ${errorText(e)}`, "error");
    } finally {
      this.set({ importing: false });
    }
  };
}

/** The page's one live capture controller. */
export const liveCapture = new LiveCaptureController();
