import { describe, expect, it } from "vitest";
import type { BoardTask, NoteListItem, ProjectRow, SessionListItem } from "../../core/types";
import {
  isEmptyResult,
  lastCardPlan,
  lastFinished,
  libraryCardItems,
  mergedSession,
  openTasks,
  NOTICE_MS,
  NOTICE_TOO_OLD_MS,
} from "./homeRules";
import type { SessionLike } from "../sessions/sessionRules";
import { noteItem, projectRow } from "../../test/records";

const MIN = 60_000;
const START = Date.parse("2026-03-10T10:00:00Z");

function row(over: Partial<SessionListItem> = {}): SessionListItem {
  return {
    id: "s1",
    started_at: "2026-03-10T10:00:00+00:00",
    status: "ended",
    title: "Roof budget",
    summary_preview: "We agreed on the roof.",
    duration_secs: 600,
    note_count: 1,
    chunks_pending: 0,
    chunks_done: 60,
    calendar_title: "",
    note_title: "",
    transcript_preview: "",
    organize_error: "",
    organize_fails: 0,
    organize_gave_up: false,
    ...over,
  };
}

const END = START + 600_000;
const EMPTY: Partial<SessionListItem> = { title: "Live session", summary_preview: "No speech in this recording." };

describe("how long the last session stays", () => {
  it.each<[string, Partial<SessionListItem>, number, boolean]>([
    ["ended 9 minutes ago: shown", {}, END + 9 * MIN, true],
    ["ended 10 minutes ago: gone", {}, END + 10 * MIN, false],
    ["still filing 59 minutes after its end: shown", { chunks_pending: 2 }, END + 59 * MIN, true],
    ["still filing an hour after its end: gone", { chunks_pending: 2 }, END + 60 * MIN, false],
    ["no summary yet counts as filing", { summary_preview: "" }, END + 30 * MIN, true],
    ["filing gave up is not filing", { summary_preview: "", organize_gave_up: true }, END + 30 * MIN, false],
  ])("%s", (_name, over, now, shown) => {
    const plan = lastCardPlan(mergedSession(row(over), null, []), now, "");
    expect(plan.show).toBe(shown);
  });

  it("stays exactly one more minute after 9 minutes", () => {
    const plan = lastCardPlan(mergedSession(row(), null, []), END + 9 * MIN, "");
    expect(plan).toEqual({ show: true, until: END + 10 * MIN, notice: false });
  });

  it("shows an empty recording once for 7 s, then records it", () => {
    const s = mergedSession(row(EMPTY), null, []);
    expect(isEmptyResult(s)).toBe(true);
    const first = lastCardPlan(s, END + MIN, "");
    expect(first).toEqual({ show: true, until: END + MIN + NOTICE_MS, notice: true });
    expect(lastCardPlan(s, END + MIN + NOTICE_MS - 1, "", END + MIN).show).toBe(true);
    expect(lastCardPlan(s, END + MIN + NOTICE_MS, "", END + MIN)).toEqual({ show: false, dismiss: true });
    expect(lastCardPlan(s, END + MIN, "s1")).toEqual({ show: false, dismiss: false });
  });

  it("never shows an empty recording 12 hours after it ended, and records it at once", () => {
    const s = mergedSession(row(EMPTY), null, []);
    expect(lastCardPlan(s, END + NOTICE_TOO_OLD_MS, "")).toEqual({ show: false, dismiss: true });
    expect(lastCardPlan(s, END + NOTICE_TOO_OLD_MS - 1, "").show).toBe(true);
  });

  it.each<[string, SessionLike, boolean]>([
    ["a real title", mergedSession(row({ ...EMPTY, title: "Roof call" }), null, []), false],
    ["a transcript gives it a title", mergedSession(row(EMPTY), { live_transcript: "Okay so the roof is leaking again" }, []), false],
    ["a summary that worked", mergedSession(row({ title: "Live session" }), null, []), false],
    ["still hearing clips", mergedSession(row({ ...EMPTY, chunks_pending: 1 }), null, []), false],
    ["the snapshot's failure summary", mergedSession(row({ title: "We're live", summary_preview: "" }), { summary: "Summary didn't land. Transcript is saved." }, []), true],
  ])("empty result: %s → %s", (_name, s, empty) => {
    expect(isEmptyResult(s)).toBe(empty);
  });

  it("takes the newest session that is not live, paused or running", () => {
    const list = [row({ id: "a", status: "live" }), row({ id: "b", status: "paused" }), row({ id: "c" }), row({ id: "d" })];
    expect(lastFinished(list, null)?.id).toBe("c");
    expect(lastFinished(list, "c")?.id).toBe("d");
    expect(lastFinished([], null)).toBeNull();
  });
});

const note = (id: string, over: Partial<NoteListItem> = {}): NoteListItem =>
  noteItem({ id, title: id, created_at: "2026-03-01T00:00:00+00:00", ...over });
const project = (id: string, name: string): ProjectRow => projectRow(id, name);

describe("library card", () => {
  it("lists the projects, more notes first, then the newest title", () => {
    const notes = [
      note("Old loose", { created_at: "2026-03-01T00:00:00+00:00" }),
      note("Newest loose", { created_at: "2026-03-09T00:00:00+00:00" }),
      note("a1", { project_id: "pa" }),
      note("b1", { project_id: "pb", created_at: "2026-03-08T00:00:00+00:00" }),
      note("b2", { project_id: "pb" }),
    ];
    const items = libraryCardItems(notes, [project("pa", "Alder"), project("pb", "Birch")], []);
    expect(items).toEqual([
      { name: "Birch", noteId: "" },
      { name: "Alder", noteId: "" },
      { name: "Newest loose", noteId: "Newest loose" },
    ]);
  });

  it("puts pinned titles first, skips service names and repeats, and ignores trashed notes", () => {
    const notes = [
      note("n1", { title: "Drive", pinned: true }),
      note("n2", { title: "Roof plan", pinned: true }),
      note("n3", { title: "roof PLAN" }),
      note("n4", { title: "Gone", pinned: true, trashed: true, created_at: "2026-03-09T00:00:00+00:00" }),
      note("n5", { title: "  " }),
      note("n6", { title: "This PC" }),
      note("n7", { title: "Gutter" }),
    ];
    expect(libraryCardItems(notes, [], [])).toEqual([
      { name: "Roof plan", noteId: "n2" },
      { name: "Gutter", noteId: "n7" },
    ]);
  });

  it("lists open tasks only, at most three", () => {
    const t = (text: string, status: string, done = false): BoardTask => ({ kind: "", noteId: "n", noteTitle: "N", projectId: null, text, done, status, owner: "" });
    const tasks = [t("a", "done"), t("b", "", true), t("c", "todo"), t("d", ""), t("e", "doing"), t("f", "todo")];
    expect(openTasks(tasks).map((x) => x.text)).toEqual(["c", "d", "e"]);
  });
});
