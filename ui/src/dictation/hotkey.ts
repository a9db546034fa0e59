// Dictation in the page: the global shortcut arms the dictation ear, its release has the core polish
// what was heard and type it into the application that has the focus. The core shows the heads-up
// sign (HUD) and the caret marker; the page owns the shortcut and the listening.
//
// idle → (arm) arming → listening (ear kept, HUD "listen", prefetching) → (release) writing (HUD
// "write", polish) → typing → idle. The machinery exists only while dictation is enabled with a
// shortcut inside the desktop shell, and never takes the microphone from a live session.

import { useEffect, useRef } from "react";
import { errorText, isDesktopShell } from "../core/bridge";
import {
  dropDictationField,
  getDictationSettings,
  getMicInputSettings,
  holdDictationField,
  polishDictationText,
  setDictationHud,
  setDictationPin,
  typeDictationText,
} from "../core/commands";
import { reportClientError } from "../core/diagnostics";
import { notify } from "../core/toasts";
import type { DictationSettings } from "../core/types";
import { DictationEar, type SpeechKit } from "./ear";
import { fieldPin } from "./fieldPin";
import { shellGlobalShortcut, type GlobalShortcutApi } from "./globalShortcut";
import { finalDictationText, polishUnusable, type PolishAnswer } from "./mending";
import {
  devToastsOn,
  diagnosticLines,
  earFailureReport,
  errorKindText,
  micDenied,
  type DictationDiagnostics,
  type DictationErrorKind,
  type EarSnapshot,
} from "./messages";
import { freshTriggerMemory, triggerStep, type TriggerMemory } from "./trigger";

export const ARM_DELAY_MS = 220;
export const PREFETCH_EVERY_MS = 400;
export const PREFETCH_PREDICT = 280;
export const FINAL_PREDICT = 220;
export const POLISH_WAIT_MS = 4800;
export const REPORT_CONTEXT_CHARS = 500;

export const DICTATION_SETTINGS_EVENT = "fenlow-dictation-settings";

/** What dictation needs besides the core: the recognizer functions and the microphone constraints. */
export interface DictationKit extends SpeechKit {
  micConstraints(deviceId: string): MediaTrackConstraints;
}

export interface HotkeyInputs {
  /** The live capture records: the microphone is Go live's. */
  blocked: boolean;
  suspendWake: () => void | Promise<void>;
  resumeWake: () => void | Promise<void>;
}

interface Arming {
  id: number;
  cancelled: boolean;
  done: Promise<{ ear: DictationEar | null; failure: string }>;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const TIMED_OUT = Symbol("timed out");

export class DictationHotkey {
  inputs: HotkeyInputs = { blocked: false, suspendWake: () => {}, resumeWake: () => {} };
  private settings: DictationSettings | null = null;
  /** Bumped at every setup and teardown: work of an older one ends. */
  private generation = 0;
  private active = false;
  private registered: string | null = null;
  private queue: Promise<void> = Promise.resolve();
  private releases: Promise<void> = Promise.resolve();
  private mem: TriggerMemory = freshTriggerMemory();
  private simulatedRelease: ReturnType<typeof setTimeout> | null = null;
  private armSeq = 0;
  private arming: Arming | null = null;
  private ear: DictationEar | null = null;
  /** A press began listening that no release has taken yet. */
  private pressOpen = false;
  private prefetchTimer: ReturnType<typeof setInterval> | null = null;
  private prefetch: { text: string; answer: Promise<PolishAnswer | null> } | null = null;
  private armAt = 0;
  private armFailure = "";

  constructor(
    private readonly kit: DictationKit,
    private readonly shortcuts: GlobalShortcutApi = shellGlobalShortcut,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Takes new settings; the machinery is set up again only when what it is made of changed. */
  apply(settings: DictationSettings): void {
    const before = this.settings;
    this.settings = settings;
    const wanted = settings.enabled && settings.shortcut !== "" && isDesktopShell();
    const same =
      before !== null &&
      before.enabled === settings.enabled &&
      before.shortcut === settings.shortcut &&
      before.triggerMode === settings.triggerMode;
    if (same && this.active === wanted) return;
    if (this.active) this.teardown();
    if (wanted) this.setup();
  }

  private enqueue(job: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(job, job).catch(() => {});
    return this.queue;
  }

  private setup(): void {
    this.active = true;
    const gen = ++this.generation;
    const shortcut = this.settings!.shortcut;
    this.mem = freshTriggerMemory();
    void this.enqueue(async () => {
      if (gen !== this.generation) return;
      let ok = false;
      try {
        if (await this.shortcuts.isRegistered(shortcut)) await this.shortcuts.unregister([shortcut]);
        await this.shortcuts.register([shortcut], (event) => {
          if (gen !== this.generation) return;
          setTimeout(() => this.trigger(event.state), 0);
        });
        ok = true;
      } catch {
        ok = false;
      }
      if (gen !== this.generation) {
        if (ok) await this.shortcuts.unregister([shortcut]).catch(() => {});
        return;
      }
      if (ok) this.registered = shortcut;
      else this.show("shortcut-taken", { shortcut });
    });
  }

  /** Ends the machinery: what is being heard is dropped, the field mark and the HUD go. */
  teardown(): void {
    if (!this.active) return;
    this.active = false;
    this.generation++;
    this.cancelSimulatedRelease();
    if (this.arming) this.arming.cancelled = true;
    this.arming = null;
    this.stopPrefetch();
    this.prefetch = null;
    this.ear?.stop();
    this.ear = null;
    this.pressOpen = false;
    void Promise.resolve(this.inputs.resumeWake()).catch(() => {});
    void dropDictationField();
    void setDictationHud(false);
    const shortcut = this.registered;
    this.registered = null;
    if (shortcut !== null) void this.enqueue(() => this.shortcuts.unregister([shortcut]).catch(() => {}));
  }

  private cancelSimulatedRelease(): void {
    if (this.simulatedRelease !== null) clearTimeout(this.simulatedRelease);
    this.simulatedRelease = null;
  }

  private trigger(state: string): void {
    if (!this.active || !this.settings) return;
    const step = triggerStep(this.settings.triggerMode || "hold", state, this.mem, this.now());
    this.mem = step.mem;
    if (!this.mem.waitRelease) this.cancelSimulatedRelease();
    if (step.releaseInMs !== undefined) {
      this.cancelSimulatedRelease();
      this.simulatedRelease = setTimeout(() => {
        this.simulatedRelease = null;
        this.trigger("Released");
      }, step.releaseInMs);
    }
    if (step.arm === true) this.arm();
    else if (step.arm === false) this.release();
  }

  private signsOn(): boolean {
    return this.settings?.hudMark !== "off";
  }

  private arm(): void {
    if (this.inputs.blocked) {
      this.show("blocked-live");
      return;
    }
    if (!this.kit.speechRecognizerClass()) {
      this.show("speech-api-missing");
      return;
    }
    this.pressOpen = true;
    this.armAt = this.now();
    this.armFailure = "";
    void holdDictationField();
    const arming: Arming = { id: ++this.armSeq, cancelled: false, done: Promise.resolve({ ear: null, failure: "" }) };
    arming.done = this.runArming(arming);
    this.arming = arming;
    const gen = this.generation;
    void arming.done.then(({ ear, failure }) => {
      if (gen !== this.generation || this.arming !== arming) {
        ear?.stop();
        return;
      }
      this.arming = null;
      this.armFailure = failure;
      if (!ear) {
        this.pressOpen = false;
        this.show("speech-never-started", { earStarted: false });
        void Promise.resolve(this.inputs.resumeWake()).catch(() => {});
        void dropDictationField();
        void setDictationHud(false);
        return;
      }
      this.ear = ear;
      if (this.signsOn()) {
        const pin = fieldPin();
        if (pin) void setDictationPin(pin.x, pin.y, pin.h);
        void setDictationHud(true, "listen");
      }
      this.startPrefetch();
    });
  }

  private async runArming(arming: Arming): Promise<{ ear: DictationEar | null; failure: string }> {
    const cancelled = { ear: null, failure: "arm-cancelled" };
    try {
      await this.inputs.suspendWake();
    } catch {
      // the standby listener may already be gone
    }
    await sleep(ARM_DELAY_MS);
    if (arming.cancelled) return cancelled;
    try {
      const mic = await getMicInputSettings();
      const stream = await navigator.mediaDevices.getUserMedia({ audio: this.kit.micConstraints(mic.dictationDeviceId) });
      stream.getTracks().forEach((t) => t.stop());
    } catch {
      // the recognizer opens the microphone itself; this only wakes the chosen one
    }
    if (arming.cancelled) return cancelled;
    const ear = new DictationEar(this.kit, this.now);
    if (!ear.start()) {
      const failure = ear.lastError || "start-failed";
      ear.stop();
      return { ear: null, failure };
    }
    if (arming.cancelled) {
      ear.stop();
      return cancelled;
    }
    return { ear, failure: "" };
  }

  private startPrefetch(): void {
    this.stopPrefetch();
    this.prefetchTimer = setInterval(() => {
      const ear = this.ear;
      if (!ear || !ear.silenceReady(this.now())) return;
      const text = ear.heardSoFar();
      if (text === "" || text === this.prefetch?.text) return;
      this.prefetch = { text, answer: polishDictationText(text, PREFETCH_PREDICT).catch(() => null) };
    }, PREFETCH_EVERY_MS);
  }

  private stopPrefetch(): void {
    if (this.prefetchTimer !== null) clearInterval(this.prefetchTimer);
    this.prefetchTimer = null;
  }

  private release(): void {
    this.releases = this.releases.then(() => this.runRelease()).catch(() => {});
  }

  private async runRelease(): Promise<void> {
    // A press that never began listening (refused while live, or without speech) has nothing to finish.
    if (!this.pressOpen) return;
    this.pressOpen = false;
    this.stopPrefetch();
    const prefetch = this.prefetch;
    this.prefetch = null;
    const arming = this.arming;
    this.arming = null;
    const ear = this.ear;
    this.ear = null;
    let heard = "";
    let snap: EarSnapshot | undefined;
    try {
      if (!ear && arming) this.armFailure = (await arming.done).failure;
      heard = ear ? (await ear.finish()).trim() : "";
      snap = ear?.snapshot();
      void Promise.resolve(this.inputs.resumeWake()).catch(() => {});
      if (heard === "") {
        const diag: DictationDiagnostics = { earStarted: ear !== null, snap, heardAfterFinish: heard };
        this.show(micDenied(snap) ? "mic-denied" : "no-words", diag);
        const report = earFailureReport(ear !== null, snap);
        if (report) {
          const context = JSON.stringify(this.diagnostics("no-words", diag)).slice(0, REPORT_CONTEXT_CHARS);
          void reportClientError("dictation", report, { context });
        }
        void dropDictationField();
        void setDictationHud(false);
        return;
      }
      const writing = this.signsOn();
      if (writing) void setDictationHud(true, "write");
      const asked: Promise<PolishAnswer | null> =
        prefetch && prefetch.text === heard
          ? prefetch.answer
          : polishDictationText(heard, FINAL_PREDICT).catch(() => null);
      let timer: ReturnType<typeof setTimeout> | undefined;
      const answer = await Promise.race([
        asked,
        new Promise<typeof TIMED_OUT>((r) => (timer = setTimeout(() => r(TIMED_OUT), POLISH_WAIT_MS))),
      ]);
      clearTimeout(timer);
      const usable = answer !== TIMED_OUT && !polishUnusable(answer);
      const text = usable ? finalDictationText(heard, String((answer as PolishAnswer).text)) : finalDictationText(heard, "");
      if (writing) await setDictationHud(false);
      await typeDictationText(text, false, heard);
    } catch (e) {
      void Promise.resolve(this.inputs.resumeWake()).catch(() => {});
      void dropDictationField();
      void setDictationHud(false);
      const error = errorText(e);
      this.show("type-failed", { error, snap, heardAfterFinish: heard });
      void reportClientError("dictation", error, { context: "revise" });
    }
  }

  private diagnostics(kind: DictationErrorKind, extra: DictationDiagnostics): DictationDiagnostics {
    return {
      kind,
      triggerMode: this.settings?.triggerMode,
      shortcut: this.settings?.shortcut,
      blocked: this.inputs.blocked,
      inShell: isDesktopShell(),
      armWaitMs: this.armAt ? this.now() - this.armAt : undefined,
      armFailure: this.armFailure,
      prefetchSnap: this.prefetch?.text,
      ...extra,
    };
  }

  private show(
    kind: DictationErrorKind,
    info: DictationDiagnostics & { error?: string; shortcut?: string } = {},
  ): void {
    const text = errorKindText(kind, { snap: info.snap, error: info.error, shortcut: info.shortcut });
    const detail = devToastsOn() ? diagnosticLines(this.diagnostics(kind, info)).join("\n") : undefined;
    notify("mic", text, "error", { detail });
  }
}

/**
 * Mounts dictation once (the root view does): reads the settings, follows every save of the settings
 * panel, and tears the machinery down at unmount.
 */
export function useDictationHotkey(inputs: HotkeyInputs, kit: DictationKit | null): void {
  const hotkey = useRef<DictationHotkey | null>(null);
  if (kit && !hotkey.current) hotkey.current = new DictationHotkey(kit);
  if (hotkey.current) hotkey.current.inputs = inputs;

  useEffect(() => {
    const h = hotkey.current;
    if (!h) return;
    let alive = true;
    void getDictationSettings().then((s) => {
      if (alive) h.apply(s);
    });
    const onSaved = (e: Event) => {
      const detail = (e as CustomEvent<DictationSettings>).detail;
      if (detail && typeof detail === "object") h.apply(detail);
    };
    window.addEventListener(DICTATION_SETTINGS_EVENT, onSaved);
    return () => {
      alive = false;
      window.removeEventListener(DICTATION_SETTINGS_EVENT, onSaved);
      h.teardown();
    };
  }, []);
}
