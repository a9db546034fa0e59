// The library view's own rules: what marks a note row carries, the lens toast, the stored switches.

import type { NoteListItem, OrganizerMode, ProjectRow } from "../../core/types";
import { readLocal, writeLocal } from "../../core/localStore";
import { dedupeTags, isHiddenTag, tagsAlike } from "./shelfRules";

export interface RowMarks {
  /** The note's stamp when it adds something; `projectDot` when it is its project's name. */
  stamp: string;
  projectDot: boolean;
  tags: string[];
}

export interface MarkContext {
  /** The open project's name, the chosen lens's label, or the shelf's shared stamp. */
  contextStamp: string;
  /** The open project shelf's name (its notes need not say it again). */
  hiddenProject: string;
  projects: readonly ProjectRow[];
  modes: readonly OrganizerMode[];
}

/** The stamp and tags shown on a note row, without what the open shelf already says. */
export function rowMarks(note: Pick<NoteListItem, "project_id" | "lens" | "category" | "tags">, ctx: MarkContext): RowMarks {
  let stamp = "";
  let projectDot = false;
  const pid = (note.project_id ?? "").trim();
  const project = pid ? ctx.projects.find((p) => p.id === pid) : undefined;
  if (ctx.hiddenProject === "" && project && project.name.trim() !== "") {
    stamp = project.name.trim();
    projectDot = true;
  } else {
    const lens = (note.lens ?? "").trim();
    const label = lens ? (ctx.modes.find((m) => m.id === lens)?.label ?? lens).trim() : "";
    if (label) stamp = label;
    else if (!isHiddenTag(note.category)) stamp = (note.category ?? "").trim();
  }
  if (stamp !== "" && (tagsAlike(stamp, ctx.contextStamp) || tagsAlike(stamp, ctx.hiddenProject))) {
    stamp = "";
    projectDot = false;
  }
  const tags = dedupeTags(note.tags ?? []).filter(
    (t) =>
      !isHiddenTag(t) &&
      !tagsAlike(t, ctx.contextStamp) &&
      !tagsAlike(t, ctx.hiddenProject) &&
      !tagsAlike(t, stamp),
  );
  return { stamp, projectDot, tags };
}

/** The toast after a lens switch: the labels of the modes now on. */
export function modesToast(modes: readonly OrganizerMode[]): string {
  const on = modes.filter((m) => m.enabled).map((m) => m.label);
  return on.length === 0 ? "Organizer modes: none (general organizing)" : `Organizer modes: ${on.join(" + ")}`;
}

export const SHOW_PINNED_KEY = "fenlow.library.showPinned";
export const SHOW_TRASH_KEY = "fenlow.library.showTrash";

/** A stored "1"/"0" switch; anything else, or no storage, gives the default. */
export function readSwitch(key: string, fallback: boolean): boolean {
  const v = readLocal(key);
  return v === "1" ? true : v === "0" ? false : fallback;
}

export function writeSwitch(key: string, on: boolean): void {
  writeLocal(key, on ? "1" : "0");
}

/** The lens values carried by the notes, in first-seen order. */
export function lensesInUse(notes: readonly Pick<NoteListItem, "lens" | "trashed">[]): string[] {
  const seen: string[] = [];
  for (const n of notes) {
    if (n.trashed) continue;
    const lens = (n.lens ?? "").trim();
    if (lens && !seen.includes(lens)) seen.push(lens);
  }
  return seen;
}
