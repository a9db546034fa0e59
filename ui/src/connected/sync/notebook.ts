// The notebook copy at the web service: every note (and the first audio file of each untrashed
// note) goes up, notes the service holds come down into the local database. Runs only while
// someone is signed in; bursts of note changes fold into one run 4 s after the last.

import {
  fillNoteFromCloud,
  getNote,
  insertNoteFromCloud,
  listNoteAudio,
  listNotes,
  listTrashedNotes,
  noteExists,
  readAudioFile,
} from "../../core/commands";
import type { NoteDetail, NoteListItem } from "../../core/types";
import { isSignedIn } from "../../account/client";
import {
  addTombstone,
  audioAlreadySent,
  dropTombstone,
  knownPersonId,
  logFailure,
  markAudioSent,
  notePath,
  personId,
  ServiceError,
  serviceJson,
  serviceReq,
  tombstones,
} from "./service";

export const NOTEBOOK_DEBOUNCE_MS = 4_000;
/** 40 MiB: larger audio files are never uploaded. */
export const AUDIO_LIMIT_BYTES = 41_943_040;

let pending: ReturnType<typeof setTimeout> | null = null;
let running: Promise<void> | null = null;

/** (Re)starts the 4 s wait before a notebook run; does nothing while signed out. */
export function scheduleNotebookSync(): void {
  if (!isSignedIn()) return;
  if (pending !== null) clearTimeout(pending);
  pending = setTimeout(() => {
    pending = null;
    void syncNotebook();
  }, NOTEBOOK_DEBOUNCE_MS);
}

/** Starts one run (push every note, then pull); a call during a run gets that same run. */
export function syncNotebook(): Promise<void> {
  if (!isSignedIn()) return Promise.resolve();
  if (running) return running;
  running = runNotebook()
    .catch((e) => logFailure("notebook sync", e))
    .finally(() => {
      running = null;
    });
  return running;
}

/** A note coming down, made whole enough for the core: missing lists become empty ones. */
export function normalizeCloudNote(note: unknown): NoteDetail {
  if (!note || typeof note !== "object" || Array.isArray(note)) throw new Error("The service sent a note that is not a record.");
  const n = { ...(note as Record<string, unknown>) };
  if (typeof n.audio_path !== "string") n.audio_path = "";
  for (const key of ["action_items", "mind_map", "tags"]) if (!Array.isArray(n[key])) n[key] = [];
  return n as unknown as NoteDetail;
}

async function runNotebook(): Promise<void> {
  const who = await personId();
  if (who === "") return;

  // Deletes that did not go through before go first, and their notes are never pulled back.
  for (const id of tombstones(who)) {
    if (await tryRemoteDelete(id)) dropTombstone(who, id);
  }

  // Push.
  const live = await listNotes();
  const gone = await listTrashedNotes().catch(() => [] as NoteListItem[]);
  const queue = [
    ...(Array.isArray(live) ? live : []).map((n) => ({ id: n.id, trashed: false })),
    ...(Array.isArray(gone) ? gone : []).map((n) => ({ id: n.id, trashed: true })),
  ];
  for (const { id, trashed } of queue) {
    let note: NoteDetail;
    try {
      note = await getNote(id);
    } catch {
      continue;
    }
    await serviceJson(notePath(id), { method: "PUT", body: JSON.stringify(note) });
    if (!trashed) await uploadAudio(who, id);
  }

  // Pull.
  const listed = await serviceJson<{ notes?: unknown }>("/api/account/notes");
  const held = new Set(tombstones(who));
  const ids = (Array.isArray(listed.notes) ? listed.notes : [])
    .map((x) => (x && typeof x === "object" ? (x as Record<string, unknown>).id : undefined))
    .filter((id): id is string => typeof id === "string" && id !== "");
  for (const id of ids) {
    if (held.has(id)) continue;
    const one = await serviceJson<{ note?: unknown }>(notePath(id));
    const note = normalizeCloudNote(one.note);
    if (await noteExists(id)) await fillNoteFromCloud(note);
    else await insertNoteFromCloud(note);
  }
}

/** Sends the note's first audio file unless it is empty, too large or already sent unchanged. */
async function uploadAudio(who: string, id: string): Promise<void> {
  try {
    const paths = await listNoteAudio(id);
    const path = paths[0];
    if (typeof path !== "string" || path === "") return;
    const data = await readAudioFile(path);
    const size = Array.isArray(data) ? data.length : 0;
    if (size === 0 || size > AUDIO_LIMIT_BYTES) return;
    if (audioAlreadySent(who, id, path, size)) return;
    const res = await serviceReq(`${notePath(id)}/audio`, {
      method: "PUT",
      body: Uint8Array.from(data),
      headers: { "content-type": path.toLowerCase().endsWith(".wav") ? "audio/wav" : "application/octet-stream" },
    });
    if (!res.ok) {
      const text = await res.text().catch(() => "");
      logFailure("audio backup", text.trim() || `Request failed (${res.status})`);
      return;
    }
    markAudioSent(who, id, path, size);
  } catch (e) {
    logFailure("audio backup", e);
  }
}

/** Copies one note up now (after a trash or a restore); failures are only logged. */
export async function pushNote(id: string): Promise<void> {
  if (!isSignedIn()) return;
  try {
    const note = await getNote(id);
    await serviceJson(notePath(id), { method: "PUT", body: JSON.stringify(note) });
  } catch (e) {
    logFailure("notebook sync", e);
  }
}

/** True when the service no longer holds the note (deleted now, or already gone). */
async function tryRemoteDelete(id: string): Promise<boolean> {
  try {
    await serviceJson(notePath(id), { method: "DELETE" });
    return true;
  } catch (e) {
    if (e instanceof ServiceError && e.status === 404) return true;
    logFailure("notebook sync", e);
    return false;
  }
}

/**
 * Deletes the service's copy of a note about to be deleted for good. When that fails the note
 * keeps a tombstone, so later runs retry the delete and never bring the note back.
 */
export async function deleteRemoteNote(id: string): Promise<void> {
  if (!isSignedIn()) return;
  let who = knownPersonId();
  if (who === "") who = await personId().catch(() => "");
  if (await tryRemoteDelete(id)) {
    dropTombstone(who, id);
    return;
  }
  // A 401 signed the sync out meanwhile: nothing is kept for a person who is gone.
  if (isSignedIn() && knownPersonId() === who) addTombstone(who, id);
}
