// A scripted speech recognizer for the page's tests: it speaks the standard interface's contract
// (start/stop/abort, result events with final and interim results, error codes, end), and the test
// says what it hears.

import { afterEach, beforeEach, vi } from "vitest";
import type { Recognizer, SpeechResultEventLike } from "./speech";

export interface ScriptedClass {
  new (): ScriptedRecognizer;
  vordaLocal?: boolean;
  made: ScriptedRecognizer[];
  /** Makes `start` throw while set. */
  failStart: boolean;
}

export class ScriptedRecognizer implements Recognizer {
  [key: string]: unknown;
  continuous = false;
  interimResults = false;
  lang = "";
  maxAlternatives = 1;
  processLocally = false;
  onresult: Recognizer["onresult"] = null;
  onerror: Recognizer["onerror"] = null;
  onend: Recognizer["onend"] = null;
  running = false;
  aborted = false;

  constructor(private readonly owner: ScriptedClass) {}

  start(): void {
    if (this.owner.failStart) throw new Error("InvalidStateError");
    this.running = true;
  }
  stop(): void {
    this.running = false;
  }
  abort(): void {
    this.running = false;
    this.aborted = true;
  }

  /** Results: each [alternatives, isFinal]; `from` is the first changed index. */
  hear(results: Array<[string[], boolean]>, from = 0): void {
    const list = results.map(([alts, isFinal]) => Object.assign(alts.map((transcript) => ({ transcript })), { isFinal }));
    const event: SpeechResultEventLike = { resultIndex: from, results: list };
    this.onresult?.(event);
  }
  fail(code: string): void {
    this.onerror?.({ error: code });
  }
  end(): void {
    this.running = false;
    this.onend?.();
  }
}

/** Installs a scripted constructor as window.SpeechRecognition (and the prefixed name). */
export function installScriptedSpeech(options: { vordaLocal?: boolean } = {}): ScriptedClass {
  const made: ScriptedRecognizer[] = [];
  const cls = function (this: unknown) {
    const r = new ScriptedRecognizer(cls as unknown as ScriptedClass);
    made.push(r);
    return r;
  } as unknown as ScriptedClass;
  cls.made = made;
  cls.failStart = false;
  if (options.vordaLocal) cls.vordaLocal = true;
  const w = window as unknown as Record<string, unknown>;
  w.SpeechRecognition = cls;
  w.webkitSpeechRecognition = cls;
  return cls;
}

export function removeSpeech(): void {
  const w = window as unknown as Record<string, unknown>;
  delete w.SpeechRecognition;
  delete w.webkitSpeechRecognition;
}

/**
 * For each test of the calling block: fake timers and a fresh scripted recognizer, handed to `use`
 * before the test; both removed after it.
 */
export function useScriptedSpeech(use: (cls: ScriptedClass) => void): void {
  beforeEach(() => {
    vi.useFakeTimers();
    use(installScriptedSpeech());
  });
  afterEach(() => {
    vi.useRealTimers();
    removeSpeech();
  });
}
