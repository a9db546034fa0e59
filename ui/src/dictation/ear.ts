// The dictation ear: listens while the dictation shortcut is held and gathers what it hears into a
// thought buffer. It starts with cloud recognition (better for free speech) and moves to on-device
// recognition when the cloud is unreachable or silent, remembering for the next dictation that the
// cloud was found offline. The window's own recognizer (`vordaLocal`) is one local engine whatever the
// mode asks: there the ear never moves.

import type { RecognizerConstructor, RecognizerEvents, SpeechResultLike } from "../live/recognition";
import { addHeard, bufferText, emptyBuffer, type ThoughtBuffer } from "./mending";
import type { EarSnapshot } from "./messages";

export const SILENCE_READY_MS = 1800;
export const SILENCE_MOVE_MS = 6000;
export const RESTART_MS = 32;
export const NETWORK_WAIT_MS = 700;
export const NETWORK_POLL_MS = 40;
export const END_WAIT_MS = 1200;

export type EarMode = "cloud" | "local";

/** What the ear uses of a speech recognizer (the page's SpeechRecognition interface). */
export type EarRecognizer = RecognizerEvents;
export type EarResult = SpeechResultLike;
export type EarRecognizerClass = RecognizerConstructor<EarRecognizer>;

/** The page's shared recognizer functions the ear is built on. */
export interface SpeechKit {
  speechRecognizerClass(): EarRecognizerClass | null;
  configureRecognizer(r: EarRecognizer, mode: EarMode): void;
  installSpeechPack(ctor: EarRecognizerClass): void;
  pickAlternative(result: EarResult): string;
  discardRecognizer(r: EarRecognizer | null): void;
}

const isPackError = (code: string) => code === "language-not-supported" || code === "service-not-allowed";

// Set when cloud recognition reported "network" after the ear stopped wanting to listen; read and
// cleared by the next dictation's start.
let cloudFoundOffline = false;

/** For tests: forget what earlier dictations found. */
export function resetEarMemory(): void {
  cloudFoundOffline = false;
}

export class DictationEar {
  private rec: EarRecognizer | null = null;
  private buffer: ThoughtBuffer = emptyBuffer();
  private wanted = false;
  mode: EarMode = "cloud";
  hopped = false;
  private hopArmed = false;
  private restartTimer: ReturnType<typeof setTimeout> | null = null;
  private hopTimer: ReturnType<typeof setTimeout> | null = null;
  private finishers: Array<() => void> = [];
  lastError = "";
  errors: string[] = [];

  constructor(
    private readonly kit: SpeechKit,
    private readonly now: () => number = () => Date.now(),
  ) {}

  private seen(...codes: string[]): boolean {
    return codes.some((c) => this.errors.includes(c));
  }

  /** The window's own recognizer is one engine: no moves between modes. */
  private fixedEngine(): boolean {
    return this.kit.speechRecognizerClass()?.vordaLocal === true;
  }

  private heardAnything(): boolean {
    return bufferText(this.buffer) !== "";
  }

  start(): boolean {
    const fresh = !this.wanted && !this.rec;
    this.wanted = true;
    if (fresh) {
      const offline = cloudFoundOffline;
      cloudFoundOffline = false;
      this.mode = offline || this.fixedEngine() ? "local" : "cloud";
      this.hopped = false;
      this.hopArmed = false;
    }
    const ok = this.ensure();
    if (ok && !this.hopped && this.mode === "cloud" && !this.hopArmed) this.armSilenceMove();
    return ok;
  }

  private armSilenceMove(): void {
    this.hopArmed = true;
    this.hopTimer = setTimeout(() => {
      this.hopTimer = null;
      if (!this.wanted || this.hopped) return;
      if (this.heardAnything() || this.seen("language-not-supported", "service-not-allowed")) return;
      this.hopEngine("local");
    }, SILENCE_MOVE_MS);
  }

  private clearTimers(): void {
    if (this.restartTimer !== null) clearTimeout(this.restartTimer);
    if (this.hopTimer !== null) clearTimeout(this.hopTimer);
    this.restartTimer = null;
    this.hopTimer = null;
  }

  private releaseFinishers(): void {
    const waiting = this.finishers;
    this.finishers = [];
    for (const f of waiting) f();
  }

  private hopEngine(target: EarMode): void {
    if (!this.wanted || this.mode === target || this.fixedEngine()) return;
    if (target === "local" && this.seen("language-not-supported", "service-not-allowed")) return;
    this.hopped = true;
    this.mode = target;
    this.clearTimers();
    const old = this.rec;
    this.rec = null;
    this.kit.discardRecognizer(old);
    this.releaseFinishers();
    this.restartTimer = setTimeout(() => {
      this.restartTimer = null;
      if (this.wanted && !this.rec) this.ensure();
    }, RESTART_MS);
  }

  private ensure(): boolean {
    if (!this.wanted || this.rec) return this.wanted;
    this.lastError = "";
    const ctor = this.kit.speechRecognizerClass();
    if (!ctor) {
      this.wanted = false;
      this.lastError = "unavailable";
      return false;
    }
    let r: EarRecognizer | null = null;
    try {
      if (this.mode === "local") this.kit.installSpeechPack(ctor);
      r = new ctor();
      this.kit.configureRecognizer(r, this.mode);
      this.attach(r);
      this.rec = r;
      r.start();
      return true;
    } catch {
      if (r) {
        if (this.rec === r) this.rec = null;
        this.kit.discardRecognizer(r);
      }
      this.lastError = "start-failed";
      this.errors.push("start-failed");
      if (this.mode === "local") {
        if (!this.seen("network", "service-not-allowed")) this.hopEngine("cloud");
        return this.wanted;
      }
      this.wanted = false;
      return false;
    }
  }

  private attach(r: EarRecognizer): void {
    r.onresult = (e) => {
      const now = this.now();
      for (let i = e.resultIndex; i < e.results.length; i++) {
        const result = e.results[i];
        this.buffer = addHeard(this.buffer, this.kit.pickAlternative(result), result.isFinal, now);
      }
      if (this.heardAnything() && this.hopTimer !== null) {
        clearTimeout(this.hopTimer);
        this.hopTimer = null;
      }
    };
    r.onerror = (e) => {
      const code = String(e?.error ?? "").trim();
      if (code === "aborted") return;
      const networkBefore = this.seen("network", "service-not-allowed");
      this.lastError = code;
      this.errors.push(code);
      if (this.mode === "cloud" && !this.hopped && ["service-not-allowed", "network", "audio-capture"].includes(code)) {
        if (!this.wanted) {
          if (code === "network") cloudFoundOffline = true;
          return;
        }
        this.hopEngine("local");
        return;
      }
      if (this.mode === "local" && code !== "not-allowed" && code !== "no-speech") {
        if (isPackError(code) && networkBefore) return;
        this.hopEngine("cloud");
      }
    };
    r.onend = () => {
      if (r !== this.rec) return;
      this.rec = null;
      this.releaseFinishers();
      if (!this.wanted || this.stuck()) return;
      this.restartTimer = setTimeout(() => {
        this.restartTimer = null;
        this.ensure();
      }, RESTART_MS);
    };
  }

  private stuck(): boolean {
    if (this.mode === "local") return this.seen("language-not-supported", "service-not-allowed");
    return this.hopped && this.seen("network", "service-not-allowed");
  }

  private takeText(): string {
    const text = bufferText(this.buffer);
    this.buffer = emptyBuffer();
    return text.trim();
  }

  /** Stops at once; what was heard is answered (and dropped from the ear). */
  stop(): string {
    this.wanted = false;
    this.clearTimers();
    const r = this.rec;
    this.rec = null;
    this.kit.discardRecognizer(r);
    this.releaseFinishers();
    return this.takeText();
  }

  /** Lets the recognizer deliver its last results, then answers everything heard. */
  async finish(): Promise<string> {
    if (this.seen("network") && this.hopped && !this.heardAnything() && (this.rec || this.restartTimer !== null)) {
      const until = this.now() + NETWORK_WAIT_MS;
      while (this.now() < until && !this.heardAnything() && (this.rec || this.restartTimer !== null)) {
        await new Promise((r) => setTimeout(r, NETWORK_POLL_MS));
      }
    }
    this.wanted = false;
    this.clearTimers();
    const r = this.rec;
    if (r) {
      const ended = new Promise<void>((resolve) => this.finishers.push(resolve));
      const drop = () => {
        if (this.rec !== r) return;
        this.rec = null;
        this.kit.discardRecognizer(r);
        this.releaseFinishers();
      };
      try {
        r.stop();
      } catch {
        drop();
      }
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([ended, new Promise<void>((resolve) => (timer = setTimeout(resolve, END_WAIT_MS)))]);
      clearTimeout(timer);
      drop();
    }
    return this.takeText();
  }

  heardSoFar(): string {
    return bufferText(this.buffer).trim();
  }

  silenceReady(now: number): boolean {
    const at = this.buffer.lastHeardAt;
    return bufferText(this.buffer) !== "" && at !== undefined && now - at >= SILENCE_READY_MS;
  }

  snapshot(): EarSnapshot {
    return {
      recognizing: this.rec !== null,
      wanted: this.wanted,
      lastError: this.lastError,
      errors: [...this.errors],
      heardSoFar: this.heardSoFar(),
      finalCount: this.buffer.finals.length,
      restChars: Array.from(this.buffer.rest).length,
      mode: this.mode,
      hopped: this.hopped,
    };
  }
}
