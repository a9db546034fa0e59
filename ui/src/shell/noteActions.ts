// Note actions the frame offers to every view: pin, trash or restore, delete for ever.

import { deleteNoteForever, setNotePinned, setNoteTrashed } from "../core/commands";
import { reloadNotes, useStoreSelect } from "../core/store";
import { notify } from "../core/toasts";
import { useCallback, useEffect, useState } from "react";
import { currentRoute, goBack } from "./routes";

/** The note backup lends these once it is loaded; without an account they do nothing. */
export interface NoteBackupLink {
  pushNote(id: string): Promise<void> | void;
  deleteRemoteNote(id: string): Promise<void> | void;
}

let backup: NoteBackupLink | null = null;

export function registerNoteBackup(link: NoteBackupLink | null): void {
  backup = link;
}

const inView = (id: string) => {
  const r = currentRoute();
  return r.view === "note" && r.id === id;
};

export async function pinNote(id: string, pinned: boolean): Promise<void> {
  await setNotePinned(id, pinned);
  await reloadNotes();
}

export async function trashNote(id: string, trashed: boolean): Promise<void> {
  await setNoteTrashed(id, trashed);
  notify("notes", trashed ? "Note moved to trash" : "Note restored");
  try {
    await backup?.pushNote(id);
  } catch {
    // the backup reports its own failures
  }
  await reloadNotes();
  if (trashed && inView(id)) goBack();
}

export async function deleteNote(id: string): Promise<void> {
  const wasInView = inView(id);
  try {
    await backup?.deleteRemoteNote(id);
  } catch {
    // the backup reports its own failures
  }
  await deleteNoteForever(id);
  notify("notes", "Note deleted forever");
  await reloadNotes();
  if (wasInView) goBack();
}

// ---- the library's project filter --------------------------------------------------------------

export const PROJECT_FILTER_KEY = "vorda.projectFilter";

function storedFilter(): string {
  try {
    return localStorage.getItem(PROJECT_FILTER_KEY) || "all";
  } catch {
    return "all";
  }
}

/** "all", "none" or a project id; kept in local storage. Falls back to "all" when the project is gone. */
export function useProjectFilter(): [string, (next: string) => void] {
  const [filter, setFilter] = useState(storedFilter);
  const projects = useStoreSelect((s) => s.projects);
  const set = useCallback((next: string) => {
    setFilter(next);
    try {
      localStorage.setItem(PROJECT_FILTER_KEY, next);
    } catch {
      // storage refused: the filter still holds for this page
    }
  }, []);
  useEffect(() => {
    if (filter === "all" || filter === "none") return;
    if (projects.length > 0 && !projects.some((p) => p.id === filter)) set("all");
  }, [filter, projects, set]);
  return [filter, set];
}

