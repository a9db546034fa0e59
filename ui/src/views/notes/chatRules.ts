// How note chat answers are read: the text shown for a model's answer, and the change proposal found
// in an answer whose turn came without one.

import type { MindMapNode } from "../../core/types";

export interface ProposalItem {
  text: string;
  done: boolean;
}

export interface NoteProposal {
  title: string | null;
  summary: string | null;
  action_items: ProposalItem[] | null;
  mind_map: MindMapNode[] | null;
  tags: string[] | null;
  category: string | null;
}

export interface ChatTurn {
  role: string;
  text: string;
  proposal: NoteProposal | null;
}

export const PROPOSAL_KEYS = ["title", "summary", "action_items", "mind_map", "tags", "category"] as const;

export const STARTERS = [
  "Turn this into a clear plan",
  "Tighten the summary",
  "What decisions are in here?",
  "Add the missing follow-up tasks",
] as const;

export const EMPTY_ANSWER = "Here's an update for this note.";
export const CHAT_APOLOGY = "I couldn't answer just now. Try again in a moment.";

// The core's texts for a chat that nothing will answer until the user acts: the cloud brain not
// ready (sign-in among them), no engine set up, an engine choice to make, the local safety check.
const MISSING_BRAIN = ["cloud brain isn't ready", "no thinking brain is set up", "pick an engine in settings", "local ai safety check"];

/**
 * The assistant's turn after a send failed: when the failure says what is missing (an engine to set
 * up, a sign-in), that, since trying again will not help; otherwise the apology to try again.
 */
export function chatFailureReply(error: string): string {
  const reason = error.trim();
  const lower = reason.toLowerCase();
  return MISSING_BRAIN.some((m) => lower.includes(m)) ? `I can't answer yet. ${reason}` : CHAT_APOLOGY;
}

const TEMPLATE_MARKERS = ["<|im_start|>", "<|im_end|>", "<|endoftext|>"];
const PROPOSAL_JSON = /\{\s*"(?:title|summary|action_items|mind_map|tags|category)"/;
const LOOSE_ITEMS = 24;

/** Where a proposal marker starts: "---PROPOSAL---" (exact) or "PROPOSAL:" (any case) at the start or after white space. */
function markerStart(text: string): number {
  const exact = /(^|\s)---PROPOSAL---/.exec(text);
  const loose = /(^|\s)proposal:/i.exec(text);
  const at = (m: RegExpExecArray | null) => (m ? m.index + m[1].length : -1);
  const a = at(exact);
  const b = at(loose);
  if (a < 0) return b;
  if (b < 0) return a;
  return Math.min(a, b);
}

/** Where a marker that ends the text starts, or -1. */
function trailingMarker(t: string): number {
  const m = /(?:^|\s)(---PROPOSAL---|proposal:)$/i.exec(t);
  if (!m) return -1;
  if (m[1].startsWith("-") && m[1] !== "---PROPOSAL---") return -1;
  return t.length - m[1].length;
}

/** The text shown for an assistant answer. */
export function displayText(answer: string): string {
  let t = String(answer ?? "");
  for (const m of TEMPLATE_MARKERS) t = t.split(m).join("\n");
  const fence = t.indexOf("```");
  if (fence >= 0) t = t.slice(0, fence);
  const marker = markerStart(t);
  if (marker >= 0) t = t.slice(0, marker);
  const json = PROPOSAL_JSON.exec(t);
  if (json) t = t.slice(0, json.index);
  t = t.trim();
  for (let tail = trailingMarker(t); tail >= 0; tail = trailingMarker(t)) t = t.slice(0, tail).trim();
  return t === "" ? EMPTY_ANSWER : t;
}

/** The first balanced object from the first "{" at or after `from`; null when it never closes. */
export function balancedObject(text: string, from = 0): string | null {
  const start = text.indexOf("{", from);
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}") {
      depth--;
      if (depth === 0) return text.slice(start, i + 1);
    }
  }
  return null;
}

/** Backslash-n, backslash-t, backslash-quote, then double backslash, in that order. */
export function unescapeLoose(value: string): string {
  return value.split("\\n").join("\n").split("\\t").join("\t").split('\\"').join('"').split("\\\\").join("\\");
}

const trimmedOrNull = (v: unknown): string | null => {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
};

function isEmptyProposal(p: NoteProposal): boolean {
  return p.title === null && p.summary === null && p.action_items === null && p.mind_map === null && p.tags === null && p.category === null;
}

/** A proposal from a parsed object (null when it holds nothing). */
export function proposalFromObject(o: Record<string, unknown>): NoteProposal | null {
  const items: ProposalItem[] = [];
  if (Array.isArray(o.action_items)) {
    for (const a of o.action_items) {
      if (typeof a === "string") {
        const text = a.trim();
        if (text !== "") items.push({ text, done: false });
      } else if (a && typeof a === "object" && !Array.isArray(a) && typeof (a as { text?: unknown }).text === "string") {
        const text = ((a as { text: string }).text ?? "").trim();
        if (text !== "") items.push({ text, done: (a as { done?: unknown }).done === true });
      }
    }
  }
  const tags = Array.isArray(o.tags) ? o.tags.filter((t): t is string => typeof t === "string" && t.trim() !== "") : [];
  const p: NoteProposal = {
    title: trimmedOrNull(o.title),
    summary: trimmedOrNull(o.summary),
    action_items: items.length > 0 ? items : null,
    mind_map: Array.isArray(o.mind_map) && o.mind_map.length > 0 ? (o.mind_map as MindMapNode[]) : null,
    tags: tags.length > 0 ? tags : null,
    category: trimmedOrNull(o.category),
  };
  return isEmptyProposal(p) ? null : p;
}

const STRING_VALUE = '"((?:[^"\\\\]|\\\\.)*)"';

function looseValue(text: string, key: string): string | null {
  const m = new RegExp(`"${key}"\\s*:\\s*${STRING_VALUE}`).exec(text);
  if (!m) return null;
  const v = unescapeLoose(m[1]).trim();
  return v === "" ? null : v;
}

function looseItems(text: string): ProposalItem[] {
  const start = text.indexOf('"action_items"');
  if (start < 0) return [];
  let end = text.length;
  for (const key of ['"mind_map"', '"tags"']) {
    const at = text.indexOf(key, start);
    if (at >= 0 && at < end) end = at;
  }
  const span = text.slice(start, end);
  const items: ProposalItem[] = [];
  const re = new RegExp(`"text"\\s*:\\s*${STRING_VALUE}`, "g");
  for (let m = re.exec(span); m && items.length < LOOSE_ITEMS; m = re.exec(span)) {
    const t = unescapeLoose(m[1]).trim();
    if (t !== "") items.push({ text: t, done: false });
  }
  return items;
}

/** The proposal written into an answer's text, when there is one. */
export function proposalFromText(text: string): NoteProposal | null {
  const t = String(text ?? "");
  const json = PROPOSAL_JSON.exec(t);
  if (!json && !t.includes('"action_items"')) return null;
  const object = balancedObject(t, json ? json.index : 0);
  if (object !== null) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(object);
    } catch {
      parsed = undefined;
    }
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      const o = parsed as Record<string, unknown>;
      if (PROPOSAL_KEYS.some((k) => k in o)) return proposalFromObject(o);
    }
  }
  const title = looseValue(t, "title");
  const summary = looseValue(t, "summary");
  const items = looseItems(t);
  if (title === null && summary === null && items.length === 0) return null;
  return { title, summary, action_items: items.length > 0 ? items : null, mind_map: null, tags: null, category: null };
}

/** A stored proposal as the page holds it (null when it is not an object or holds nothing). */
export function readStoredProposal(v: unknown): NoteProposal | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  return proposalFromObject(v as Record<string, unknown>);
}

/** A turn as the core sent it, read defensively. */
export function readTurn(v: unknown): ChatTurn | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const role = o.role === "user" ? "user" : "assistant";
  const text = typeof o.text === "string" ? o.text : "";
  return { role, text, proposal: readStoredProposal(o.proposal) };
}

/** The proposal a turn offers: its stored one, else for an answer the one found in its text. */
export function turnProposal(turn: ChatTurn): NoteProposal | null {
  if (turn.proposal) return turn.proposal;
  if (turn.role !== "assistant") return null;
  return proposalFromText(turn.text);
}

export interface ShownNode {
  label: string;
  children: ShownNode[];
}

/** The mind map of a proposal card: trimmed labels, "(untitled)" for a node with children only. */
export function shownMindMap(nodes: unknown): ShownNode[] {
  if (!Array.isArray(nodes)) return [];
  const out: ShownNode[] = [];
  for (const n of nodes) {
    if (!n || typeof n !== "object") continue;
    const o = n as { label?: unknown; children?: unknown };
    const label = typeof o.label === "string" ? o.label.trim() : "";
    const children = shownMindMap(o.children);
    if (label === "" && children.length === 0) continue;
    out.push({ label: label || "(untitled)", children });
  }
  return out;
}
