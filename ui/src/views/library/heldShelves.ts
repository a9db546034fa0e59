// The library's shelves, kept between its openings and worked out ahead while the page is idle:
// sorting thousands of notes into shelves was most of a large library's longest frame as it opened
// (about 200 of 330 ms in headless Chromium at 5,000 notes).

import { sameJson } from "../../core/loads";
import { readStore, subscribeStore } from "../../core/store";
import { computeShelves, placeHoldings, type Shelf, type ShelfInput } from "./shelfRules";

let held: { input: ShelfInput; shelves: Shelf[] } | null = null;

/** The shelves held for these inputs (the same lists, and holdings alike), or null. */
export function peekShelves(input: ShelfInput): Shelf[] | null {
  if (held === null) return null;
  const h = held.input;
  const same = h.notes === input.notes && h.projects === input.projects && h.modes === input.modes && sameJson(h.holdings ?? [], input.holdings ?? []);
  return same ? held.shelves : null;
}

/** The shelves of these inputs: the held ones when they are the same inputs, else worked out and held. */
export function shelvesFor(input: ShelfInput): Shelf[] {
  const known = peekShelves(input);
  if (known !== null) return known;
  const shelves = computeShelves(input);
  held = { input, shelves };
  return shelves;
}

/** The inputs the library starts from: the store's whole lists and no holdings yet (they load as it opens). */
function storeInput(): ShelfInput | null {
  const s = readStore();
  if (s.firstNotes !== null || s.notes.length === 0) return null;
  return { notes: s.notes, projects: s.projects, modes: s.modes, holdings: placeHoldings([], s.projects) };
}

type Idle = (run: () => void) => () => void;

/** Runs once the page is idle (WebKit has no idle callbacks: then after the current task). */
const whenIdle: Idle = (run) => {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(run);
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
};

/**
 * Works the library's shelves out while the page is idle each time the whole note list, the
 * projects or the modes change, so that opening the library finds them ready. Answers the function
 * that stops it.
 */
export function prepareShelves(idle: Idle = whenIdle): () => void {
  let cancel: (() => void) | null = null;
  const check = () => {
    const input = storeInput();
    if (cancel !== null || input === null || peekShelves(input) !== null) return;
    cancel = idle(() => {
      cancel = null;
      const now = storeInput();
      if (now !== null) shelvesFor(now);
    });
  };
  const unsubscribe = subscribeStore(check);
  check();
  return () => {
    unsubscribe();
    cancel?.();
    cancel = null;
  };
}
