import { describe, expect, it } from "vitest";
import type { BoardTask, NoteListItem, ProjectRow } from "../core/types";
import { noteItem } from "./records";
import {
  clipProgressText,
  filingReason,
  filingStatus,
  filingStatusText,
  formatDuration,
  isPlaceholderTitle,
  joinWindows,
  parseTurns,
  sameText,
  sessionIsWorking,
  sessionProgressText,
  sessionTasks,
  sessionTitle,
  sourcesOffered,
  sourceTurns,
  summaryParagraphs,
  turnParagraphs,
  withNoteTitle,
  type SessionLike,
} from "../views/sessions/sessionRules";
import { joinedTarget, lengthsForSeek, playTime } from "../views/sessions/RecordingTape";

const FAILED = "Summary didn't land. Transcript is saved.";

describe("session titles", () => {
  it.each<[string, SessionLike, string]>([
    ["a live placeholder with a failed summary takes the opening line", { title: "We're live", summary: FAILED, live_transcript: "Okay so the roof is leaking\nand more" }, "Okay so the roof is leaking"],
    ["a 45-character opening is cut back to a word", { title: "Live session", live_transcript: "Okay so the roof on the north side is leaking" }, "Okay so the roof on the north side is"],
    ["a real title stays", { title: "Roof budget review", live_transcript: "hello there everyone" }, "Roof budget review"],
    ["a title that is only the transcript's start gives way to the summary", { title: "okay so we start with the", summary: "Budget talk. More later.", live_transcript: "Okay so we start with the roof and then the walls" }, "Budget talk"],
    ["calendar before mind map", { title: "", calendar_title: "Standup", mind_map: [{ label: "Roof" }] }, "Standup"],
    ["mind map before note title", { title: "3/4/26 call", mind_map: [{ label: "Roof" }], note_title: "Note" }, "Roof"],
    ["note title when nothing better", { title: "Session · 3", note_title: "Gutter plan" }, "Gutter plan"],
    ["speaker marks leave the summary title", { title: "2026-01-02", summary: "[You] We fixed the gutter. Then lunch." }, "We fixed the gutter"],
    ["nothing at all", { title: "Untitled session", summary: "Writing summary" }, "Untitled session"],
  ])("%s", (_name, session, title) => {
    expect(sessionTitle(session)).toBe(title);
  });

  it.each([
    ["Live session", true],
    ["now WE ARE live", true],
    ["12/31/2026 meeting", true],
    ["Phone  • 2", true],
    ["Phoneline", false],
    ["Roof", false],
    ["  ", true],
  ])("placeholder %s → %s", (title, placeholder) => {
    expect(isPlaceholderTitle(title as string)).toBe(placeholder);
  });

  it("fills an empty note title from the first real note of the session", () => {
    const note = (over: Partial<NoteListItem>): NoteListItem => noteItem({ session_id: "s1", ...over });
    const notes = [
      note({ id: "a", title: "Gone", trashed: true }),
      note({ id: "s1-live-digest", title: "Digest" }),
      note({ id: "b", title: "Live session" }),
      note({ id: "c", title: " Roof plan " }),
    ];
    expect(withNoteTitle({ id: "s1", note_title: "" }, notes).note_title).toBe("Roof plan");
  });
});

describe("progress, filing and duration", () => {
  it("hearing text and clip progress while clips wait", () => {
    const s = { chunks_pending: 3, chunks_done: 2, summary_preview: "" };
    expect(sessionProgressText(s)).toBe("Hearing 2 of 5 clips");
    expect(clipProgressText(s)).toBe("2 of 5 clips");
    expect(sessionIsWorking(s)).toBe(true);
    expect(clipProgressText({ chunks_pending: 0, chunks_done: 4 })).toBe("");
    expect(sessionProgressText({ summary_preview: "Done deal." })).toBe("Done deal.");
    expect(sessionProgressText({ transcript_preview: "[00:01] [You] short\n[You] this line is long enough" })).toBe("this line is long enough");
    expect(sessionProgressText({})).toBe("Writing summary");
  });

  // A filing that gave up writes nothing more: its line never says a summary is being written.
  it.each<[SessionLike, string]>([
    [{ organize_gave_up: true, organize_error: "Cloud brain isn't ready — Sign in." }, ""],
    [{ organize_gave_up: true, transcript_preview: "[You] the roof is leaking again" }, "the roof is leaking again"],
    [{ organize_gave_up: true, summary_preview: "Summary didn't land. Transcript is saved." }, "Summary didn't land. Transcript is saved."],
    [{ organize_gave_up: true, chunks_pending: 2, chunks_done: 1 }, "Hearing 1 of 3 clips"],
    [{ organize_error: "timed out", organize_fails: 1 }, "Writing summary"],
  ])("the line of a session whose filing failed %#", (s, line) => {
    expect(sessionProgressText(s)).toBe(line);
  });

  it("a gave-up session with no pending clip is not working", () => {
    expect(sessionIsWorking({ summary_preview: "", organize_gave_up: true })).toBe(false);
    expect(sessionIsWorking({ summary_preview: "", organize_gave_up: true, chunks_pending: 1 })).toBe(true);
    expect(sessionIsWorking({ summary_preview: "x" })).toBe(false);
  });

  it.each<[SessionLike, string]>([
    [{ organize_error: "bad: json parse error at 3", organize_fails: 1 }, "Filing is retrying — the brain's answer wasn't usable"],
    [{ organize_error: "JSON parse error", organize_fails: 3 }, "Filing is retrying (3 tries) — the brain's answer wasn't usable"],
    [{ organize_error: "json parse error", organize_fails: 3, organize_gave_up: true }, "Filing gave up — the brain's answer wasn't usable"],
    [{ organize_error: "", organize_gave_up: true }, "Filing gave up — no reason recorded"],
    [{ organize_error: "" }, ""],
  ])("filing text %#", (s, text) => {
    expect(filingStatusText(s)).toBe(text);
  });

  it.each<[SessionLike, string, string]>([
    [{ organize_error: "Cloud brain isn't ready — Sign in.", organize_gave_up: true }, "Filing gave up — Cloud brain isn't ready — Sign in.", ""],
    [
      { organize_error: " This computer did not pass vorda's local AI safety check. ", organize_fails: 2 },
      "Filing is retrying (2 tries) — This computer did not pass vorda's local AI safety check.",
      "",
    ],
    [{ organize_error: "bad: json parse error at 3", organize_fails: 1 }, "Filing is retrying — the brain's answer wasn't usable", "bad: json parse error at 3"],
    [{ organize_error: "", organize_gave_up: true }, "Filing gave up — no reason recorded", ""],
  ])("the stored error is said once: %#", (s, text, detail) => {
    expect(filingStatus(s)).toEqual({ text, gaveUp: s.organize_gave_up === true, detail });
  });

  it.each([
    ["Session not found.", "the recording is gone"],
    ["SESSION NOT FOUND.", "the recording is gone"],
    ["the Session not found. again", "the Session not found. again"],
    ["Query returned no rows", "the recording is gone"],
    ["llm lock poisoned", "the brain thread died"],
    ["Connection refused", "the brain wasn't running"],
    ["request timed out", "the brain timed out"],
    ["  Cloud brain isn't ready: no key 401 ", "Cloud brain isn't ready: no key 401"],
    ["HTTP 401", "the cloud brain rejected the key"],
    ["429 too many", "the cloud brain was rate limited"],
    ["llama-server not found", "the local brain isn't installed"],
    [" odd thing ", "odd thing"],
  ])("reason of %s", (error, reason) => {
    expect(filingReason(error)).toBe(reason);
  });

  it.each([
    [65, "01:05"],
    [3725, "1:02:05"],
    [0, "00:00"],
    [59.9, "00:59"],
  ])("%s s → %s", (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });
});

describe("session tasks", () => {
  const task = (noteId: string, projectId: string | null, text: string): BoardTask => ({ kind: "", noteId, noteTitle: "", projectId, text, done: false, status: "", owner: "" });
  const notes = [{ id: "n1", session_id: "s1" }] as NoteListItem[];
  const projects = [{ id: "p1", name: " Roof " }] as ProjectRow[];

  it("all unstamped: no labels; one project plus unstamped: labels", () => {
    const plain = sessionTasks("s1", [task("s1", null, "a"), task("n1", " ", "b"), task("x", null, "other")], notes, projects);
    expect(plain.groups.map((g) => g.tasks.length)).toEqual([2]);
    expect(plain.showLabels).toBe(false);
    const mixed = sessionTasks("s1", [task("n1", "p1", "a"), task("s1", null, "b"), task("n1", "p9", "c")], notes, projects);
    expect(mixed.groups.map((g) => [g.id, g.label])).toEqual([["p1", "Roof"], ["unstamped", ""], ["p9", ""]]);
    expect(mixed.showLabels).toBe(true);
    expect(sessionTasks("s1", [task("n1", "p1", "a")], notes, projects).showLabels).toBe(false);
  });
});

describe("transcript turns", () => {
  it("splits speakers and names the single guest", () => {
    expect(parseTurns("[You] hello there [Them] hi")).toEqual([
      { speaker: "You", side: "you", text: "hello there" },
      { speaker: "Them", side: "them", text: "hi" },
    ]);
    expect(parseTurns("[You] hello there [Them] hi", { guest: "Dana" })[1].speaker).toBe("Dana");
    expect(sourceTurns("best", { whisper_transcript: "[You] hello there [Them] hi", calendar: { people: ["Dana"] } })[1].speaker).toBe("Dana");
  });

  it("labels: time stamps are not speakers; line-start names are; same speaker merges", () => {
    expect(parseTurns("plain words")).toEqual([{ speaker: "", side: "other", text: "plain words" }]);
    expect(parseTurns("[00:12] one\n[01:02:03] two")).toEqual([{ speaker: "", side: "other", text: "one two" }]);
    expect(parseTurns("Me: hi\nSpeaker 2: yo\n[Speaker 2] more")).toEqual([
      { speaker: "You", side: "you", text: "hi" },
      { speaker: "Speaker 2", side: "other", text: "yo\n\nmore" },
    ]);
  });

  it("joins overlapping windows once", () => {
    const first = "we talked about the roof and the gutter on the north side";
    const second = "the gutter on the north side needs a new downpipe";
    expect(joinWindows(`${first}\n---\n${second}`)).toBe("we talked about the roof and the gutter on the north side needs a new downpipe");
    expect(joinWindows("first window of words here\n  -----  \nsomething unrelated entirely")).toBe("first window of words here\n\nsomething unrelated entirely");
    expect(joinWindows("short one\n---\nshort one grows longer")).toBe("short one grows longer");
    expect(joinWindows("the whole longer text\n---\nlonger")).toBe("the whole longer text");
  });

  it("breaks a long paragraph into sentence pairs", () => {
    const sentence = (i: number) => `Sentence number ${i} talks about the roof and gutters here.`; // ~58 chars
    const para = Array.from({ length: 8 }, (_, i) => sentence(i + 1)).join(" ");
    expect(para.length).toBeGreaterThan(440);
    const paras = turnParagraphs(para);
    expect(paras).toHaveLength(4);
    expect(paras[0]).toBe(`${sentence(1)} ${sentence(2)}`);
    expect(turnParagraphs("short one.\n\nshort two.")).toEqual(["short one.", "short two."]);
  });

  it("splits summaries", () => {
    expect(summaryParagraphs("One. Two. Three. Four. Five.")).toEqual(["One. Two.", "Three. Four.", "Five."]);
    expect(summaryParagraphs("One.\nTwo.")).toEqual(["One.", "Two."]);
    expect(summaryParagraphs("A.\n\nB.\nC.")).toEqual(["A.", "B.\nC."]);
    expect(summaryParagraphs("One. Two.")).toEqual(["One. Two."]);
    expect(summaryParagraphs("  ")).toEqual([]);
  });

  it("same text despite case, spacing and speaker labels", () => {
    expect(sameText("hello THERE  friend", "[You] Hello there\nfriend")).toBe(true);
    expect(sameText("", "")).toBe(false);
    const long = "we agreed to fix the roof before the winter rains come";
    expect(sameText(long, `${long} and then more was said about many other things`)).toBe(true);
    expect(sameText(`${long} x`, long)).toBe(true);
    expect(sameText(`${long} and a great deal more text than allowed`, long)).toBe(false);
  });

  it("offers sources by what is stored", () => {
    expect(sourcesOffered({ windows_transcript: "only this" })).toEqual(["best"]);
    expect(sourcesOffered({ windows_transcript: "heard", whisper_transcript: "whispered" })).toEqual(["best", "whisper", "windows"]);
    expect(sourcesOffered({ whisper_you: "a", whisper_them: "b" })).toEqual(["best", "whisper", "mic", "them"]);
    const turns = sourceTurns("best", { whisper_you: "my side", whisper_them: "their side" });
    expect(turns.map((t) => [t.speaker, t.text])).toEqual([["You", "my side"], ["Them", "their side"]]);
    expect(sourceTurns("windows", { windows_transcript: "typed" })).toEqual([{ speaker: "You", side: "you", text: "typed" }]);
    expect(sourceTurns("best", {}, "caption words")).toEqual([{ speaker: "", side: "other", text: "caption words" }]);
  });
});

describe("recording player positions", () => {
  it.each<[number, number[], { part: number; offset: number }]>([
    [25, [10, 10, 10], { part: 2, offset: 5 }],
    [0, [10, 10, 10], { part: 0, offset: 0 }],
    [10, [10, 10, 10], { part: 1, offset: 0 }],
    [45, [10, 10, 10], { part: 2, offset: 10 }],
    [45, [10, 10, 0], { part: 2, offset: 25 }],
    [5, [0, 10], { part: 1, offset: 5 }],
  ])("%s s of %j", (at, durations, target) => {
    expect(joinedTarget(at, durations)).toEqual(target);
  });

  // A seek before every clip's length is known places the unknown parts by the session's length.
  it.each<[number[], number, number[]]>([
    [[10, 0, 0], 30, [10, 10, 10]],
    [[10, 0, 0], 0, [10, 0, 0]],
    [[10, 10, 10], 40, [10, 10, 10]],
    [[10, 0, 5], 12, [10, 0, 5]],
    [[0, 0], 9, [4.5, 4.5]],
  ])("lengths %j of a %s s session", (durations, total, lengths) => {
    expect(lengthsForSeek(durations, total)).toEqual(lengths);
  });

  it("a seek to 25 s of a 30 s session whose last clips are not in yet lands 5 s into the third", () => {
    expect(joinedTarget(25, lengthsForSeek([10, 0, 0], 30))).toEqual({ part: 2, offset: 5 });
  });

  it.each([
    [0, "0:00"],
    [-3, "0:00"],
    [Number.NaN, "0:00"],
    [65.7, "1:05"],
    [3725, "62:05"],
  ])("%s s reads %s", (secs, text) => {
    expect(playTime(secs)).toBe(text);
  });
});
