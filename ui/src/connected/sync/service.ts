// The background sync's own requests to the web service and what it remembers between runs.
//
// What it remembers is kept per signed-in person in local storage, so a second person signing in
// on this computer never inherits the first one's records:
// - tombstones: notes deleted for good here whose delete at the service has not gone through yet;
//   every run retries them first and never brings them back down;
// - sent audio: the note, path and byte size of each audio file already uploaded, so an unchanged
//   file is not sent again on every run.
// Both go on sign-out and on any 401 from the service.

import { errorText } from "../../core/bridge";
import { accountReq, answerJson, currentToken, fetchMe, NETWORK_ERROR, ServiceError } from "../../account/client";

export { ServiceError };

const PREFIX = "vorda.sync.";
const TOMBSTONES = `${PREFIX}tombstones.`;
const SENT_AUDIO = `${PREFIX}audio.`;

// ---- who is signed in ----------------------------------------------------------------------------------

let known: { token: string; id: string } | null = null;

/**
 * The signed-in person's id ("" when signed out); asks the service once per token. Finding nobody
 * signed in (signed out, or a 401 from the service) drops what the sync kept.
 */
export async function personId(): Promise<string> {
  const token = currentToken();
  if (known && token !== "" && known.token === token) return known.id;
  const me = await fetchMe();
  if (!me) {
    forgetSyncRecords();
    return "";
  }
  const id = typeof me.person?.id === "string" ? me.person.id : "";
  known = { token: currentToken(), id };
  return id;
}

/** The person id remembered for the current token, without asking the service. */
export function knownPersonId(): string {
  const token = currentToken();
  return known && token !== "" && known.token === token ? known.id : "";
}

/** Drops every record the sync keeps (sign-out, a 401). */
export function forgetSyncRecords(): void {
  known = null;
  try {
    const keys: string[] = [];
    for (let i = 0; i < window.localStorage.length; i++) {
      const k = window.localStorage.key(i);
      if (k && k.startsWith(PREFIX)) keys.push(k);
    }
    for (const k of keys) window.localStorage.removeItem(k);
  } catch {
    // storage refused: nothing was kept either
  }
}

function readJson(key: string): unknown {
  try {
    const raw = window.localStorage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage refused: the record holds for nothing, the next run works as if it were new
  }
}

// ---- tombstones --------------------------------------------------------------------------------------------

export function tombstones(who: string): string[] {
  if (who === "") return [];
  const v = readJson(TOMBSTONES + who);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : [];
}

export function addTombstone(who: string, noteId: string): void {
  if (who === "") return;
  const held = tombstones(who);
  if (!held.includes(noteId)) writeJson(TOMBSTONES + who, [...held, noteId]);
}

export function dropTombstone(who: string, noteId: string): void {
  if (who === "") return;
  const held = tombstones(who);
  if (held.includes(noteId)) writeJson(TOMBSTONES + who, held.filter((id) => id !== noteId));
}

// ---- audio already sent ----------------------------------------------------------------------------------

type SentAudio = Record<string, { path: string; size: number }>;

function sentAudio(who: string): SentAudio {
  const v = readJson(SENT_AUDIO + who);
  return v && typeof v === "object" && !Array.isArray(v) ? (v as SentAudio) : {};
}

export function audioAlreadySent(who: string, noteId: string, path: string, size: number): boolean {
  if (who === "") return false;
  const held = sentAudio(who)[noteId];
  return !!held && held.path === path && held.size === size;
}

export function markAudioSent(who: string, noteId: string, path: string, size: number): void {
  if (who === "") return;
  writeJson(SENT_AUDIO + who, { ...sentAudio(who), [noteId]: { path, size } });
}

// ---- requests ------------------------------------------------------------------------------------------------

/** One request whose answer is JSON; a 401 also drops the sync's records. */
export async function serviceJson<T = Record<string, unknown>>(path: string, init: RequestInit = {}): Promise<T> {
  return answerJson<T>(await serviceReq(path, init));
}

/** One raw request; network failures become the service's network sentence. */
export async function serviceReq(path: string, init: RequestInit = {}): Promise<Response> {
  let res: Response;
  try {
    res = await accountReq(path, init);
  } catch {
    throw new ServiceError(NETWORK_ERROR, 0);
  }
  if (res.status === 401) forgetSyncRecords();
  return res;
}

export const notePath = (id: string) => `/api/account/notes/${encodeURIComponent(id)}`;

/** Writes a background failure to the console under its label; nothing is shown to the person. */
export function logFailure(label: string, failure: unknown): void {
  console.warn(label, errorText(failure));
}
