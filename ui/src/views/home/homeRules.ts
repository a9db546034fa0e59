// What the home dashboard shows and for how long: the running session, the last finished one, and
// the short lists of its recent cards. Plain functions of records and a clock, so the view stays thin.

import { readLocal, writeLocal } from "../../core/localStore";
import type { BoardTask, NoteListItem, OrganizerMode, ProjectRow, SessionDetail, SessionListItem } from "../../core/types";
import {
  FAILURE_SUMMARIES,
  isLiveStatus,
  isPlaceholderTitle,
  noteTitleFromStore,
  sessionIsWorking,
  sessionProgressText,
  sessionTitle,
  type SessionLike,
} from "../sessions/sessionRules";
import { computeShelves } from "../library/shelfRules";
import { effectiveStatus } from "../tasks/taskRules";

export const DISMISSED_KEY = "fenlow.dismissedLiveBanner";
export const STAY_AFTER_END_MS = 10 * 60_000;
export const STAY_WHILE_FILING_MS = 60 * 60_000;
export const NOTICE_MS = 7_000;
export const NOTICE_TOO_OLD_MS = 12 * 3600_000;
export const SLIDE_IN_DELAY_MS = 50;
export const SLIDE_OUT_MS = 700;
export const SCRATCH_SAVE_MS = 700;
export const IMPORT_ACCEPT = "audio/*,video/mp4,video/webm,.wav,.mp3,.m4a,.ogg,.webm";

/** The running session: the store's session unless it has ended. */
export function activeSession(session: SessionDetail | null): SessionDetail | null {
  return session && session.status !== "ended" ? session : null;
}

/** The newest session that is neither live nor paused and is not the running one. */
export function lastFinished(list: readonly SessionListItem[], activeId: string | null): SessionListItem | null {
  return list.find((s) => !isLiveStatus(s.status) && s.id !== activeId) ?? null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function snapshotTranscript(snapshot: Partial<SessionDetail> | null | undefined): string {
  for (const t of [snapshot?.live_transcript, snapshot?.whisper_transcript, snapshot?.windows_transcript]) {
    if (text(t).trim() !== "") return text(t);
  }
  return "";
}

/**
 * A session as this page reads it: the list row (if any) with the loaded snapshot over it, the note
 * title from the row or the store's notes, the best transcript, and the snapshot's summary first.
 */
export function mergedSession(
  row: Partial<SessionListItem> | null | undefined,
  snapshot: Partial<SessionDetail> | null | undefined,
  notes: NoteListItem[],
): SessionLike {
  const merged: SessionLike = { ...(row ?? {}), ...(snapshot ?? {}) };
  const id = text(merged.id);
  const noteTitle = text(row?.note_title).trim() || (id ? noteTitleFromStore(id, notes) : "");
  const transcript = snapshotTranscript(snapshot) || text(row?.transcript_preview);
  const summary = text(snapshot?.summary).trim() || text(row?.summary_preview).trim();
  return { ...merged, note_title: noteTitle, transcript, summary, summary_preview: summary };
}

export function homeTitle(s: SessionLike): string {
  return sessionTitle(s);
}

export function homeLine(s: SessionLike): string {
  return sessionProgressText(s);
}

/** A finished session that had nothing usable: no title of its own or derived, and a failure summary. */
export function isEmptyResult(s: SessionLike): boolean {
  if (sessionIsWorking(s)) return false;
  if (!isPlaceholderTitle(text(s.title))) return false;
  if (!isPlaceholderTitle(sessionTitle(s))) return false;
  return FAILURE_SUMMARIES.includes(text(s.summary).trim());
}

/** When the session stopped: its start plus its duration (NaN when the start does not parse). */
export function sessionEndMs(s: SessionLike): number {
  const start = Date.parse(text(s.started_at));
  const secs = typeof s.duration_secs === "number" && Number.isFinite(s.duration_secs) ? s.duration_secs : 0;
  return start + secs * 1000;
}

export type LastCardPlan =
  /** Not shown; `dismiss` asks that the id be recorded as dismissed now. */
  | { show: false; dismiss: boolean }
  /** Shown until `until` (a time in ms); a notice is recorded as dismissed when it goes. */
  | { show: true; until: number; notice: boolean };

/**
 * Whether the last finished session's card is due at `now`, and until when. A normal session stays
 * 10 minutes after its end (an hour while it is still being filed); an empty recording shows once,
 * for 7 s from `shownSince` (the moment it first showed, else now), and never once 12 hours old.
 */
export function lastCardPlan(s: SessionLike, now: number, dismissedId: string, shownSince?: number): LastCardPlan {
  const end = sessionEndMs(s);
  const endKnown = Number.isFinite(end);
  if (isEmptyResult(s)) {
    if (dismissedId !== "" && dismissedId === text(s.id)) return { show: false, dismiss: false };
    if (endKnown && now - end >= NOTICE_TOO_OLD_MS) return { show: false, dismiss: true };
    const since = shownSince ?? now;
    const until = since + NOTICE_MS;
    return now < until ? { show: true, until, notice: true } : { show: false, dismiss: true };
  }
  if (!endKnown) return { show: false, dismiss: false };
  const until = end + (sessionIsWorking(s) ? STAY_WHILE_FILING_MS : STAY_AFTER_END_MS);
  return now < until ? { show: true, until, notice: false } : { show: false, dismiss: false };
}

const SKIPPED_NAMES = new Set(["folders", "drive", "github", "this pc"]);

export interface LibraryItem {
  name: string;
  /** The note it opens; empty opens the library. */
  noteId: string;
}

/**
 * Up to 3 names for the Library card: pinned note titles, then the labels of the project and cluster
 * shelves (from notes and projects alone), then the titles of the newest other notes.
 */
export function libraryCardItems(notes: readonly NoteListItem[], projects: readonly ProjectRow[], modes: readonly OrganizerMode[]): LibraryItem[] {
  const live = notes.filter((n) => !n.trashed);
  const newest = [...live].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
  const shelves = computeShelves({ notes: live, projects, modes });
  const candidates = [
    ...newest.filter((n) => n.pinned).map((n) => n.title),
    ...shelves.filter((s) => s.kind === "project" || s.kind === "cluster").map((s) => s.label),
    ...newest.filter((n) => !n.pinned).map((n) => n.title),
  ];
  const seen = new Set<string>();
  const items: LibraryItem[] = [];
  for (const raw of candidates) {
    const name = text(raw).trim();
    const key = name.toLowerCase();
    if (name === "" || SKIPPED_NAMES.has(key) || seen.has(key)) continue;
    seen.add(key);
    const note = live.find((n) => n.title === raw || n.title === name);
    items.push({ name, noteId: note ? note.id : "" });
    if (items.length === 3) break;
  }
  return items;
}

/** The first 3 tasks that are not done. */
export function openTasks(actions: readonly BoardTask[]): BoardTask[] {
  return actions.filter((t) => effectiveStatus(t) !== "done").slice(0, 3);
}

export function readDismissed(): string {
  return readLocal(DISMISSED_KEY) ?? "";
}

/** A page without storage shows the notice again next time. */
export function writeDismissed(id: string): void {
  writeLocal(DISMISSED_KEY, id);
}
