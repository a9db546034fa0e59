// How sessions and their transcripts are shown: titles, progress and filing texts, speaker turns,
// summary paragraphs. The sessions list, the meeting view, the home dashboard and the note view
// all read sessions through these rules.

import { isToolMissingError } from "../../core/errors";
import type { BoardTask, NoteListItem, ProjectRow, SessionDetail, SessionListItem } from "../../core/types";

/** The fields of a session that the rules read; list items and details both fit. */
export type SessionLike = Partial<SessionListItem> &
  Partial<Omit<SessionDetail, keyof SessionListItem>> & { transcript?: string };

export const FAILURE_SUMMARIES = ["Summary didn't land. Transcript is saved.", "No speech in this recording."];

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function isLiveStatus(status: string | undefined): boolean {
  return status === "live" || status === "paused";
}

function summaryOf(s: SessionLike): string {
  const preview = str(s.summary_preview).trim();
  return preview !== "" ? preview : str(s.summary).trim();
}

/**
 * Whether the session may still change on its own: clips wait, or no summary has come yet.
 * A session whose filing gave up and that has no pending clip is done: nothing more will come.
 */
export function sessionIsWorking(s: SessionLike): boolean {
  if (num(s.chunks_pending) > 0) return true;
  if (s.organize_gave_up) return false;
  return summaryOf(s) === "";
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatDuration(secs: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

export function clipProgressText(s: SessionLike): string {
  const pending = num(s.chunks_pending);
  if (pending <= 0) return "";
  return `${num(s.chunks_done)} of ${pending + num(s.chunks_done)} clips`;
}

export type Tone = "ready" | "error" | "live" | "busy";

export function statusTone(status: string): Tone {
  if (status === "ready" || status === "error" || status === "live") return status;
  return "busy";
}

function isPlaceholderSummaryText(text: string): boolean {
  return text === "" || FAILURE_SUMMARIES.includes(text) || text === "Writing summary" || text.startsWith("Hearing ");
}

const SPEAKER_MARK = /\[(?:you|them|speaker\s*\d+)\]/gi;
const LEADING_TIME = /^\s*\[\d{1,2}:\d{2}(?::\d{2})?\]\s*/;

/** The first lines of a transcript worth reading, joined with one space. */
export function transcriptOpening(text: string, lines = 2): string {
  const t = str(text);
  if (isPlaceholderSummaryText(t.trim())) return "";
  const kept: string[] = [];
  for (const raw of t.split(/\r?\n/)) {
    const line = raw.replace(LEADING_TIME, "").replace(SPEAKER_MARK, "").trim();
    if ([...line].length >= 8) kept.push(line);
    if (kept.length >= lines) break;
  }
  return kept.join(" ");
}

/** The first sentence of a text, cut to `limit` characters at a word where one lies near the end. */
export function shortTitle(text: string, limit = 72): string {
  let t = str(text);
  const end = t.search(/[.!?] /);
  if (end >= 0) t = t.slice(0, end + 1);
  t = t.replace(/\.+$/, "");
  const chars = [...t];
  if (chars.length <= limit) return t.trim();
  let cut = chars.slice(0, limit).join("");
  const space = cut.lastIndexOf(" ");
  if (space > Math.min(40, limit - 8)) cut = cut.slice(0, space);
  return cut.trim();
}

const PLACEHOLDER_WHOLE = new Set(["live session", "untitled session", "now we're live", "now we are live", "we're live", "we are live"]);

export function isPlaceholderTitle(title: string | null | undefined): boolean {
  const t = str(title).trim();
  if (t === "") return true;
  if (PLACEHOLDER_WHOLE.has(t.toLowerCase().replace(/\u2019/g, "'"))) return true;
  if (/^\d{1,2}\/\d{1,2}\/\d{2,4}/.test(t)) return true;
  if (/^\d{4}-\d{2}-\d{2}/.test(t)) return true;
  if (/^(?:Phone|Session)\s*[·•]/.test(t)) return true;
  return false;
}

/** Lower case, bracketed non-time labels out, white space collapsed. */
export function normaliseForCompare(text: string): string {
  return str(text)
    .replace(/\[(?!\d{1,2}:\d{2})[^\]\n]{1,32}\]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase();
}

function combinedTranscript(s: SessionLike): string {
  return [s.transcript, s.transcript_preview, s.live_transcript, s.whisper_transcript, s.windows_transcript]
    .map(str)
    .filter((t) => t !== "")
    .join(" ");
}

/** True when the title is only the transcript's first words, not a title of its own. */
export function titleIsTranscriptOpening(title: string, s: SessionLike): boolean {
  const nt = normaliseForCompare(title);
  if ([...nt].length < 8) return false;
  const tr = normaliseForCompare(combinedTranscript(s));
  const bare = nt.replace(/\.+$/, "");
  if (!tr.startsWith(nt) && !(bare !== "" && tr.startsWith(bare))) return false;
  const trimmed = str(title).trim();
  if ([...trimmed].length <= 72 && /[.!?]$/.test(trimmed)) return false;
  return [...tr].length > [...nt].length + 8;
}

/** The title of the session's first non-trashed note that says something. */
export function noteTitleFromStore(sessionId: string, notes: NoteListItem[]): string {
  for (const n of notes) {
    if (n.trashed || n.session_id !== sessionId || n.id.includes("live-digest")) continue;
    const t = str(n.title).trim();
    if (!isPlaceholderTitle(t)) return t;
  }
  return "";
}

/** A list item whose note_title is empty takes one from the store's notes. */
export function withNoteTitle<T extends SessionLike>(s: T, notes: NoteListItem[]): T {
  if (str(s.note_title).trim() !== "" || !s.id) return s;
  const t = noteTitleFromStore(s.id, notes);
  return t === "" ? s : { ...s, note_title: t };
}

export function sessionTitle(s: SessionLike): string {
  const title = str(s.title).trim();
  if (!isPlaceholderTitle(title) && !titleIsTranscriptOpening(title, s)) return title;
  const cal = str(s.calendar?.title).trim() || str(s.calendar_title).trim();
  if (cal !== "") return cal;
  const node = str(s.mind_map?.[0]?.label).trim();
  if (node !== "" && !isPlaceholderTitle(node)) return node;
  const noteTitle = str(s.note_title).trim();
  if (noteTitle !== "" && !isPlaceholderTitle(noteTitle)) return noteTitle;
  const summary = (str(s.summary).trim() || str(s.summary_preview).trim());
  if (!isPlaceholderSummaryText(summary)) {
    const first = summary.replace(SPEAKER_MARK, "").trim().split(/\r?\n/)[0].trim();
    const t = shortTitle(first, 72);
    if (t !== "") return t;
  }
  const opening = transcriptOpening(firstTranscript(s), 1);
  if (opening !== "") {
    const t = shortTitle(opening, 42);
    if (t !== "") return t;
  }
  return "Untitled session";
}

function firstTranscript(s: SessionLike): string {
  for (const t of [s.transcript, s.transcript_preview, s.live_transcript, s.whisper_transcript, s.windows_transcript]) {
    if (str(t).trim() !== "") return str(t);
  }
  return "";
}

/**
 * The one line of what the session holds or what is being done with it. A session whose filing gave
 * up is not being written: without a summary or an opening of its transcript, the line is empty
 * (the filing status says what became of it).
 */
export function sessionProgressText(s: SessionLike): string {
  const pending = num(s.chunks_pending);
  const done = num(s.chunks_done);
  const summary = summaryOf(s);
  if (pending > 0 && summary === "") return `Hearing ${done} of ${pending + done} clips`;
  if (summary !== "") return summary;
  const opening = transcriptOpening(firstTranscript(s), 2);
  if (opening !== "" || s.organize_gave_up) return opening;
  return "Writing summary";
}

const REASONS: Array<[string[], string | null]> = [
  [["no json object", "json parse error", "json unusable"], "the brain's answer wasn't usable"],
  [["llm lock poisoned"], "the brain thread died"],
  [["connection refused", "llama failed", "warm llm failed"], "the brain wasn't running"],
  [["timed out", "timeout"], "the brain timed out"],
  [["cloud brain isn't ready"], null],
  [["401", "unauthorized", "api key"], "the cloud brain rejected the key"],
  [["429", "rate limit"], "the cloud brain was rate limited"],
];

export function filingReason(error: string): string {
  const text = str(error);
  const lower = text.toLowerCase();
  if (lower.trim() === "") return "no reason recorded";
  for (const [needles, reason] of REASONS) {
    if (needles.some((n) => lower.includes(n))) return reason ?? text.trim();
  }
  const whole = lower.trim();
  if (lower.includes("query returned no rows") || whole === "session not found." || whole === "note not found.")
    return "the recording is gone";
  if (isToolMissingError(text) || ["llama-cli", "llama-server"].some((n) => lower.includes(n)))
    return "the local brain isn't installed";
  return text.trim();
}

export interface FilingStatus {
  text: string;
  gaveUp: boolean;
  /** The stored error as it was written, when the text says it in other words; else empty (the
   * text holds it already, and it is never said twice). */
  detail: string;
}

export function filingStatus(s: SessionLike): FilingStatus | null {
  const error = str(s.organize_error);
  if (error.trim() === "" && !s.organize_gave_up) return null;
  const reason = filingReason(error);
  const detail = error.trim() === reason ? "" : error.trim();
  if (s.organize_gave_up) return { text: `Filing gave up — ${reason}`, gaveUp: true, detail };
  const fails = num(s.organize_fails);
  return { text: `Filing is retrying${fails > 1 ? ` (${fails} tries)` : ""} — ${reason}`, gaveUp: false, detail };
}

export function filingStatusText(s: SessionLike): string {
  return filingStatus(s)?.text ?? "";
}

// ---- session tasks -----------------------------------------------------------------------------

export interface TaskGroup {
  id: string;
  label: string;
  tasks: BoardTask[];
}

export interface SessionTasks {
  groups: TaskGroup[];
  showLabels: boolean;
}

export function sessionTasks(sessionId: string, actions: BoardTask[], notes: NoteListItem[], projects: ProjectRow[]): SessionTasks {
  const ids = new Set([sessionId, ...notes.filter((n) => n.session_id === sessionId).map((n) => n.id)]);
  const groups: TaskGroup[] = [];
  const byId = new Map<string, TaskGroup>();
  for (const t of actions) {
    if (!ids.has(t.noteId)) continue;
    const pid = str(t.projectId).trim();
    const gid = pid === "" ? "unstamped" : pid;
    let g = byId.get(gid);
    if (!g) {
      const name = pid === "" ? "" : str(projects.find((p) => p.id === pid)?.name).trim();
      g = { id: gid, label: name, tasks: [] };
      byId.set(gid, g);
      groups.push(g);
    }
    g.tasks.push(t);
  }
  const named = groups.filter((g) => g.id !== "unstamped").length;
  const unstamped = byId.has("unstamped");
  return { groups, showLabels: named > 1 || (named === 1 && unstamped) };
}

// ---- transcript turns --------------------------------------------------------------------------

export type Side = "you" | "them" | "other";

export interface Turn {
  speaker: string;
  side: Side;
  text: string;
}

/** a followed by b without repeating what a ends with and b begins with; null when they don't overlap. */
export function overlapJoin(a: string, b: string): string | null {
  const m = Math.min(a.length, b.length);
  if (m < 12) return null;
  const low = Math.min(24, m);
  // Only suffixes of a that start where b's first character occurs can match; walk those
  // from the longest down instead of trying every length.
  const first = b[0];
  for (let start = a.length - m; start <= a.length - low; start++) {
    start = a.indexOf(first, start);
    if (start < 0 || start > a.length - low) break;
    const k = a.length - start;
    if (b.startsWith(a.slice(start))) return a + b.slice(k);
  }
  return null;
}

/** The stored live transcript's windows (split by dashed lines) folded into one text. */
export function joinWindows(text: string): string {
  const parts = str(text)
    .split(/\n[ \t]*-{3,}[ \t]*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (parts.length < 2) return str(text).trim();
  let acc = parts[0];
  for (const part of parts.slice(1)) {
    if (part.includes(acc)) acc = part;
    else if (acc.includes(part)) continue;
    else acc = overlapJoin(acc, part) ?? `${acc}\n\n${part}`;
  }
  return acc;
}

/** Time stamps at line starts out, one blank line between tidy paragraphs. */
export function cleanParagraphs(text: string): string {
  return text
    .replace(/^[ \t]*\[\d{1,2}:\d{2}(?::\d{2})?(?:\.\d+)?\][ \t]*/gm, "")
    .split(/\n\s*\n/)
    .map((p) => p.replace(/\s+/g, " ").trim())
    .filter((p) => p !== "")
    .join("\n\n");
}

const TIME_STAMP = /^\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d+)?$/;
const LABEL = /\[([^\]\n]{1,32})\]|(?:^|\n)[ \t]*(you|them|me|computer|speaker\s*\d+)[ \t]*:/gi;

function speakerOf(label: string): { speaker: string; side: Side } {
  const l = label.trim();
  const lower = l.toLowerCase();
  if (lower === "you" || lower === "me") return { speaker: "You", side: "you" };
  if (lower === "them" || lower === "other" || lower === "computer") return { speaker: "Them", side: "them" };
  return { speaker: l, side: "other" };
}

interface Label {
  start: number;
  end: number;
  name: string;
}

function findLabels(text: string): Label[] {
  const out: Label[] = [];
  LABEL.lastIndex = 0;
  for (let m = LABEL.exec(text); m; m = LABEL.exec(text)) {
    if (m[1] !== undefined) {
      if (TIME_STAMP.test(m[1].trim())) continue;
      out.push({ start: m.index, end: m.index + m[0].length, name: m[1] });
    } else {
      out.push({ start: m.index, end: m.index + m[0].length, name: m[2] });
    }
  }
  return out;
}

export function hasSpeakerLabel(text: string): boolean {
  return findLabels(str(text)).length > 0;
}

export interface TurnOptions {
  speaker?: string;
  side?: Side;
  guest?: string;
}

export function parseTurns(text: string, options: TurnOptions = {}): Turn[] {
  const joined = joinWindows(text);
  if (joined === "") return [];
  const turns: Turn[] = [];
  let speaker = options.speaker ?? "";
  let side: Side = options.side ?? "other";
  const add = (piece: string) => {
    const clean = cleanParagraphs(piece);
    if (clean === "") return;
    const last = turns[turns.length - 1];
    if (last && last.side === side && last.speaker === speaker) last.text += `\n\n${clean}`;
    else turns.push({ speaker, side, text: clean });
  };
  let at = 0;
  for (const label of findLabels(joined)) {
    add(joined.slice(at, label.start));
    const who = speakerOf(label.name);
    speaker = who.side === "them" && options.guest ? options.guest : who.speaker;
    side = who.side;
    at = label.end;
  }
  add(joined.slice(at));
  return turns;
}

export function twoSidedTurns(mic: string, them: string, guest?: string): Turn[] {
  return [
    ...parseTurns(mic, { speaker: "You", side: "you" }),
    ...parseTurns(them, { speaker: guest || "Them", side: "them", guest }),
  ];
}

function sentences(text: string): string[] {
  return text
    .split(/(?<=[.!?])\s+/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

const PARAGRAPH_MAX = 220;

/** A turn's text as the paragraphs shown: long paragraphs become pairs of sentences. */
export function turnParagraphs(text: string): string[] {
  const out: string[] = [];
  for (const para of str(text).split(/\n\s*\n/)) {
    const p = para.trim();
    if (p === "") continue;
    if ([...p].length <= PARAGRAPH_MAX) {
      out.push(p);
      continue;
    }
    const parts = sentences(p);
    if (parts.length < 3) {
      out.push(p);
      continue;
    }
    let current: string[] = [];
    let length = 0;
    for (const s of parts) {
      const len = [...s].length;
      if (current.length > 0 && (current.length >= 2 || length + len > PARAGRAPH_MAX)) {
        out.push(current.join(" "));
        current = [];
        length = 0;
      }
      current.push(s);
      length += len;
    }
    if (current.length > 0) out.push(current.join(" "));
  }
  return out;
}

export function summaryParagraphs(summary: string): string[] {
  const t = str(summary).trim();
  if (t === "") return [];
  if (/\n\s*\n/.test(t))
    return t
      .split(/\n\s*\n/)
      .map((p) => p.trim())
      .filter((p) => p !== "");
  if (t.includes("\n"))
    return t
      .split(/\r?\n/)
      .map((p) => p.trim())
      .filter((p) => p !== "");
  const parts = sentences(t);
  if (parts.length <= 2) return [t];
  const out: string[] = [];
  for (let i = 0; i < parts.length; i += 2) out.push(parts.slice(i, i + 2).join(" "));
  return out;
}

export function sameText(a: string, b: string): boolean {
  const x = normaliseForCompare(a);
  const y = normaliseForCompare(b);
  if (x === "" || y === "") return false;
  if (x === y) return true;
  if (x.length >= 40 && y.includes(x)) return true;
  return y.length >= 40 && x.includes(y) && x.length <= 1.12 * y.length;
}

// ---- transcript sources ------------------------------------------------------------------------

export type TranscriptSource = "best" | "whisper" | "windows" | "mic" | "them";

export const SOURCE_LABELS: Record<TranscriptSource, string> = {
  best: "Best",
  whisper: "Whisper",
  windows: "Captions",
  mic: "Microphone",
  them: "Computer",
};

export function sourceText(source: TranscriptSource, s: SessionLike): string {
  const windows = str(s.windows_transcript).trim();
  const whisper = str(s.whisper_transcript).trim();
  const live = str(s.live_transcript).trim();
  const you = str(s.whisper_you).trim();
  const them = str(s.whisper_them).trim();
  if (source === "windows") return windows;
  if (source === "whisper") return whisper;
  if (source === "mic") return you;
  if (source === "them") return them;
  if (s.transcribe_engine === "windows") {
    const h = windows || whisper || live;
    if (them !== "") return h === "" ? `[Them] ${them}` : `[You] ${h} [Them] ${them}`;
    return h;
  }
  return whisper || windows || live;
}

export function guestOf(s: SessionLike): string | undefined {
  const people = Array.isArray(s.calendar?.people) ? (s.calendar?.people as unknown[]) : [];
  if (people.length !== 1) return undefined;
  const name = str(people[0]).trim();
  return name === "" ? undefined : name;
}

export function sourceTurns(source: TranscriptSource, s: SessionLike, captions = ""): Turn[] {
  const guest = guestOf(s);
  const you = str(s.whisper_you).trim();
  const them = str(s.whisper_them).trim();
  if (source === "mic") return parseTurns(you || sourceText("mic", s), { speaker: "You", side: "you" });
  if (source === "them") return parseTurns(them || sourceText("them", s), { speaker: guest || "Them", side: "them", guest });
  const text = sourceText(source, s);
  if (hasSpeakerLabel(text)) return parseTurns(text, { guest });
  if (you !== "" && them !== "") {
    if (source === "best" || source === "whisper") return twoSidedTurns(you, them, guest);
    if (source === "windows") return twoSidedTurns(str(s.windows_transcript).trim() || you, them, guest);
  }
  const opts: TurnOptions = source === "windows" ? { speaker: "You", side: "you" } : {};
  return parseTurns(text !== "" ? text : captions, opts);
}

export function sourcesOffered(s: SessionLike): TranscriptSource[] {
  const out: TranscriptSource[] = ["best"];
  if ([s.whisper_transcript, s.whisper_you, s.whisper_them].some((t) => str(t).trim() !== "")) out.push("whisper");
  // Windows text that is already what "Best" shows is no second choice (a session with only a
  // windows transcript offers no menu).
  const windows = str(s.windows_transcript).trim();
  if (windows !== "" && windows !== sourceText("best", s)) out.push("windows");
  if (str(s.whisper_them).trim() !== "") out.push("mic", "them");
  return out;
}
