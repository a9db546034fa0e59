// What the application is busy with, in a few words: the rule that turns the page's state into one
// work record for the Think button and the line under it.

import type { BrainOverlay } from "../core/store";
import type { NoteListItem, SessionDetail } from "../core/types";

export interface Work {
  label: string;
  detail?: string;
  done?: number;
  total?: number;
}

export interface WorkInputs {
  /** An ask of the search-or-ask box is running. */
  asking: boolean;
  /** The live capture imports an audio file. */
  importing: boolean;
  micLive: boolean;
  brainOverlay: BrainOverlay | null;
  session: Pick<SessionDetail, "status" | "summary" | "chunks_pending" | "chunks_done"> & { summary_preview?: string } | null;
  notes: ReadonlyArray<Pick<NoteListItem, "title" | "status" | "status_message">>;
}

// In order of precedence.
const IN_PROGRESS = ["transcribing", "summarizing", "embedding", "filing", "pending"] as const;
const FAILURE_WORDS = ["not configured", "used up", "no speech", "could not", "couldn't", "failed", "unreachable"];

/** A status message that tells of a failure. */
export function readsAsFailure(message: string | null | undefined): boolean {
  const m = (message ?? "").trim().toLowerCase();
  return m !== "" && FAILURE_WORDS.some((w) => m.includes(w));
}

function count(n: unknown): number {
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export function sessionWork(session: WorkInputs["session"]): Work | null {
  if (!session) return null;
  const pending = count(session.chunks_pending);
  const done = count(session.chunks_done);
  if (pending > 0) return { label: `Hearing ${done} of ${pending + done}`, done, total: pending + done };
  const preview = typeof session.summary_preview === "string" ? session.summary_preview : session.summary;
  const text = (preview ?? "").trim();
  if (text === "Writing summary") return { label: "Writing summary" };
  const m = /^Hearing\s+(\d+)\s+of\s+(\d+)/.exec(text);
  if (m) {
    const d = Number(m[1]);
    const t = Number(m[2]);
    return { label: `Hearing ${d} of ${t}`, done: d, total: t };
  }
  if (text.startsWith("Hearing ")) return { label: "Hearing" };
  if (session.status === "live") return { label: "Hearing" };
  return null;
}

const PLAIN_MESSAGES = new Set(["ready", "queued", "processing…"]);
const NAMED_MESSAGES: Record<string, string> = {
  hearing: "Hearing",
  writing: "Writing summary",
  "writing summary": "Writing summary",
  filing: "Filing",
};

function withDetail(label: string, detail: string): Work {
  return detail === "" ? { label } : { label, detail };
}

/** One note's work under the given label. */
export function noteWork(note: WorkInputs["notes"][number], label: string): Work {
  const rawTitle = (note.title ?? "").trim();
  const t = rawTitle.toLowerCase();
  const title = t === "" || t === "untitled" || t === "untitled note" ? "" : rawTitle;
  const message = (note.status_message ?? "").trim();
  const lower = message.toLowerCase();
  const named = NAMED_MESSAGES[lower];
  if (named) return withDetail(named, title);
  if (
    message === "" ||
    lower === (note.status ?? "").trim().toLowerCase() ||
    PLAIN_MESSAGES.has(lower) ||
    lower.startsWith("organized") ||
    lower.startsWith("updated") ||
    /\bmind\b.*\bmap\b.*\d+(\.\d+)?\s*%/.test(lower) ||
    readsAsFailure(message)
  ) {
    return withDetail(label, title);
  }
  return { label, detail: message };
}

export function notesWork(notes: WorkInputs["notes"]): Work | null {
  const busy = notes.filter((n) => {
    const status = (n.status ?? "").toLowerCase();
    return (IN_PROGRESS as readonly string[]).includes(status) && !readsAsFailure(n.status_message);
  });
  for (const status of IN_PROGRESS) {
    const these = busy.filter((n) => n.status.toLowerCase() === status);
    if (these.length === 0) continue;
    const first = these[0];
    if (status === "transcribing") {
      const w = noteWork(first, "Hearing");
      if (these.length > 1 && w.label === "Hearing" && w.detail === undefined) return { label: `Hearing ${these.length}` };
      return w;
    }
    if (status === "summarizing") return noteWork(first, "Writing summary");
    return noteWork(first, these.length > 1 ? `Filing ${these.length}` : "Filing");
  }
  return null;
}

/** The override of the address ("?think=1") or of local storage ("vorda.think"): true, false or none. */
export function workOverride(search: string, stored: string | null): boolean | null {
  const q = new URLSearchParams(search).get("think");
  if (q !== null) {
    if (q === "1" || q === "true") return true;
    if (q === "0" || q === "false") return false;
    if (q === "stuck") return null;
  }
  if (stored === "1") return true;
  if (stored === "0") return false;
  return null;
}

export function workOf(inputs: WorkInputs, override: boolean | null = null): Work | null {
  if (override === false) return null;
  const work = baseWork(inputs);
  if (override === true) return work ?? { label: "Filing" };
  return work;
}

function baseWork(i: WorkInputs): Work | null {
  if (i.asking) return { label: "Answering" };
  if (i.importing) return { label: "Importing" };
  if (i.brainOverlay && i.brainOverlay.label) return i.brainOverlay;
  if (i.micLive) return { label: "Hearing" };
  const s = sessionWork(i.session);
  if (s) return s;
  return notesWork(i.notes);
}

/** The Think button's accessible name. */
export function thinkLabel(work: Work | null): string {
  if (!work) return "Think";
  if (!work.label) return "Think, working";
  return work.detail ? `Think, ${work.label}, ${work.detail}` : `Think, ${work.label}`;
}

/** The bar's fill in percent, or null for a waiting bar. */
export function workPercent(work: Work): number | null {
  if (!work.total || work.total <= 0) return null;
  return Math.min(100, Math.round((100 * (work.done ?? 0)) / work.total));
}

/** The detail worth showing beside the label, or empty. */
export function workDetail(work: Work): string {
  const d = (work.detail ?? "").trim();
  return d !== "" && d.toLowerCase() !== work.label.toLowerCase() ? d : "";
}
