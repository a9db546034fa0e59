// The rules of the task board, the task modal and the signals view that do not need a screen:
// stages and columns, the texts the modal takes from a work order, the quote filter, where a signal
// leads, and how a failed optimistic edit is undone.

import type { BoardTask, NoteListItem, SignalRow } from "../../core/types";
import type { SectionKey } from "../notes/noteRules";

// ---- cards and stages --------------------------------------------------------------------------

export interface TaskStage {
  id: string;
  title: string;
}

export const DEFAULT_STAGES: ReadonlyArray<TaskStage> = Object.freeze([
  { id: "todo", title: "To Do" },
  { id: "doing", title: "Doing" },
  { id: "done", title: "Done" },
]);

export function defaultStages(): TaskStage[] {
  return DEFAULT_STAGES.map((s) => ({ ...s }));
}

/** The column that takes cards whose status is no stage of the board. */
export const OTHER_ID = "__other";
export const OTHER_TITLE = "Other";

export const BOARD_NOTE_PREFIX = "board::";
export const INBOX_ID = "inbox";

export function isBoardNote(noteId: string): boolean {
  return noteId.startsWith(BOARD_NOTE_PREFIX);
}

export function cardKey(card: { noteId: string; text: string }): string {
  return `${card.noteId}|${card.text}`;
}

export function sameCard(a: { noteId: string; text: string }, b: { noteId: string; text: string }): boolean {
  return a.noteId === b.noteId && a.text === b.text;
}

export function effectiveStatus(card: { status?: string | null; done: boolean }): string {
  const s = card.status ?? "";
  if (s !== "") return s;
  return card.done ? "done" : "todo";
}

const STAGE_ID_MAX = 48;

/** A stage id made from a stage name, unique among `taken`. */
export function stageIdFromName(name: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  let base = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, STAGE_ID_MAX);
  if (base === "") base = "stage";
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) {
    const suffix = `-${n}`;
    const id = base.slice(0, STAGE_ID_MAX - suffix.length) + suffix;
    if (!used.has(id)) return id;
  }
}

/** Stages as the core answered them; anything that is not a list of {id, title} counts as none. */
export function readStages(answer: unknown): TaskStage[] {
  if (!Array.isArray(answer)) return [];
  const out: TaskStage[] = [];
  for (const s of answer) {
    if (!s || typeof s !== "object") continue;
    const r = s as Record<string, unknown>;
    if (typeof r.id !== "string" || r.id === "") continue;
    out.push({ id: r.id, title: typeof r.title === "string" ? r.title : r.id });
  }
  return out;
}

export interface Column {
  id: string;
  title: string;
  other: boolean;
  cards: BoardTask[];
}

/** The board's columns: one per stage, and "Other" after them while some card has no stage. */
export function columnsOf(stages: ReadonlyArray<TaskStage>, cards: ReadonlyArray<BoardTask>): Column[] {
  const columns: Column[] = stages.map((s) => ({ id: s.id, title: s.title, other: false, cards: [] }));
  const byId = new Map(columns.map((c) => [c.id, c]));
  const other: Column = { id: OTHER_ID, title: OTHER_TITLE, other: true, cards: [] };
  for (const card of cards) (byId.get(effectiveStatus(card)) ?? other).cards.push(card);
  if (other.cards.length > 0) columns.push(other);
  return columns;
}

/** The cards of a board: the Inbox holds the cards without a project. */
export function cardsOfBoard(actions: ReadonlyArray<BoardTask>, board: string | null): BoardTask[] {
  if (board === null) return [];
  if (board === INBOX_ID) return actions.filter((a) => !a.projectId);
  return actions.filter((a) => a.projectId === board);
}

/** The id under which a board's stages are stored and its new tasks filed. */
export function stageBoardId(board: string | null): string {
  return board === null || board === INBOX_ID ? "all" : board;
}

// ---- owners ------------------------------------------------------------------------------------

export interface Person {
  id: string;
  name: string;
}

/** The tag a claim stores: the person id, a vertical bar and the name; empty without an id. */
export function ownerTag(person: Person | null | undefined): string {
  const id = person?.id ?? "";
  if (id === "") return "";
  const name = (person?.name ?? "").trim();
  return name === "" ? id : `${id}|${name}`;
}

export function parseOwner(tag: string): Person {
  const t = tag.trim();
  const bar = t.indexOf("|");
  if (bar <= 0) return { id: t, name: "" };
  return { id: t.slice(0, bar), name: t.slice(bar + 1) };
}

export function ownerIsMe(tag: string, person: Person | null | undefined): boolean {
  const id = parseOwner(tag).id;
  return id !== "" && id === (person?.id ?? "");
}

export function initialsFromName(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  const chars = (w: string) => Array.from(w);
  if (words.length === 1) return chars(words[0]).slice(0, 2).join("").toUpperCase();
  return (chars(words[0])[0] + chars(words[words.length - 1])[0]).toUpperCase();
}

// ---- optimistic edits --------------------------------------------------------------------------

export type CardFields = Pick<BoardTask, "status" | "done" | "owner">;

/**
 * Undoes one failed edit of a card: the fields come back to `before` only while the card still
 * holds what that edit set (`set`); a card that moved on belongs to a newer edit and stays.
 */
export function undoEdit(
  actions: BoardTask[] | null,
  card: { noteId: string; text: string },
  set: Partial<CardFields>,
  before: Partial<CardFields>,
): BoardTask[] | null {
  if (!actions) return actions;
  let changed = false;
  const next = actions.map((a) => {
    if (!sameCard(a, card)) return a;
    for (const key of Object.keys(set) as Array<keyof CardFields>) {
      if ((a[key] ?? "") !== (set[key] ?? "")) return a;
    }
    changed = true;
    return { ...a, ...before };
  });
  return changed ? next : actions;
}

export function applyEdit(actions: BoardTask[] | null, card: { noteId: string; text: string }, set: Partial<CardFields>): BoardTask[] | null {
  if (!actions) return actions;
  return actions.map((a) => (sameCard(a, card) ? { ...a, ...set } : a));
}

// ---- texts of the task modal -------------------------------------------------------------------

/** Lower case, every run of characters other than a–z and 0–9 made one space, trimmed. */
export function normalForm(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();
}

/** Runs of white space made one space, trimmed. */
export function collapsed(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

export function nearEqual(a: string, b: string): boolean {
  const x = normalForm(a);
  const y = normalForm(b);
  if (x === "" && y === "") return true;
  if (x === "" || y === "") return false;
  if (x === y) return true;
  const [short, long] = x.length <= y.length ? [x, y] : [y, x];
  return short.length >= 16 && long.includes(short) && long.length - short.length < 18;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Matches any of the entries, in any letter case, only where they stand as whole words. */
function wholeWords(entries: ReadonlyArray<string>): RegExp {
  return new RegExp(`(?<![\\p{L}\\p{N}_])(?:${entries.map(escape).join("|")})(?![\\p{L}\\p{N}_])`, "iu");
}

// Curly apostrophes read like straight ones.
const plain = (text: string) => text.replace(/[\u2018\u2019]/g, "'");

const BOILERPLATE = ["needs a call before", "say it out loud", "loop closes", "pick the decision up", "this is:", "hand to an ai", "make a call"];
const DISCUSSION = wholeWords(["discussed", "talked about", "mentioned", "went over", "reviewed", "covered"]);
const ACTION = wholeWords([
  "should", "shouldn't", "will", "won't", "need to", "needs to", "have to", "has to", "let's", "lets", "going to",
  "gonna", "decided", "decision", "plan is", "ship", "send", "email", "call", "schedule", "plop", "put", "move", "land",
  "review", "wait until", "do not", "don't", "can wait", "want you to", "i need", "we need", "instead", "before we", "after we",
]);
const PLACEMENT = wholeWords(["without", "into", "belongs", "goes in", "go in", "go into", "is the", "are the", "then", "first,", "first then"]);
const CONCRETE = wholeWords([
  "friday", "monday", "tuesday", "wednesday", "thursday", "saturday", "sunday", "today", "tomorrow", "week", "email",
  "quote", "schedule", "column", "invoice", "vendor", "roof", "photo", "ui",
]);
const TOPIC_TURN = wholeWords(["in terms of", "what about", "how about", "speaking of"]);
const RAMBLING = [
  /\banything (?:that )?you can possibly\b/i,
  /\byou got a list\b/i,
  /\bfind something (?:that )?(?:i'm|i am|we're|we are|you're|you are) looking for\b/i,
  /\bsomething that (?:i'm|i am|we're|we are) looking for\b/i,
  /\bmove forward with this\b/i,
  /\bstarts by identifying\b/i,
];
const FILLER = /^(?:yeah|yep|yup|yes|no|nah|ok|okay|alright|right|sure|uh|um|hmm|huh|mhm|mm)(?:$|[.,!? ])/i;
const SPELLED_OUT = /(?<![\p{L}\p{N}-])\p{L}(?:-\p{L}){2,}(?![\p{L}\p{N}])/u;
const DANGLING_END = /(?:(?<![\p{L}\p{N}])(?:to|the|a|an|and|or|of|for|in|on|at|with)|[—–-])\s*$/iu;
const CUT_WORD = /[\p{L}\p{N}]-\s+\p{Lu}/u;
const HEDGE_OPENING = /^(?:i'd|i would|we'd|we would)(?![\p{L}\p{N}])/iu;
const SOMETHING = /(?<![\p{L}\p{N}])something(?![\p{L}\p{N}])/iu;

function hasBoilerplate(text: string): boolean {
  const lower = plain(text).toLowerCase();
  return BOILERPLATE.some((b) => lower.includes(b));
}

function usableHeading(text: string): boolean {
  const c = collapsed(text);
  return c !== "" && !hasBoilerplate(c) && !DISCUSSION.test(plain(c)) && Array.from(c).length <= 140;
}

function clean(text: string, against?: string): string {
  const c = collapsed(text);
  if (c === "" || hasBoilerplate(c)) return "";
  if (against !== undefined && nearEqual(c, against)) return "";
  return c;
}

export interface ModalTexts {
  heading: string;
  context: string;
  doneWhen: string;
}

/** Heading, context and done-when of the task modal, from the card's text and its work order. */
export function modalTexts(cardText: string, why: string, focus: string): ModalTexts {
  const card = collapsed(cardText);
  const focusClean = clean(focus);
  const heading = usableHeading(card) ? card : usableHeading(focusClean) ? focusClean : card;
  const doneWhen = clean(focusClean, heading);
  const whyClean = clean(why, heading);
  const context = nearEqual(whyClean, doneWhen) || nearEqual(whyClean, card) ? "" : whyClean;
  return { heading, context, doneWhen };
}

function balanced(text: string, open: string, close: string): boolean {
  let depth = 0;
  for (const ch of text) {
    if (ch === open) depth++;
    else if (ch === close && --depth < 0) return false;
  }
  return depth === 0;
}

/** Whether one quote (collapsed) reads as a useful line of the talk. */
export function quoteKept(quote: string): boolean {
  const q = plain(quote);
  const words = q.split(" ").filter((w) => w !== "").length;
  if (words < 7) return false;
  if (SPELLED_OUT.test(q)) return false;
  if (/to-\s*$/i.test(q) || DANGLING_END.test(q)) return false;
  if (CUT_WORD.test(q)) return false;
  const turn = TOPIC_TURN.test(q);
  if (turn) return false;
  if (RAMBLING.some((r) => r.test(q))) return false;
  if (FILLER.test(q)) return false;
  if (HEDGE_OPENING.test(q) && SOMETHING.test(q)) return false;
  if (!balanced(q, "[", "]") || !balanced(q, "(", ")")) return false;
  if (q.startsWith("[") || q.endsWith("]")) return false;
  if (q.includes("?") && words < 12) return false;
  const action = ACTION.test(q);
  const placement = PLACEMENT.test(q);
  if (!action && !placement) return false;
  const concrete = /\p{N}/u.test(q) || /.\p{Lu}\p{Ll}{2}/u.test(q) || CONCRETE.test(q);
  return concrete || (action && placement);
}

/** At most three quotes that pass the filter, none near-equal to an excluded text or to another. */
export function filterQuotes(quotes: ReadonlyArray<unknown>, excluded: ReadonlyArray<string>): string[] {
  const kept: string[] = [];
  for (const raw of quotes) {
    if (kept.length >= 3) break;
    if (typeof raw !== "string") continue;
    const q = collapsed(raw);
    if (q === "" || !quoteKept(q)) continue;
    if (excluded.some((x) => x !== "" && nearEqual(q, x))) continue;
    if (kept.some((k) => nearEqual(q, k))) continue;
    kept.push(q);
  }
  return kept;
}

export interface WorkOrderView {
  why: string;
  focus: string;
  quotes: unknown[];
  prompt: string;
}

/** The fields of a work order the modal reads; anything else counts as no order. */
export function readWorkOrder(answer: unknown): WorkOrderView | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const r = answer as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { why: text(r.why), focus: text(r.focus), quotes: Array.isArray(r.quotes) ? r.quotes : [], prompt: text(r.prompt) };
}

// ---- signals -----------------------------------------------------------------------------------

export const SIGNAL_LABELS: Readonly<Record<string, string>> = {
  duplicates: "Duplicates",
  weak_title: "Hard to find",
  low_confidence: "Still thin",
  open_decision: "Open decision",
  stale_task: "Not moving",
  filing_stalled: "Didn't file",
};

export function signalLabel(kind: string): string {
  return SIGNAL_LABELS[kind] ?? kind;
}

export type SignalTarget =
  | { kind: "note"; id: string; tab: Extract<SectionKey, "actions" | "summary">; task: BoardTask | null }
  | { kind: "session"; id: string }
  | { kind: "task"; task: BoardTask };

function taskFor(actions: ReadonlyArray<BoardTask>, noteId: string, text: string): BoardTask {
  return (
    actions.find((a) => a.noteId === noteId && a.text === text) ?? {
      kind: "",
      noteId,
      noteTitle: "",
      projectId: null,
      text,
      done: false,
      status: "",
      owner: "",
    }
  );
}

/** Where a signal's open button leads; null when nothing it names is left. */
export function signalTarget(
  signal: SignalRow,
  notes: ReadonlyArray<Pick<NoteListItem, "id" | "trashed">>,
  actions: ReadonlyArray<BoardTask>,
): SignalTarget | null {
  if (signal.kind === "filing_stalled" && signal.sessionId) return { kind: "session", id: signal.sessionId };
  const ids = signal.noteIds.map((id) => id.trim()).filter((id) => id !== "");
  const text =
    signal.actionText !== undefined
      ? signal.actionText.trim()
      : signal.kind === "open_decision"
        ? signal.detail.trim()
        : "";
  const task = text === "" ? null : text;
  const note = ids.find((id) => !isBoardNote(id) && notes.some((n) => n.id === id && !n.trashed));
  if (note !== undefined) {
    return { kind: "note", id: note, tab: task ? "actions" : "summary", task: task ? taskFor(actions, note, task) : null };
  }
  if (task) {
    const found = actions.find((a) => a.text === task && (ids.length === 0 || ids.includes(a.noteId)));
    if (found) return { kind: "task", task: found };
    const board = ids.find(isBoardNote);
    if (board !== undefined) return { kind: "task", task: taskFor(actions, board, task) };
  }
  return null;
}

export function openLabel(target: SignalTarget): string {
  return target.kind === "note" ? "Open the note" : target.kind === "session" ? "Open the take" : "Open";
}
