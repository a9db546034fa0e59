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
  listNotes,
  listOrganizerModes,
  listProjects,
  listSignals,
  listTrashedNotes,
} from "./commands";
import { friendlyPipelineText, isGoneRecordError, pipelineErrorShown } from "./errors";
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
  notes: NoteListItem[];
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
const subscribers = new Set<() => void>();

export function readStore(): Store {
  return state;
}

/** Merges the given fields; tells subscribers only when some field is a different value. */
export function setStore(partial: Partial<Store>): void {
  let changed = false;
  for (const key of Object.keys(partial) as Array<keyof Store>) {
    if (!Object.is(partial[key], state[key])) {
      changed = true;
      break;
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

export async function reloadNotes(): Promise<void> {
  try {
    setStore({ notes: await listNotes() });
  } catch (e) {
    const text = errorText(e);
    if (!isGoneRecordError(text)) notify("organizer", text, "error");
  }
}

export async function reloadTrashed(): Promise<void> {
  try {
    setStore({ trashed: await listTrashedNotes() });
  } catch {
    // the library shows the last list it had
  }
}

export async function reloadSession(id?: string): Promise<void> {
  try {
    const session = id ? await getSession(id) : await getLiveSession();
    if (session) setStore({ session });
  } catch (e) {
    const text = errorText(e);
    if (isGoneRecordError(text)) {
      if (!id || state.session?.id === id) setStore({ session: null });
      return;
    }
    notify("organizer", text, "error");
  }
}

export async function reloadProjects(): Promise<void> {
  setStore({ projects: await listProjects() });
}

export async function reloadActions(): Promise<void> {
  setStore({ actions: await listActions() });
}

export async function reloadSignals(): Promise<void> {
  setStore({ signals: await listSignals() });
}

export async function reloadEngineAndModes(): Promise<void> {
  const [engine, kelpwise, modes] = await Promise.all([
    getEngineSettings().catch(() => null),
    getKelpwiseSettings().catch(() => null),
    listOrganizerModes().catch(() => [] as OrganizerMode[]),
  ]);
  setStore({ engine, kelpwise, modes: Array.isArray(modes) ? modes : [] });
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

function refresh(): void {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
  const held = state.session?.id;
  if (held) void reloadSession(held);
  void reloadNotes();
  void reloadProjects();
  void reloadActions();
}

/** Starts the first loads, the event subscriptions and the refresh; answers the function that stops them. */
export function startStoreSync(): () => void {
  let stopped = false;
  const unlistens: Unlisten[] = [];

  void reloadNotes();
  void reloadSession();
  void reloadProjects();
  void reloadActions();
  void reloadEngineAndModes();
  void reloadSignals();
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
    void reloadActions();
    void reloadSignals();
    scheduleNotebookSync();
  });
  subscribe("brain-work", (payload) => setStore({ brainOverlay: brainOverlayOf(payload) }));
  subscribe("pipeline-error", onPipelineError);

  const timer = setInterval(refresh, REFRESH_MS);
  const onVisibility = () => refresh();
  document.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    for (const u of unlistens.splice(0)) u();
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
