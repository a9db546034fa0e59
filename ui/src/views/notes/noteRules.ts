// How one note is shown: its sections, its status line, its stamps and tags, and the tag edits.

import type { ActionItem, BoardTask, NoteDetail, OrganizerMode, ProjectRow } from "../../core/types";
import { isHiddenTag, tagsAlike } from "../library/shelfRules";

export const SECTIONS = [
  ["summary", "Summary"],
  ["transcript", "Transcript"],
  ["actions", "Tasks"],
  ["mindmap", "Mind map"],
  ["chat", "Chat"],
] as const;

export type SectionKey = (typeof SECTIONS)[number][0];

export const SUGGESTED_TAGS = ["important", "follow-up", "bug", "decision", "idea", "reference"] as const;

export function isSectionKey(v: unknown): v is SectionKey {
  return SECTIONS.some(([k]) => k === v);
}

/** The focus tab first, then the other sections in their fixed order. */
export function sectionOrder(tab: string | undefined): SectionKey[] {
  const keys = SECTIONS.map(([k]) => k) as SectionKey[];
  const focus: SectionKey = isSectionKey(tab) ? tab : "summary";
  return [focus, ...keys.filter((k) => k !== focus)];
}

// ---- status line --------------------------------------------------------------------------------

const MIND_MAP_ONLY = /^mind\s*map[\s\d%]*$/i;

export function isMindMapMessage(msg: string): boolean {
  return MIND_MAP_ONLY.test(msg) || /^organized/i.test(msg);
}

const QUIET_READY = ["ready", "organized", "updated", "restored"];

/** The line under the title: a mind-map confidence, a status message, or nothing (null). */
export function statusLine(note: Pick<NoteDetail, "status" | "status_message" | "mind_map_confidence">): string | null {
  const conf = typeof note.mind_map_confidence === "number" && Number.isFinite(note.mind_map_confidence) ? note.mind_map_confidence : 0;
  const n = Math.round(conf);
  const pct = n <= 0 || n >= 85 ? null : `mind map ${n}%`;
  const msg = String(note.status_message ?? "").trim();
  const status = String(note.status ?? "");
  if (status === "error") return msg !== "" && msg.toLowerCase() !== "ready" ? msg : null;
  if (status !== "ready") {
    if (msg === "" || msg.toLowerCase() === status.toLowerCase() || isMindMapMessage(msg)) return pct;
    return msg;
  }
  if (msg === "" || isMindMapMessage(msg) || QUIET_READY.includes(msg.toLowerCase())) return pct;
  return msg;
}

// ---- stamps and tags ----------------------------------------------------------------------------

export interface Stamp {
  text: string;
  /** The project, for the project stamp only (it is drawn in the project's colour). */
  project?: ProjectRow;
}

type StampNote = Pick<NoteDetail, "project_id" | "lens" | "category" | "tags">;

/** The project's name, the lens's label and the category, without empties, hidden tags and repeats. */
export function noteStamps(note: StampNote, projects: readonly ProjectRow[], modes: readonly OrganizerMode[]): Stamp[] {
  const out: Stamp[] = [];
  const project = note.project_id ? projects.find((p) => p.id === note.project_id) : undefined;
  const lens = note.lens ? (modes.find((m) => m.id === note.lens)?.label ?? note.lens) : "";
  const candidates: Stamp[] = [
    project ? { text: project.name, project } : { text: "" },
    { text: lens ?? "" },
    { text: note.category ?? "" },
  ];
  for (const c of candidates) {
    const text = c.text.trim();
    if (text === "" || isHiddenTag(text)) continue;
    if (out.some((s) => tagsAlike(s.text, text))) continue;
    out.push({ ...c, text });
  }
  return out;
}

/** The note's own tags as shown: no repeats, none like a stamp, no hidden tag. */
export function shownTags(tags: readonly string[], stamps: readonly Stamp[]): string[] {
  const out: string[] = [];
  for (const raw of tags) {
    if (typeof raw !== "string") continue;
    const tag = raw.trim();
    if (tag === "" || isHiddenTag(tag)) continue;
    if (stamps.some((s) => tagsAlike(s.text, tag))) continue;
    if (out.some((t) => tagsAlike(t, tag))) continue;
    out.push(tag);
  }
  return out;
}

/** Every tag of the note except those like the removed one. */
export function withoutTag(tags: readonly string[], tag: string): string[] {
  return tags.filter((t) => !tagsAlike(t, tag));
}

/** The tags with one more, unless a tag like it is there already (then null: nothing to do). */
export function withTag(tags: readonly string[], tag: string): string[] | null {
  const t = tag.trim().toLowerCase();
  if (t === "" || tags.some((x) => tagsAlike(x, t))) return null;
  return [...tags, t];
}

/** The suggested tags not like any applied tag or stamp. */
export function suggestions(tags: readonly string[], stamps: readonly Stamp[]): string[] {
  return SUGGESTED_TAGS.filter((s) => !tags.some((t) => tagsAlike(t, s)) && !stamps.some((st) => tagsAlike(st.text, s)));
}

// ---- tasks --------------------------------------------------------------------------------------

/** The task modal's card for an action of the note. */
export function actionCard(note: Pick<NoteDetail, "id" | "title" | "project_id">, item: Pick<ActionItem, "text" | "done" | "status">): BoardTask {
  const status = typeof item.status === "string" && item.status !== "" ? item.status : item.done ? "done" : "todo";
  return {
    kind: "",
    noteId: note.id,
    noteTitle: note.title,
    projectId: note.project_id ?? "",
    text: item.text,
    done: item.done === true,
    status,
    owner: "",
  };
}

/** The task modal's card for a task offered by a chat proposal. */
export function proposalCard(note: Pick<NoteDetail, "id" | "title" | "project_id">, text: string): BoardTask {
  return actionCard(note, { text, done: false, status: "todo" });
}
