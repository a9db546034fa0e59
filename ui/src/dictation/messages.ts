// What dictation tells the user when it cannot type, the lines developers see under it, and the
// switch for those lines (dev toasts).

import { shortcutLabel } from "./shortcutText";

export type DictationErrorKind =
  | "blocked-live"
  | "speech-api-missing"
  | "speech-never-started"
  | "no-words"
  | "mic-denied"
  | "type-failed"
  | "shortcut-taken";

/** What the dictation ear knew when it was finished. */
export interface EarSnapshot {
  recognizing: boolean;
  wanted: boolean;
  lastError: string;
  errors: string[];
  heardSoFar: string;
  finalCount: number;
  restChars: number;
  mode: "cloud" | "local";
  hopped: boolean;
}

function seen(snap: EarSnapshot, code: string): boolean {
  return snap.errors.includes(code) || snap.lastError === code;
}

export function micDenied(snap: EarSnapshot | undefined): boolean {
  return snap !== undefined && seen(snap, "not-allowed");
}

/** The message for a dictation that heard nothing, from what the ear saw. */
export function noWordsText(snap: EarSnapshot | undefined): string {
  if (!snap) return "No speech heard.";
  if (micDenied(snap)) return "Mic denied.";
  const network = seen(snap, "network");
  const noPack = seen(snap, "language-not-supported");
  if (network && snap.hopped) {
    return noPack
      ? "Cloud speech was offline and the window's speech recognition has no on-device speech pack."
      : "Cloud speech was offline. On-device heard nothing.";
  }
  if (network) return "Cloud speech needs a network connection.";
  if (seen(snap, "service-not-allowed")) return "The window's speech recognition blocked cloud speech.";
  if (snap.mode === "local" && noPack) return "The window's speech recognition has no on-device speech pack.";
  return "No speech heard.";
}

/** The toast text of an error kind. `error` is the typing failure; `shortcut` the shortcut that is taken. */
export function errorKindText(
  kind: DictationErrorKind,
  info: { snap?: EarSnapshot; error?: string; shortcut?: string } = {},
): string {
  switch (kind) {
    case "blocked-live":
      return "Go live has the mic.";
    case "speech-api-missing":
      return "Live dictation needs the window's speech recognition.";
    case "speech-never-started":
      return "The window's speech recognition did not start.";
    case "no-words":
      return noWordsText(info.snap);
    case "mic-denied":
      return "Mic denied.";
    case "type-failed":
      return info.error ? `Couldn't type: ${info.error}` : "Couldn't type dictation.";
    case "shortcut-taken":
      return info.shortcut
        ? `${shortcutLabel(info.shortcut)} is taken. Record another under Dictation.`
        : "Dictation shortcut is taken.";
  }
}

const QUIET = new Set(["", "aborted", "no-speech"]);

/**
 * The report an ear that failed sends to the web service, or undefined when it did not fail (nothing
 * counts, or it is only the cloud being offline).
 */
export function earFailureReport(started: boolean, snap: EarSnapshot | undefined): string | undefined {
  if (!started || !snap) return undefined;
  const noted = [...snap.errors, snap.lastError].filter((c) => !QUIET.has(c));
  const plainOffline =
    !snap.hopped &&
    !snap.wanted &&
    !snap.recognizing &&
    snap.mode === "cloud" &&
    snap.heardSoFar === "" &&
    snap.finalCount === 0 &&
    snap.restChars === 0 &&
    noted.length > 0 &&
    noted.every((c) => c === "network");
  if (plainOffline) return undefined;
  const counts = (c: string) => !QUIET.has(c) && !(c === "language-not-supported" && snap.hopped);
  const code = snap.errors.find(counts) ?? (counts(snap.lastError) ? snap.lastError : undefined);
  if (code === undefined) return undefined;
  return `dictation ear failed: ${code || "speech-failed"}`;
}

/** What the diagnostic lines of an error may know. */
export interface DictationDiagnostics {
  kind?: DictationErrorKind;
  triggerMode?: string;
  shortcut?: string;
  blocked?: boolean;
  inShell?: boolean;
  armWaitMs?: number;
  armFailure?: string;
  earStarted?: boolean;
  snap?: EarSnapshot;
  heardAfterFinish?: string;
  prefetchSnap?: string;
}

const yesNo = (b: boolean) => (b ? "yes" : "no");

export function diagnosticLines(d: DictationDiagnostics): string[] {
  const lines: string[] = [];
  if (d.kind !== undefined) lines.push(`code: ${d.kind}`);
  if (d.triggerMode !== undefined) lines.push(`trigger: ${d.triggerMode}`);
  if (d.shortcut !== undefined) lines.push(`shortcut: ${d.shortcut}`);
  if (d.blocked !== undefined) lines.push(`go-live-blocked: ${yesNo(d.blocked)}`);
  if (d.inShell !== undefined) lines.push(`desktop-shell: ${yesNo(d.inShell)}`);
  if (d.armWaitMs !== undefined) lines.push(`arm-wait-ms: ${Math.round(d.armWaitMs)}`);
  if (d.armFailure !== undefined && d.armFailure !== "") lines.push(`arm: ${d.armFailure}`);
  if (d.earStarted !== undefined) lines.push(`ear-started: ${yesNo(d.earStarted)}`);
  const s = d.snap;
  if (s) {
    lines.push(`speech-mode: ${s.mode}${s.hopped ? " (hopped)" : ""}`);
    lines.push(`recognizing: ${yesNo(s.recognizing)}`);
    lines.push(`speech-errors: ${s.errors.length ? s.errors.join(", ") : "(none)"}`);
    if (s.lastError !== "") lines.push(`last-speech-error: ${s.lastError}`);
    lines.push(`buffer-finals: ${s.finalCount} rest-chars: ${s.restChars}`);
    lines.push(`heard-so-far: ${s.heardSoFar}`);
  }
  if (d.heardAfterFinish !== undefined) lines.push(`heard-after-finish: ${d.heardAfterFinish || "(empty)"}`);
  if (d.prefetchSnap !== undefined) lines.push(`prefetch-snap: ${d.prefetchSnap}`);
  return lines;
}

// ---- dev toasts --------------------------------------------------------------------------------

const DEV_KEY = "vorda.devMode";
const DEV_EVENT = "vorda-dev-mode";

export function devToastsOn(): boolean {
  try {
    return window.localStorage.getItem(DEV_KEY) === "1";
  } catch {
    return false;
  }
}

export function setDevToasts(on: boolean): void {
  try {
    if (on) window.localStorage.setItem(DEV_KEY, "1");
    else window.localStorage.removeItem(DEV_KEY);
  } catch {
    // local storage refused: the switch stays as it was
  }
  window.dispatchEvent(new CustomEvent(DEV_EVENT, { detail: on ? "1" : null }));
}

/** Calls back with the new state whenever dev toasts are switched; answers the function that stops listening. */
export function onDevToastsChange(callback: (on: boolean) => void): () => void {
  const listener = (e: Event) => callback((e as CustomEvent).detail === "1");
  window.addEventListener(DEV_EVENT, listener);
  return () => window.removeEventListener(DEV_EVENT, listener);
}
