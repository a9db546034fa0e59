import { describe, expect, it } from "vitest";
import { readsAsFailure, thinkLabel, workDetail, workOf, workOverride, workPercent, type WorkInputs } from "./work";

const idle: WorkInputs = { asking: false, importing: false, micLive: false, brainOverlay: null, session: null, notes: [] };
const note = (status: string, status_message = "", title = "") => ({ status, status_message, title });
const session = (over: Partial<NonNullable<WorkInputs["session"]>> = {}) => ({
  status: "ended",
  summary: "",
  chunks_pending: 0,
  chunks_done: 0,
  ...over,
});

describe("work", () => {
  it.each<[string, Partial<WorkInputs>, ReturnType<typeof workOf>]>([
    ["nothing runs", {}, null],
    ["an ask while the microphone is live", { asking: true, micLive: true }, { label: "Answering" }],
    ["an import comes before the overlay", { importing: true, brainOverlay: { label: "Linking" } }, { label: "Importing" }],
    ["the overlay as it is", { brainOverlay: { label: "Linking", done: 1, total: 4 }, micLive: true }, { label: "Linking", done: 1, total: 4 }],
    ["the microphone", { micLive: true, notes: [note("filing")] }, { label: "Hearing" }],
    ["3 pending and 5 done clips", { session: session({ chunks_pending: 3, chunks_done: 5 }) }, { label: "Hearing 5 of 8", done: 5, total: 8 }],
    ["a summary being written", { session: session({ summary: " Writing summary " }) }, { label: "Writing summary" }],
    ["a summary that counts", { session: session({ summary: "Hearing 2 of 7 clips" }) }, { label: "Hearing 2 of 7", done: 2, total: 7 }],
    ["a summary preview wins over the summary", { session: session({ summary: "Done.", summary_preview: "Hearing you" }) }, { label: "Hearing" }],
    ["a live session", { session: session({ status: "live", summary: "We met." }) }, { label: "Hearing" }],
    ["an ended session leaves the notes", { session: session(), notes: [note("pending")] }, { label: "Filing" }],
    ["four notes transcribing", { notes: [1, 2, 3, 4].map(() => note("transcribing")) }, { label: "Hearing 4" }],
    [
      "the first one hearing with a title",
      { notes: [note("transcribing", "hearing", "Roof call"), note("transcribing"), note("transcribing"), note("transcribing")] },
      { label: "Hearing", detail: "Roof call" },
    ],
    ["filing that failed is idle", { notes: [note("filing", "Upload failed: unreachable")] }, null],
    ["a ready note is idle", { notes: [note("ready")] }, null],
    [
      "transcribing outranks filing, whatever the order",
      { notes: [note("filing", "", "A"), note("Transcribing", "", "B")] },
      { label: "Hearing", detail: "B" },
    ],
    ["summarizing", { notes: [note("summarizing", "", "Untitled Note")] }, { label: "Writing summary" }],
    ["several filing", { notes: [note("embedding"), note("embedding", "", "Plan")] }, { label: "Filing 2" }],
    ["a message of its own is the detail", { notes: [note("filing", "Linking 3 notes", "Plan")] }, { label: "Filing", detail: "Linking 3 notes" }],
    ["a mind-map percentage is no detail", { notes: [note("filing", "Mind map 40%", "Plan")] }, { label: "Filing", detail: "Plan" }],
    ["organized… is no detail", { notes: [note("pending", "Organized into 2 notes", "")] }, { label: "Filing" }],
    ["the status itself is no detail", { notes: [note("pending", "Pending", "Plan")] }, { label: "Filing", detail: "Plan" }],
  ])("%s", (_, over, want) => {
    expect(workOf({ ...idle, ...over })).toEqual(want);
  });

  it("the override on shows Filing when idle and keeps real work; off hides everything", () => {
    expect(workOf(idle, true)).toEqual({ label: "Filing" });
    expect(workOf({ ...idle, asking: true }, true)).toEqual({ label: "Answering" });
    expect(workOf({ ...idle, asking: true }, false)).toBeNull();
  });

  it.each<[string, string | null, boolean | null]>([
    ["?think=1", null, true],
    ["?think=true", "0", true],
    ["?think=0", "1", false],
    ["?think=false", null, false],
    ["?think=stuck", "1", null],
    ["", "1", true],
    ["", "0", false],
    ["", "yes", null],
    ["?think=maybe", "0", false],
  ])("override %j with stored %j", (search, stored, want) => {
    expect(workOverride(search, stored)).toBe(want);
  });

  it.each([
    ["", false],
    ["  ", false],
    ["Cloud engine NOT CONFIGURED", true],
    ["credits used up", true],
    ["No speech in this clip", true],
    ["Couldn't reach it", true],
    ["could not file", true],
    ["host unreachable", true],
    ["filing", false],
  ])("failure words in %j: %s", (text, want) => {
    expect(readsAsFailure(text)).toBe(want);
  });
});

describe("the work line", () => {
  it.each<[{ label: string; detail?: string; done?: number; total?: number }, number | null]>([
    [{ label: "Hearing 5 of 8", done: 5, total: 8 }, 63],
    [{ label: "x", done: 12, total: 8 }, 100],
    [{ label: "x", done: 0, total: 0 }, null],
    [{ label: "Filing" }, null],
  ])("%j fills %s %", (work, want) => {
    expect(workPercent(work)).toBe(want);
  });

  it("shows a detail only when it says more than the label", () => {
    expect(workDetail({ label: "Filing", detail: "filing" })).toBe("");
    expect(workDetail({ label: "Filing", detail: "Plan" })).toBe("Plan");
  });

  it.each<[ReturnType<typeof workOf>, string]>([
    [null, "Think"],
    [{ label: "Answering" }, "Think, Answering"],
    [{ label: "Hearing", detail: "Roof call" }, "Think, Hearing, Roof call"],
    [{ label: "" }, "Think, working"],
  ])("the button of %j is named %j", (work, name) => {
    expect(thinkLabel(work)).toBe(name);
  });
});
