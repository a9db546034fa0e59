// The page's one shared store of what most views show, kept fresh by start-up loads, the core's events
// and a slow refresh.

import { useRef, useSyncExternalStore } from "react";
import { errorText, listen, type Unlisten } from "./bridge";
import {
  getEngineSettings,
  getKelpwiseSettings,
  getLiveSession,
  getSession,
  listActions,
  listFirstNotes,
  listNotes,
  listOrganizerModes,
  listProjects,
  listSignals,
  listTrashedNotes,
} from "./commands";
import { friendlyPipelineText, isGoneRecordError, pipelineErrorShown } from "./errors";
import { afterInputPause, FieldTurns, keepUnchanged, sameJson, serialLoad, watchInput, type SerialLoad } from "./loads";
import { notify } from "./toasts";
import type {
  BoardTask,
  EngineSettings,
  KelpwiseSettings,
  NoteListItem,
  OrganizerMode,
  ProjectRow,
  SessionDetail,
  SignalRow,
} from "./types";

export interface BrainOverlay {
  label: string;
  detail?: string;
  done?: number;
  total?: number;
}

export interface Store {
  /** The whole note list, and never less: every view that counts or compares notes reads this. */
  notes: NoteListItem[];
  /**
   * The first notes of the list while the whole list is not in yet at start-up, else null: the
   * library draws its tiles from them early in a large library. Writing `notes` clears it.
   */
  firstNotes: NoteListItem[] | null;
  trashed: NoteListItem[];
  session: SessionDetail | null;
  projects: ProjectRow[];
  actions: BoardTask[] | null;
  modes: OrganizerMode[];
  engine: EngineSettings | null;
  kelpwise: KelpwiseSettings | null;
  signals: SignalRow[];
  brainOverlay: BrainOverlay | null;
}

export function initialStore(): Store {
  return {
    notes: [],
    firstNotes: null,
    trashed: [],
    session: null,
    projects: [],
    actions: null,
    modes: [],
    engine: null,
    kelpwise: null,
    signals: [],
    brainOverlay: null,
  };
}

let state: Store = initialStore();
// Whether the whole note list has been written since the store started.
let notesListed = false;
const subscribers = new Set<() => void>();
// When each field was last written, so that an answer whose request went out before does not undo it.
const turns = new FieldTurns();

export function readStore(): Store {
  return state;
}

/**
 * Merges the given fields; tells subscribers only when some field is a different value. The whole
 * note list, once written, replaces the first notes.
 */
export function setStore(given: Partial<Store>): void {
  let partial = given;
  if ("notes" in partial) {
    notesListed = true;
    if (!("firstNotes" in partial)) partial = { ...partial, firstNotes: null };
  }
  let changed = false;
  for (const key of Object.keys(partial) as Array<keyof Store>) {
    if (!Object.is(partial[key], state[key])) {
      changed = true;
      turns.wrote(key);
    }
  }
  if (!changed) return;
  state = { ...state, ...partial };
  for (const s of [...subscribers]) s();
}

export function subscribeStore(listener: () => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

/** Puts the store back to its first state (page tests start from it). */
export function resetStore(): void {
  state = initialStore();
  notesListed = false;
  firstNotesWanted = false;
  turns.wroteAll();
  for (const s of [...subscribers]) s();
  if (askCount !== 0) {
    askCount = 0;
    tellAsk();
  }
}

export function useStore(): Store {
  return useSyncExternalStore(subscribeStore, readStore, readStore);
}

/** The selector's view of the store; re-renders only when that selection changes. */
export function useStoreSelect<T>(select: (store: Store) => T): T {
  const selectRef = useRef(select);
  selectRef.current = select;
  const read = () => selectRef.current(state);
  return useSyncExternalStore(subscribeStore, read, read);
}

// ---- ask counter -------------------------------------------------------------------------------

// How many answers are being written right now (the search-or-ask box and note chat raise it while
// they wait); the work indicator reads "Answering" while it is above 0.
let askCount = 0;
const askSubscribers = new Set<() => void>();

function tellAsk(): void {
  for (const s of [...askSubscribers]) s();
}

export function readAskCount(): number {
  return askCount;
}

/** One more answer is running; pair every call with one `lowerAsk`. */
export function raiseAsk(): void {
  askCount += 1;
  tellAsk();
}

/** One answer has ended; never goes below 0. */
export function lowerAsk(): void {
  if (askCount === 0) return;
  askCount -= 1;
  tellAsk();
}

export function subscribeAskCount(listener: () => void): () => void {
  askSubscribers.add(listener);
  return () => askSubscribers.delete(listener);
}

export function useAskCount(): number {
  return useSyncExternalStore(subscribeAskCount, readAskCount, readAskCount);
}

// ---- loaders -----------------------------------------------------------------------------------

// Each list has one load at a time (see `serialLoad`), and an answer is kept only when the field was
// not written after its request went out. Lists that come again unchanged keep the objects held
// before, so views computed from them redo nothing.

/**
 * How many notes the start-up reads first: the tiles and first rows of a large library. A library
 * of fewer notes is read whole by that one small read.
 */
export const FIRST_NOTES = 200;

// The next notes load reads the first notes before the whole list (the start-up's load).
let firstNotesWanted = false;

/**
 * The first notes of the list, kept as `firstNotes` until the whole list comes; fewer than were
 * asked for are the whole list, written as `notes`. Answers whether the whole list is in.
 */
async function readFirstNotes(taken: number): Promise<boolean> {
  let first: NoteListItem[];
  try {
    first = await listFirstNotes(FIRST_NOTES);
  } catch {
    // The whole list is read next, and tells what fails.
    return false;
  }
  if (!Array.isArray(first) || notesListed || !turns.current("notes", taken)) return false;
  if (first.length < FIRST_NOTES) {
    setStore({ notes: keepUnchanged(state.notes, first) });
    return true;
  }
  setStore({ firstNotes: first });
  return false;
}

const notesLoad = serialLoad(async () => {
  const taken = turns.take();
  try {
    if (firstNotesWanted) {
      firstNotesWanted = false;
      if (await readFirstNotes(taken)) return;
    }
    const fresh = await listNotes();
    // The first notes' records that did not change stay the objects the library drew.
    const held = state.firstNotes ?? state.notes;
    if (turns.current("notes", taken)) setStore({ notes: keepRecords(held, fresh) });
  } catch (e) {
    const text = errorText(e);
    if (!isGoneRecordError(text)) notify("organizer", text, "error");
  }
});

/** Loads the notes anew (a load that starts after this call). */
export function reloadNotes(): Promise<void> {
  return notesLoad();
}

/**
 * Loads the notes anew once the person pauses (see `afterInputPause`): in a large library the list
 * holds the page for a moment as it lands, which a scroll just begun would feel. A load running now
 * is fresh enough. Answers the function that cancels the wait.
 */
export function reloadNotesAtPause(): () => void {
  if (notesLoad.busy) return () => {};
  return afterInputPause(() => void notesLoad.join());
}

/**
 * One store field's load: the answer is kept, as `keep` makes it from the held value, when the field
 * was not written after the request went out.
 */
function fieldLoad<K extends keyof Store>(field: K, read: () => Promise<Store[K]>, keep: (held: Store[K], fresh: Store[K]) => Store[K]): SerialLoad {
  return serialLoad(async () => {
    const taken = turns.take();
    const fresh = await read();
    if (turns.current(field, taken)) setStore({ [field]: keep(state[field], fresh) } as Partial<Store>);
  });
}

/** A list of records that comes again keeps the records that did not change (see `keepUnchanged`). */
function keepRecords(held: NoteListItem[], fresh: NoteListItem[]): NoteListItem[] {
  return Array.isArray(fresh) ? keepUnchanged(held, fresh) : fresh;
}

/** A list answer that equals the held one keeps the held one. */
function sameOrFresh<T>(held: T, fresh: T): T {
  return sameJson(held, fresh) ? held : fresh;
}

const trashedLoad = fieldLoad("trashed", listTrashedNotes, keepRecords);

export function reloadTrashed(): Promise<void> {
  // the library shows the last list it had
  return trashedLoad().catch(() => {});
}

export async function reloadSession(id?: string): Promise<void> {
  const taken = turns.take();
  try {
    const session = id ? await getSession(id) : await getLiveSession();
    if (session && turns.current("session", taken)) setStore({ session });
  } catch (e) {
    const text = errorText(e);
    if (isGoneRecordError(text)) {
      if ((!id || state.session?.id === id) && turns.current("session", taken)) setStore({ session: null });
      return;
    }
    notify("organizer", text, "error");
  }
}

const projectsLoad = fieldLoad("projects", listProjects, (_held, fresh) => fresh);

export function reloadProjects(): Promise<void> {
  return projectsLoad();
}

const actionsLoad = fieldLoad("actions", listActions, sameOrFresh);

export function reloadActions(): Promise<void> {
  return actionsLoad();
}

const signalsLoad = fieldLoad("signals", listSignals, sameOrFresh);

export function reloadSignals(): Promise<void> {
  return signalsLoad();
}

export async function reloadEngineAndModes(): Promise<void> {
  const taken = turns.take();
  const [engine, kelpwise, modes] = await Promise.all([
    getEngineSettings().catch(() => null),
    getKelpwiseSettings().catch(() => null),
    listOrganizerModes().catch(() => [] as OrganizerMode[]),
  ]);
  const partial: Partial<Store> = {};
  if (turns.current("engine", taken)) partial.engine = engine;
  if (turns.current("kelpwise", taken)) partial.kelpwise = kelpwise;
  if (turns.current("modes", taken)) partial.modes = Array.isArray(modes) ? modes : [];
  setStore(partial);
}

export function setSession(session: SessionDetail): void {
  setStore({ session });
}

export function setEngine(engine: EngineSettings): void {
  setStore({ engine });
}

export function setModes(modes: OrganizerMode[]): void {
  setStore({ modes });
}

export function updateActions(change: (held: BoardTask[] | null) => BoardTask[] | null): void {
  setStore({ actions: change(state.actions) });
}

// ---- note backup link --------------------------------------------------------------------------

let notebookSync: () => void = () => {};

/** The note backup (which runs only with an account) registers the pass the store schedules. */
export function registerNotebookSync(schedule: (() => void) | null): void {
  notebookSync = schedule ?? (() => {});
}

function scheduleNotebookSync(): void {
  try {
    notebookSync();
  } catch {
    // the backup reports its own failures
  }
}

// ---- core events -------------------------------------------------------------------------------

export function brainOverlayOf(payload: unknown): BrainOverlay | null {
  const p = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const label = typeof p.label === "string" ? p.label.trim() : "";
  if (label === "") return null;
  const overlay: BrainOverlay = { label };
  const detail = typeof p.detail === "string" ? p.detail.trim() : "";
  if (detail !== "") overlay.detail = detail;
  if (typeof p.done === "number" && Number.isFinite(p.done)) overlay.done = p.done;
  if (typeof p.total === "number" && Number.isFinite(p.total)) overlay.total = p.total;
  return overlay;
}

export function onPipelineError(payload: unknown): void {
  const text = typeof payload === "string" ? payload : errorText(payload);
  if (!pipelineErrorShown(text)) return;
  notify("organizer", friendlyPipelineText(text), "error");
}

export const REFRESH_MS = 30_000;

// The refresh's wait for a pause, while there is one.
let cancelRefreshPause: () => void = () => {};

function refresh(): void {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
  const held = state.session?.id;
  if (held) void reloadSession(held);
  void reloadProjects();
  // The two large lists (megabytes in a large library) wait for a pause in the person's input; a
  // load of either running then is fresh enough.
  cancelRefreshPause();
  cancelRefreshPause = afterInputPause(() => {
    void notesLoad.join();
    void actionsLoad.join();
  });
}

/** The board's tasks, then the signals: the two largest lists, one after the other. */
function reloadTasksAndSignals(): Promise<void> {
  return reloadActions()
    .catch(() => {})
    .then(() => reloadSignals())
    .catch(() => {});
}

/**
 * How long the page waits at most for its first frame before the large start-up loads go out anyway
 * (a window opened hidden draws none).
 */
export const FIRST_PAINT_WAIT_MS = 250;

/** Runs `run` once the page has drawn its first frame (or after `FIRST_PAINT_WAIT_MS`). */
function afterFirstPaint(run: () => void): () => void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    run();
  };
  const timer = setTimeout(go, FIRST_PAINT_WAIT_MS);
  // The frame after the first one is drawn: the page has painted once.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(go, 0));
  return () => {
    done = true;
    clearTimeout(timer);
  };
}

/**
 * Starts the first loads, the event subscriptions and the refresh; answers the function that stops them.
 * What the first screens show goes out first; the board's tasks and the signals (megabytes, and seconds
 * of the core's time, in a large library) follow once the page has painted and those first answers are
 * in, one after the other, so that they delay no small answer the start-up waits for. Either is skipped
 * when something else loaded it in the meantime.
 */
export function startStoreSync(): () => void {
  let stopped = false;
  const unlistens: Unlisten[] = [];

  // The large reads wait for pauses in the input from here on (see `afterInputPause`).
  watchInput();
  // A large library's tiles paint from its first notes while the whole list is on its way.
  firstNotesWanted = !notesListed;
  const first = Promise.allSettled([reloadNotes(), reloadSession(), reloadProjects(), reloadEngineAndModes()]);
  const actionsBefore = actionsLoad.started;
  const signalsBefore = signalsLoad.started;
  const cancelLater = afterFirstPaint(() => {
    void first.then(async () => {
      if (stopped) return;
      if (actionsLoad.started === actionsBefore) await reloadActions().catch(() => {});
      if (stopped) return;
      if (signalsLoad.started === signalsBefore) await reloadSignals().catch(() => {});
    });
  });
  scheduleNotebookSync();

  const subscribe = (event: string, handler: (payload: unknown) => void) => {
    listen(event, (e) => handler(e.payload)).then(
      (unlisten) => {
        if (stopped) unlisten();
        else unlistens.push(unlisten);
      },
      () => {},
    );
  };
  subscribe("session-updated", (payload) => {
    if (typeof payload === "string" && payload !== "") void reloadSession(payload);
  });
  subscribe("notes-updated", () => {
    void reloadNotes();
    void reloadTasksAndSignals();
    scheduleNotebookSync();
  });
  subscribe("brain-work", (payload) => setStore({ brainOverlay: brainOverlayOf(payload) }));
  subscribe("pipeline-error", onPipelineError);

  const timer = setInterval(refresh, REFRESH_MS);
  const onVisibility = () => refresh();
  document.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    cancelLater();
    cancelRefreshPause();
    for (const u of unlistens.splice(0)) u();
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
