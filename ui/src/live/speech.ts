// The page's speech recognition: the recognizer functions shared by captions, the standby listener
// and the dictation ear, and the caption engine that runs beside the live recorder.
//
// The recognizer is the page's `SpeechRecognition` interface. In a browser it may recognize on the
// device ("local") or through an online service ("cloud"), so every user moves from local to cloud
// when local fails. In the desktop window the constructor is the window's own local recognizer
// (`vordaLocal` on the constructor): both modes are that one engine, and no move to cloud is announced.

import type {
  RecognizerConstructor,
  RecognizerEvents,
  SpeechErrorEventLike,
  SpeechResultEventLike,
  SpeechResultLike,
} from "./recognition";

export const SPEECH_LANG = "en-US";
export const ALTERNATIVES = 5;
export const HOP_RESTART_MS = 32;
export const END_RESTART_MS = 400;
export const ERROR_RESTART_MS = 600;
export const CAPTION_SILENCE_MS = 1600;
/**
 * A recognizer that keeps failing with nothing heard in between (errors other than "no-speech", or
 * ends right after its start) is taken as gone after this many failures in a row, instead of being
 * restarted for ever: its user stops and shows its one message.
 */
export const MAX_FAILED_RUNS = 5;
/** An end this soon after a start, with nothing heard, counts as a failed run. */
export const QUICK_END_MS = 1000;

export const MASK_CHARS = ["*", "•", "●", "○", "◦", "█", "■", "▪", "·"];

export type SpeechMode = "local" | "cloud";

export type {
  SpeechAlternativeLike,
  SpeechErrorEventLike,
  SpeechResultEventLike,
  SpeechResultLike,
} from "./recognition";

export interface Recognizer extends RecognizerEvents {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  maxAlternatives: number;
  [key: string]: unknown;
}

export interface RecognizerClass extends RecognizerConstructor<Recognizer> {
  install?: (options: { langs: string[]; processLocally: boolean }) => Promise<unknown>;
}

type SpeechWindow = Window & { SpeechRecognition?: unknown; webkitSpeechRecognition?: unknown };

export function speechRecognizerClass(): RecognizerClass | null {
  if (typeof window === "undefined") return null;
  const w = window as SpeechWindow;
  const ctor = w.SpeechRecognition ?? w.webkitSpeechRecognition;
  return typeof ctor === "function" ? (ctor as RecognizerClass) : null;
}

export function speechAvailable(): boolean {
  return speechRecognizerClass() !== null;
}

/** The window's own local recognizer: moves between "local" and "cloud" are not announced for it. */
export function isWindowRecognizer(ctor: RecognizerClass | null = speechRecognizerClass()): boolean {
  return ctor?.vordaLocal === true;
}

function trySet(r: Recognizer, key: string, value: unknown): void {
  try {
    if (key in r) r[key] = value;
  } catch {
    // the interface refuses this setting
  }
}

export function configureRecognizer(r: Recognizer, mode: SpeechMode): void {
  r.continuous = true;
  r.interimResults = true;
  r.lang = SPEECH_LANG;
  r.maxAlternatives = ALTERNATIVES;
  trySet(r, "profanityFilter", false);
  trySet(r, "processLocally", mode === "local");
}

let packAsked = false;
export function installSpeechPack(ctor: RecognizerClass): void {
  if (packAsked || typeof ctor.install !== "function") return;
  packAsked = true;
  try {
    Promise.resolve(ctor.install({ langs: [SPEECH_LANG], processLocally: true })).catch(() => {});
  } catch {
    // ignored
  }
}

function masks(text: string): number {
  let n = 0;
  for (const ch of text) if (MASK_CHARS.includes(ch)) n++;
  return n;
}

export function pickAlternative(result: SpeechResultLike | null | undefined): string {
  if (!result || !result.length) return "";
  let best: string | null = null;
  let bestMasks = 0;
  for (let i = 0; i < result.length; i++) {
    const t = String(result[i]?.transcript ?? "");
    const m = masks(t);
    if (best === null || m < bestMasks || (m === bestMasks && [...t].length > [...best].length)) {
      best = t;
      bestMasks = m;
    }
  }
  return best ?? "";
}

export function discardRecognizer(r: Recognizer | null): void {
  if (!r) return;
  r.onresult = null;
  r.onerror = null;
  r.onend = null;
  try {
    r.abort();
  } catch {
    try {
      r.stop();
    } catch {
      // gone already
    }
  }
}

/** Where a recognizer's events go; each handler is told which recognizer fired. */
export interface RecognizerHandlers {
  onResult(r: Recognizer, e: SpeechResultEventLike): void;
  onError(r: Recognizer, e: SpeechErrorEventLike): void;
  onEnd(r: Recognizer): void;
}

/**
 * The one recognizer a user (the caption engine, the standby listener) runs at a time. Events of a
 * recognizer that is no longer `current` are stale: the handlers ignore them.
 */
export class RecognizerSlot {
  current: Recognizer | null = null;

  /**
   * Makes a recognizer of `ctor` for `mode`, wires its events to `handlers` and starts it. It is
   * current before its start, so events its start fires already count. When any step throws, the
   * slot is emptied and the error goes on to the caller.
   */
  start(ctor: RecognizerClass, mode: SpeechMode, handlers: RecognizerHandlers): void {
    try {
      installSpeechPack(ctor);
      const r = new ctor();
      configureRecognizer(r, mode);
      r.onresult = (e) => handlers.onResult(r, e);
      r.onerror = (e) => handlers.onError(r, e);
      r.onend = () => handlers.onEnd(r);
      this.current = r;
      r.start();
    } catch (e) {
      this.drop();
      throw e;
    }
  }

  /** Forgets the current recognizer and discards it. */
  drop(): void {
    const r = this.current;
    this.current = null;
    discardRecognizer(r);
  }
}

export const isQuietSpeechError = (code: string) => code === "aborted" || code === "no-speech";
export const localErrorHops = (mode: SpeechMode, code: string) =>
  mode === "local" && code !== "not-allowed" && !isQuietSpeechError(code);
export const isSpeechPackError = (code: string) => code === "language-not-supported" || code === "service-not-allowed";
export const cloudErrorHops = (mode: SpeechMode, code: string) =>
  mode === "cloud" && ["service-not-allowed", "network", "audio-capture", "no-speech"].includes(code);

/**
 * Counts failed recognizer runs in a row: an error other than "no-speech", or an end within
 * `QUICK_END_MS` of its start, with nothing heard since the last result. Shared by the caption engine
 * and the standby listener.
 */
export class FailedRuns {
  private count = 0;
  private startedAt = 0;
  private failedThisRun = false;

  constructor(private readonly now: () => number = () => Date.now()) {}

  started(): void {
    this.startedAt = this.now();
    this.failedThisRun = false;
  }

  heard(): void {
    this.count = 0;
  }

  /** Notes an error; answers true when the recognizer is to be taken as gone. */
  error(code: string): boolean {
    if (code === "no-speech" || this.failedThisRun) return false;
    this.failedThisRun = true;
    this.count += 1;
    return this.count >= MAX_FAILED_RUNS;
  }

  /** Notes an end; answers true when the recognizer is to be taken as gone. */
  ended(): boolean {
    if (!this.failedThisRun && this.now() - this.startedAt < QUICK_END_MS) {
      this.failedThisRun = true;
      this.count += 1;
    }
    return this.count >= MAX_FAILED_RUNS;
  }

  reset(): void {
    this.count = 0;
    this.failedThisRun = false;
  }
}

/** What every user of a recognizer may be given. */
export interface RecognizerUserOptions {
  /** The clock of the failed-run count. */
  now?: () => number;
}

/**
 * What the caption engine and the standby listener share: the one recognizer they run, whether it is
 * wanted, the mode, the restart timer and the failed-run count. Only the current recognizer's events
 * reach `onResult`, `onError` and `onEnd`; a stale one's are dropped.
 */
export abstract class RecognizerUser {
  protected readonly slot = new RecognizerSlot();
  protected wanted = false;
  protected starting = false;
  mode: SpeechMode = "local";
  protected restartTimer: ReturnType<typeof setTimeout> | null = null;
  protected readonly runs: FailedRuns;

  protected readonly handlers: RecognizerHandlers = {
    onResult: (r, e) => {
      if (r === this.slot.current) this.onResult(e);
    },
    onError: (r, e) => {
      if (r === this.slot.current) this.onError(e);
    },
    onEnd: (r) => {
      if (r === this.slot.current) this.onEnd();
    },
  };

  protected constructor(now?: () => number) {
    this.runs = new FailedRuns(now);
  }

  protected abstract onResult(e: SpeechResultEventLike): void;
  protected abstract onError(e: SpeechErrorEventLike): void;
  protected abstract onEnd(): void;
}

export interface CaptionOptions extends RecognizerUserOptions {
  onUnavailable?: () => void;
  onSpeechMode?: (mode: SpeechMode) => void;
}

export class CaptionEngine extends RecognizerUser {
  private heard = false;
  private watchdog: ReturnType<typeof setTimeout> | null = null;
  hopped = false;
  started = false;
  lastError = "";
  readonly errors: Array<{ mode: SpeechMode; error: string }> = [];

  constructor(
    private readonly onCaption: (text: string, final: boolean) => void,
    private readonly options: CaptionOptions = {},
  ) {
    super(options.now);
  }

  start(delayMs = 0): void {
    this.wanted = true;
    if (delayMs > 0) this.schedule(delayMs);
    else this.ensureStarted();
  }

  stop(): void {
    this.wanted = false;
    this.clearTimers();
    this.slot.drop();
  }

  get isRunning(): boolean {
    return this.wanted && this.slot.current !== null;
  }

  private clearTimers(): void {
    if (this.restartTimer) clearTimeout(this.restartTimer);
    if (this.watchdog) clearTimeout(this.watchdog);
    this.restartTimer = null;
    this.watchdog = null;
  }

  private schedule(ms: number): void {
    if (this.restartTimer) clearTimeout(this.restartTimer);
    this.restartTimer = setTimeout(() => {
      this.restartTimer = null;
      this.ensureStarted();
    }, ms);
  }

  private ensureStarted(): void {
    if (!this.wanted || this.starting || this.slot.current) return;
    const ctor = speechRecognizerClass();
    if (!ctor) {
      this.failHard();
      return;
    }
    this.starting = true;
    try {
      this.slot.start(ctor, this.mode, this.handlers);
      this.started = true;
      this.runs.started();
      this.armWatchdog();
    } catch {
      this.note("start-failed");
      if (this.mode === "local") {
        this.moveToCloud();
      } else {
        this.failHard();
      }
    } finally {
      this.starting = false;
    }
  }

  private armWatchdog(): void {
    if (this.heard || this.mode !== "local") return;
    if (this.watchdog) clearTimeout(this.watchdog);
    this.watchdog = setTimeout(() => {
      this.watchdog = null;
      if (this.wanted && this.mode === "local" && !this.heard) this.moveToCloud();
    }, CAPTION_SILENCE_MS);
  }

  private note(code: string): void {
    this.lastError = code;
    this.errors.push({ mode: this.mode, error: code });
  }

  protected onResult(e: SpeechResultEventLike): void {
    this.heard = true;
    this.runs.heard();
    if (this.watchdog) clearTimeout(this.watchdog);
    this.watchdog = null;
    let finals = "";
    let interims = "";
    for (let i = e.resultIndex; i < e.results.length; i++) {
      const result = e.results[i];
      const text = pickAlternative(result);
      if (result.isFinal) finals += text;
      else interims += text;
    }
    if (finals.trim() !== "") this.onCaption(finals.trim(), true);
    else if (interims.trim() !== "") this.onCaption(interims.trim(), false);
  }

  protected onError(e: SpeechErrorEventLike): void {
    const code = String(e?.error ?? "");
    this.note(code);
    if (this.runs.error(code)) {
      this.failHard();
      return;
    }
    if (isQuietSpeechError(code)) return;
    if (this.mode === "local" && code !== "not-allowed") {
      this.moveToCloud();
      return;
    }
    if (code === "not-allowed" || (this.mode === "cloud" && code === "service-not-allowed")) {
      this.failHard();
      return;
    }
    if (this.wanted) this.schedule(ERROR_RESTART_MS);
  }

  protected onEnd(): void {
    this.slot.current = null;
    if (!this.wanted) return;
    if (this.runs.ended()) {
      this.failHard();
      return;
    }
    if (!this.restartTimer) this.schedule(END_RESTART_MS);
  }

  private moveToCloud(): void {
    if (this.mode === "cloud") return;
    this.mode = "cloud";
    this.hopped = true;
    this.options.onSpeechMode?.("cloud");
    this.clearTimers();
    this.slot.drop();
    this.schedule(HOP_RESTART_MS);
  }

  private failHard(): void {
    const wasWanted = this.wanted;
    this.wanted = false;
    this.clearTimers();
    this.slot.drop();
    if (!this.lastError) this.note("unavailable");
    if (wasWanted) this.options.onUnavailable?.();
  }
}
