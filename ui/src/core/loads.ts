// How the store asks the core for what it holds. The core answers commands side by side, so two
// requests for the same list can be answered in either order, and a large list (the notes, the board's
// tasks) costs the core and the page a noticeable time each time it is asked for.

/**
 * One list's load, at most one request at a time. A load asked for while one runs starts once that
 * one ends (every caller in between waits for that same next one), so the newest answer is always
 * the last to land, and a burst of changes costs two requests, not one per change.
 */
export interface SerialLoad {
  /** A load that starts after this call; resolves or rejects with it. */
  (): Promise<void>;
  /** The running load when there is one (a load that started a moment ago is fresh enough), else a new one. */
  join(): Promise<void>;
  /** How many loads have started so far. */
  readonly started: number;
  /** Whether a load is running now. */
  readonly busy: boolean;
}

export function serialLoad(run: () => Promise<void>): SerialLoad {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  let started = 0;
  const start = (): Promise<void> => {
    started += 1;
    const p: Promise<void> = Promise.resolve()
      .then(run)
      .finally(() => {
        if (running === p) running = null;
      });
    running = p;
    return p;
  };
  const load = (() => {
    if (!running) return start();
    if (!queued) {
      queued = running
        .catch(() => {})
        .then(() => {
          queued = null;
          return start();
        });
    }
    return queued;
  }) as SerialLoad;
  load.join = () => queued ?? running ?? start();
  Object.defineProperty(load, "started", { get: () => started });
  Object.defineProperty(load, "busy", { get: () => running !== null });
  return load;
}

/**
 * Request numbers for one store field: an answer is kept only when nothing newer reached the field
 * after its request went out (a later answer, or the page's own change after an edit), so an answer
 * that lands late never puts an older state back.
 */
export class FieldTurns {
  private clock = 0;
  private written = new Map<string, number>();
  private resetAt = 0;

  /** The turn a request takes as it goes out; hand it to `current` with the answer. */
  take(): number {
    return this.clock;
  }

  /** The field was written. */
  wrote(field: string): void {
    this.written.set(field, ++this.clock);
  }

  /** Every field counts as written (the store started over). */
  wroteAll(): void {
    this.resetAt = ++this.clock;
  }

  /** True when the field was not written after the request of turn `taken` went out. */
  current(field: string, taken: number): boolean {
    return this.resetAt <= taken && (this.written.get(field) ?? 0) <= taken;
  }
}

/** Equality of two values as JSON would carry them (plain objects, arrays, texts, numbers, true, false, null). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bs = b as unknown[];
    if (a.length !== bs.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], bs[i])) return false;
    return true;
  }
  const ao = a as Record<string, unknown>;
  const bo = b as Record<string, unknown>;
  const keys = Object.keys(ao);
  if (keys.length !== Object.keys(bo).length) return false;
  for (const k of keys) {
    if (!Object.prototype.hasOwnProperty.call(bo, k) || !sameJson(ao[k], bo[k])) return false;
  }
  return true;
}

/**
 * A fresh list of records with ids that keeps every record of `held` that did not change (the same
 * object), and `held` itself when nothing changed at all: views that hold on to what they computed from
 * a list then redo nothing when a refresh brings the same notes again.
 */
export function keepUnchanged<T extends { id: string }>(held: readonly T[], fresh: readonly T[]): T[] {
  const byId = new Map<string, T>();
  for (const h of held) byId.set(h.id, h);
  let same = held.length === fresh.length;
  const out = fresh.map((f, i) => {
    const h = byId.get(f.id);
    if (h !== undefined && sameJson(h, f)) {
      if (same && held[i] !== h) same = false;
      return h;
    }
    same = false;
    return f;
  });
  return same ? (held as T[]) : out;
}

// ---- pauses in the person's input ------------------------------------------------------------------

/**
 * How long the person must leave the page alone (no wheel, scroll, pointer or key) before a large
 * refresh goes out: reading a list of thousands of notes holds the page for a moment when it lands,
 * and a scroll should not stutter for a list that is most likely unchanged.
 */
export const INPUT_PAUSE_MS = 1500;

const INPUT_EVENTS = ["wheel", "scroll", "pointerdown", "pointermove", "keydown", "touchmove"] as const;
let lastInput = Number.NEGATIVE_INFINITY;
let watching = false;

function noteInput(): void {
  lastInput = performance.now();
}

/**
 * Starts hearing the person's input, for `afterInputPause`; the page calls it as it starts, or the
 * input before the first wait would go unheard (the click that opened the library, say).
 */
export function watchInput(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  // Scroll events do not bubble: they are heard on the way down.
  for (const name of INPUT_EVENTS) window.addEventListener(name, noteInput, { capture: true, passive: true });
}

/**
 * Runs `run` once no input has come for `pauseMs` (at once when none came for that long); answers
 * the function that cancels it.
 */
export function afterInputPause(run: () => void, pauseMs = INPUT_PAUSE_MS): () => void {
  watchInput();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const check = () => {
    const quiet = performance.now() - lastInput;
    if (quiet >= pauseMs) {
      timer = null;
      run();
      return;
    }
    timer = setTimeout(check, pauseMs - quiet);
  };
  check();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
