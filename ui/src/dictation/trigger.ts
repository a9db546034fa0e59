// What a press or release of the dictation shortcut means, by trigger mode.
//
// "hold" listens while the shortcut is held; "toggle" starts on one press and finishes on the next;
// "double" (and any mode the page does not know) is push-to-talk for a press held 320 ms or more, keeps
// listening hands-free when a short tap is followed by a second press within 280 ms, and finishes a
// lone short tap 280 ms after its release.

export type TriggerMode = "hold" | "toggle" | "double";
export type ShortcutState = "Pressed" | "Released";

export const HOLD_THRESHOLD_MS = 320;
export const DOUBLE_TAP_WINDOW_MS = 280;

export interface TriggerMemory {
  down: boolean;
  pressedAt: number;
  latched: boolean;
  waitRelease: boolean;
}

export interface TriggerStep {
  mem: TriggerMemory;
  /** true: begin listening; false: finish; undefined: nothing. */
  arm?: boolean;
  /** A release to simulate after this many milliseconds. */
  releaseInMs?: number;
}

export function freshTriggerMemory(): TriggerMemory {
  return { down: false, pressedAt: 0, latched: false, waitRelease: false };
}

export function triggerStep(mode: string, state: string, memory: TriggerMemory, now: number): TriggerStep {
  const m = { ...memory };
  if (mode === "hold") {
    if (state === "Pressed" && !m.down) return { mem: { ...m, down: true }, arm: true };
    if (state === "Released" && m.down) return { mem: { ...m, down: false }, arm: false };
    return { mem: m };
  }
  if (mode === "toggle") {
    if (state !== "Pressed") return { mem: m };
    if (m.down) return { mem: { ...m, down: false }, arm: false };
    return { mem: { ...m, down: true }, arm: true };
  }
  if (state === "Pressed") {
    if (m.latched) return { mem: { ...m, down: false, latched: false, waitRelease: false }, arm: false };
    if (m.waitRelease) return { mem: { ...m, waitRelease: false, latched: true } };
    return { mem: { ...m, down: true, pressedAt: now, waitRelease: false }, arm: true };
  }
  if (state === "Released") {
    if (!m.down || m.latched) return { mem: m };
    if (now - m.pressedAt >= HOLD_THRESHOLD_MS) return { mem: { ...m, down: false, waitRelease: false }, arm: false };
    if (m.waitRelease) return { mem: { ...m, down: false, waitRelease: false }, arm: false };
    return { mem: { ...m, waitRelease: true }, releaseInMs: DOUBLE_TAP_WINDOW_MS };
  }
  return { mem: m };
}
