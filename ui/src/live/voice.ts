// Voice activation: the standby listener that hears wake phrases and spoken lookback commands while
// nothing is recorded, the normalization of spoken text, and the spoken durations of lookback.
//
// "vorta" is how the recognizer writes the product word vorda ("vortah" is a second written form);
// "fenlow" is a second spoken name of the product.

import {
  END_RESTART_MS,
  HOP_RESTART_MS,
  RecognizerUser,
  SPEECH_LANG,
  isQuietSpeechError,
  pickAlternative,
  speechRecognizerClass,
  type RecognizerUserOptions,
  type SpeechErrorEventLike,
  type SpeechResultEventLike,
} from "./speech";

export const WAKE_PHRASES = ["vorta fenlow this", "vorta this", "start vorta", "fenlow this", "start fenlow"] as const;
export const LOOKBACK_OPENERS = ["fenlow the last", "fenlow last"];
export const ASK_PHRASE = "fenlow that";
export const CANCEL_PHRASES = ["never mind", "nevermind", "cancel", "forget it", "stop"];
export const LOOKBACK_LIMIT_SECS = 3600;
export const LOOKBACK_PICKS = [300, 900, 1800, 3600];
export const COMMAND_COOLDOWN_MS = 3500;

export type LookbackCommand = { kind: "duration"; secs: number } | { kind: "ask" };

const UNITS: Record<string, number> = {
  hour: 3600,
  hours: 3600,
  hr: 3600,
  hrs: 3600,
  minute: 60,
  minutes: 60,
  min: 60,
  mins: 60,
  second: 1,
  seconds: 1,
  sec: 1,
  secs: 1,
};

const NUMBER_WORDS: Record<string, number> = {
  zero: 0,
  oh: 0,
  one: 1,
  two: 2,
  three: 3,
  four: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  eleven: 11,
  twelve: 12,
  thirteen: 13,
  fourteen: 14,
  fifteen: 15,
  sixteen: 16,
  seventeen: 17,
  eighteen: 18,
  nineteen: 19,
  twenty: 20,
  thirty: 30,
  forty: 40,
  fourty: 40,
  fifty: 50,
  sixty: 60,
  seventy: 70,
  eighty: 80,
  ninety: 90,
};

export function plainWords(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .replace(/\s+/gu, " ")
    .trim();
}

function unifyProductWord(plain: string): string {
  return plain.replace(/(^| )vortah(?= |$)/g, "$1vorta").replace(/(^| )vorda(?= |$)/g, "$1vorta");
}

export function normalizeSpoken(text: string): string {
  return unifyProductWord(plainWords(text));
}

function hasWords(normalized: string, phrase: string): boolean {
  return ` ${normalized} `.includes(` ${phrase} `);
}

// A spoken decimal ("1.5 minutes") is kept whole before punctuation turns into spaces; this mark
// cannot come out of `plainWords` otherwise, since it joins digits to letters inside one word.
const DECIMAL_MARK = "dpt";
const DECIMAL_WORD = new RegExp(`^(\\d+)${DECIMAL_MARK}(\\d+)$`);

function durationWords(text: string): string[] {
  const marked = String(text ?? "").replace(/(\d+)\.(\d+)/g, `$1${DECIMAL_MARK}$2`);
  const t = normalizeSpoken(marked);
  return t === "" ? [] : t.split(" ");
}

function numberAt(words: string[], i: number): { value: number; next: number } | null {
  const w = words[i];
  if (w === undefined) return null;
  if (/^\d+$/.test(w)) return { value: Number(w), next: i + 1 };
  const dec = DECIMAL_WORD.exec(w);
  if (dec) return { value: Number(`${dec[1]}.${dec[2]}`), next: i + 1 };
  if (!(w in NUMBER_WORDS)) return null;
  const value = NUMBER_WORDS[w];
  const after = words[i + 1];
  if (value >= 20 && value % 10 === 0 && after !== undefined && after in NUMBER_WORDS && NUMBER_WORDS[after] < 10) {
    return { value: value + NUMBER_WORDS[after], next: i + 2 };
  }
  return { value, next: i + 1 };
}

const unitOf = (w: string | undefined) => (w !== undefined && w in UNITS ? UNITS[w] : undefined);

export function parseSpokenDuration(text: string): number | null {
  const words = durationWords(text);
  if (words.length === 0) return null;
  let found: number | null = null;
  let i = 0;
  while (i < words.length) {
    const w = words[i];
    if (w === "half") {
      const a = words[i + 1];
      const u1 = unitOf(a);
      const u2 = unitOf(words[i + 2]);
      if (a === "an" && u2 === 3600) {
        found = 1800;
        i += 3;
      } else if (a === "a" && u2 === 60) {
        found = 30;
        i += 3;
      } else if (u1 === 3600) {
        found = 1800;
        i += 2;
      } else if (u1 === 60) {
        found = 30;
        i += 2;
      } else {
        i += 1;
      }
      continue;
    }
    if ((w === "a" || w === "an") && unitOf(words[i + 1]) !== undefined) {
      found = unitOf(words[i + 1])!;
      i += 2;
      continue;
    }
    const n = numberAt(words, i);
    if (n) {
      const u = unitOf(words[n.next]);
      if (u !== undefined) {
        found = n.value * u;
        i = n.next + 1;
        continue;
      }
    }
    i += 1;
  }
  if (found === null && hasWords(words.join(" "), "last hour")) found = 3600;
  if (found === null || !Number.isFinite(found)) return null;
  return Math.min(LOOKBACK_LIMIT_SECS, Math.max(1, Math.round(found)));
}

export function parseLookbackCommand(text: string): LookbackCommand | null {
  const t = normalizeSpoken(text);
  if (!hasWords(t, "fenlow")) return null;
  const d = parseSpokenDuration(text);
  const opener = LOOKBACK_OPENERS.some((o) => hasWords(t, o));
  if (opener || (hasWords(t, "last") && d !== null)) {
    if (d !== null) return { kind: "duration", secs: d };
    if (opener) return { kind: "ask" };
  }
  if (hasWords(t, ASK_PHRASE)) return d !== null ? { kind: "duration", secs: d } : { kind: "ask" };
  return null;
}

export function isCancelPhrase(text: string): boolean {
  return CANCEL_PHRASES.includes(normalizeSpoken(text));
}

export function matchWakePhrase(text: string): string | null {
  if (parseLookbackCommand(text)?.kind === "duration") return null;
  const t = normalizeSpoken(text);
  return WAKE_PHRASES.find((p) => hasWords(t, p)) ?? null;
}

export function formatLookback(seconds: number): string {
  if (seconds >= 3600) return "1 hr";
  if (seconds >= 60) return `${Math.round(seconds / 60)} min`;
  return `${Math.max(1, Math.round(seconds))} sec`;
}

export function speakHowFarBack(): void {
  try {
    const synth = typeof window !== "undefined" ? window.speechSynthesis : undefined;
    if (!synth || typeof SpeechSynthesisUtterance === "undefined") return;
    synth.cancel();
    const u = new SpeechSynthesisUtterance("How far back?");
    u.lang = SPEECH_LANG;
    u.rate = 1;
    synth.speak(u);
  } catch {
    // speech output is a nicety
  }
}

export function cancelSpeech(): void {
  try {
    window.speechSynthesis?.cancel();
  } catch {
    // ignored
  }
}

export interface VoiceOptions extends RecognizerUserOptions {
  onLookback?: (command: LookbackCommand) => void;
  onHeard?: (text: string) => void;
}

/** The standby listener: wake phrases, lookback commands and everything else heard. */
export class VoiceActivation extends RecognizerUser {
  private lastFireAt = 0;
  private readonly now: () => number;

  constructor(
    private readonly onActivate: (phrase: string) => void,
    private readonly onUnavailable: () => void,
    private readonly options: VoiceOptions = {},
  ) {
    super(options.now);
    this.now = options.now ?? (() => Date.now());
  }

  start(): void {
    this.wanted = true;
    if (this.slot.current || this.starting) return;
    this.launch();
  }

  stop(): void {
    this.wanted = false;
    if (this.restartTimer) clearTimeout(this.restartTimer);
    this.restartTimer = null;
    this.slot.drop();
    this.runs.reset();
  }

  isRunning(): boolean {
    return this.wanted && this.slot.current !== null;
  }

  private later(ms: number): void {
    if (this.restartTimer) clearTimeout(this.restartTimer);
    this.restartTimer = setTimeout(() => {
      this.restartTimer = null;
      if (this.wanted && !this.slot.current && !this.starting) this.launch();
    }, ms);
  }

  private launch(): void {
    const ctor = speechRecognizerClass();
    if (!ctor) {
      this.unavailable();
      return;
    }
    this.starting = true;
    try {
      this.slot.start(ctor, this.mode, this.handlers);
      this.runs.started();
    } catch {
      if (this.mode === "local") {
        this.mode = "cloud";
        this.later(HOP_RESTART_MS);
      } else {
        this.unavailable();
      }
    } finally {
      this.starting = false;
    }
  }

  private cooling(): boolean {
    return this.lastFireAt !== 0 && this.now() - this.lastFireAt < COMMAND_COOLDOWN_MS;
  }

  protected onResult(e: SpeechResultEventLike): void {
    this.runs.heard();
    for (let i = e.resultIndex; i < e.results.length; i++) {
      const result = e.results[i];
      const text = pickAlternative(result);
      if (text.trim() === "") continue;
      const command = parseLookbackCommand(text);
      if (command?.kind === "duration") {
        if (this.cooling()) continue;
        this.lastFireAt = this.now();
        this.options.onLookback?.(command);
        return;
      }
      if (!result.isFinal) continue;
      if (command?.kind === "ask") {
        if (this.cooling()) continue;
        this.lastFireAt = this.now();
        this.options.onLookback?.(command);
        return;
      }
      const phrase = matchWakePhrase(text);
      if (phrase) {
        if (this.cooling()) continue;
        this.lastFireAt = this.now();
        this.onActivate(phrase);
        return;
      }
      this.options.onHeard?.(text);
    }
  }

  protected onError(e: SpeechErrorEventLike): void {
    const code = String(e?.error ?? "");
    if (this.runs.error(code)) {
      this.unavailable();
      return;
    }
    if (isQuietSpeechError(code)) return;
    if (this.mode === "local" && code !== "not-allowed") {
      this.mode = "cloud";
      this.slot.drop();
      this.later(HOP_RESTART_MS);
      return;
    }
    if (code === "not-allowed" || (this.mode === "cloud" && code === "service-not-allowed")) this.unavailable();
  }

  protected onEnd(): void {
    this.slot.current = null;
    if (!this.wanted) return;
    if (this.runs.ended()) {
      this.unavailable();
      return;
    }
    this.later(END_RESTART_MS);
  }

  private unavailable(): void {
    const wasWanted = this.wanted;
    this.stop();
    if (wasWanted) this.onUnavailable();
  }
}
