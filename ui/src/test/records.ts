// Records as the core lists them, for tests: every field filled with a plain value, then the test's own.

import type { NoteListItem, ProjectRow } from "../core/types";

export function noteItem(over: Partial<NoteListItem> = {}): NoteListItem {
  return {
    id: "n",
    title: "",
    created_at: "",
    status: "ready",
    status_message: "",
    summary_preview: "",
    duration_secs: 0,
    category: "",
    session_id: null,
    pinned: false,
    trashed: false,
    tags: [],
    mind_map_confidence: null,
    project_id: null,
    lens: null,
    ...over,
  };
}

export function projectRow(id: string, name: string, aliases: string[] = []): ProjectRow {
  return { id, name, aliases, color: "", noteCount: 0 };
}
