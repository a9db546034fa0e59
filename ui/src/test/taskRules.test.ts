import { describe, expect, it } from "vitest";
import type { BoardTask, SignalRow } from "../core/types";
import {
  columnsOf,
  defaultStages,
  filterQuotes,
  modalTexts,
  nearEqual,
  ownerIsMe,
  ownerTag,
  parseOwner,
  quoteKept,
  signalTarget,
  stageIdFromName,
  undoEdit,
  applyEdit,
} from "../views/tasks/taskRules";

const card = (over: Partial<BoardTask> = {}): BoardTask => ({
  kind: "",
  noteId: "n1",
  noteTitle: "Roof",
  projectId: null,
  text: "Call the roofer",
  done: false,
  status: "",
  owner: "",
  ...over,
});

describe("stage ids", () => {
  const sixty = "abcdefghij".repeat(6);
  it.each([
    ["To Do", ["todo", "doing", "done"], "to-do"],
    ["Doing", ["todo", "doing", "done"], "doing-2"],
    ["Doing", ["todo", "doing", "done", "doing-2"], "doing-3"],
    ["  Waiting on *them*!  ", [], "waiting-on-them"],
    ["!!!", [], "stage"],
    ["Ünïcode", [], "n-code"],
    [sixty, [], sixty.slice(0, 48)],
    [sixty, [sixty.slice(0, 48)], `${sixty.slice(0, 46)}-2`],
  ])("%j among %j is %j", (name, taken, id) => {
    const made = stageIdFromName(name, taken);
    expect(made).toBe(id);
    expect(made.length).toBeLessThanOrEqual(48);
  });
});

describe("columns", () => {
  it("puts a card whose status is no stage into Other, which goes once the card is on a stage", () => {
    const stray = card({ text: "Stray", status: "waiting" });
    const cols = columnsOf(defaultStages(), [card(), card({ text: "B", done: true }), stray]);
    expect(cols.map((c) => [c.id, c.cards.map((x) => x.text)])).toEqual([
      ["todo", ["Call the roofer"]],
      ["doing", []],
      ["done", ["B"]],
      ["__other", ["Stray"]],
    ]);
    const moved = columnsOf(defaultStages(), [{ ...stray, status: "doing" }]);
    expect(moved.map((c) => c.id)).toEqual(["todo", "doing", "done"]);
  });
});

describe("owners", () => {
  it.each([
    [{ id: "p1", name: " Ann Lee " }, "p1|Ann Lee"],
    [{ id: "p1", name: "" }, "p1"],
    [{ id: "", name: "Ann" }, ""],
    [null, ""],
  ])("tag of %j is %j", (person, tag) => expect(ownerTag(person)).toBe(tag));
  it("reads tags and knows the person's own", () => {
    expect(parseOwner("|odd")).toEqual({ id: "|odd", name: "" });
    expect(parseOwner("p1|Ann|Lee")).toEqual({ id: "p1", name: "Ann|Lee" });
    expect(ownerIsMe("p1|Ann", { id: "p1", name: "x" })).toBe(true);
    expect(ownerIsMe("", { id: "", name: "" })).toBe(false);
  });
});

describe("undoing a refused edit", () => {
  it("puts the old value back only while the card holds what that edit set", () => {
    const start = [card({ status: "todo" })];
    const moved = applyEdit(start, start[0], { status: "doing", done: false });
    // Untouched since: the refusal restores.
    expect(undoEdit(moved, start[0], { status: "doing", done: false }, { status: "todo", done: false })![0].status).toBe("todo");
    // A newer move to done succeeded meanwhile: the older refusal leaves it.
    const newer = applyEdit(moved, start[0], { status: "done", done: true });
    const after = undoEdit(newer, start[0], { status: "doing", done: false }, { status: "todo", done: false });
    expect(after![0]).toMatchObject({ status: "done", done: true });
    expect(after).toBe(newer);
  });
});

describe("texts of the task modal", () => {
  const longCard = `We should ${"really ".repeat(26)}fix the gutter over the porch before the storm season arrives`;
  it.each([
    {
      name: "a usable card text is the heading; the focus becomes done-when",
      card: "Send the invoice to Acme",
      why: "Acme asked for it twice this month",
      focus: "Acme has the invoice in their inbox",
      want: { heading: "Send the invoice to Acme", context: "Acme asked for it twice this month", doneWhen: "Acme has the invoice in their inbox" },
    },
    {
      name: "a 200-character card yields to a usable focus, which is then not repeated as done-when",
      card: longCard,
      why: "",
      focus: "The porch gutter is fixed",
      want: { heading: "The porch gutter is fixed", context: "", doneWhen: "" },
    },
    {
      name: "a focus with boilerplate is ignored entirely",
      card: "Pick the vendor",
      why: "",
      focus: "Somebody needs to make a call on the vendor",
      want: { heading: "Pick the vendor", context: "", doneWhen: "" },
    },
    {
      name: "a card that reports a discussion yields to the focus",
      card: "We talked about the roof photos",
      why: "",
      focus: "Roof photos are in the shared folder",
      want: { heading: "Roof photos are in the shared folder", context: "", doneWhen: "" },
    },
    {
      name: "a why near-equal to the heading gives no context",
      card: "Move the launch review to Friday",
      why: "move the launch review to friday!",
      focus: "",
      want: { heading: "Move the launch review to Friday", context: "", doneWhen: "" },
    },
  ])("$name", ({ card: text, why, focus, want }) => {
    expect(text.length).toBeGreaterThan(0);
    expect(modalTexts(text, why, focus)).toEqual(want);
  });
  it("near-equal", () => {
    expect(nearEqual("", "  ")).toBe(true);
    expect(nearEqual("", "x")).toBe(false);
    expect(nearEqual("fix the porch gutter", "Fix the porch gutter today")).toBe(true);
    expect(nearEqual("short", "short and longer")).toBe(false);
  });
  it("the long card of the table is 200 characters", () => expect(longCard.length).toBeGreaterThanOrEqual(200));
});

describe("quote filter", () => {
  const friday = "let's move the card into the Friday column next week";
  it.each([
    ["six words", "we should move it today", false],
    ["the Friday-column quote", friday, true],
    ["the same opened by a filler", `yeah, ${friday}`, false],
    ["spelled-out letters", "we need to send the a-c-m-e invoice by Friday", false],
    ["a dangling end", "we need to send the invoice on Friday to the", false],
    ["a cut word", "we need to send the in- Invoice on Friday please", false],
    ["a topic turn", "what about the invoice we need to send on Friday", false],
    ["rambling", "you got a list and we should send it Friday", false],
    ["a hedge with something", "I'd say we should send something to them by Friday", false],
    ["unbalanced brackets", "we should send the invoice (on Friday to them", false],
    ["a short question", "should we send the invoice on Friday?", false],
    ["no action or placement", "the invoice from last Friday was quite large indeed", false],
    ["action and placement, nothing concrete", "we should put it without the extra padding anywhere", true],
    ["action only, nothing concrete", "we should probably think harder about it at some point", false],
    ["action only, a digit makes it concrete", "we should send all 3 copies over by the end", true],
  ])("%s", (_name, quote, kept) => expect(quoteKept(quote)).toBe(kept));

  it("keeps at most three, drops near-equal ones and those near-equal to the heading", () => {
    const good = [
      "we need to email the vendor about the roof on Monday",
      "let's schedule the photo shoot for next Tuesday morning",
      "we should send the invoice to Acme before Friday",
      "the plan is to land the UI change this week",
    ];
    expect(filterQuotes(good, [])).toEqual(good.slice(0, 3));
    expect(filterQuotes([good[0], `  ${good[0]}  `, friday, 42], ["Let's move the card into the Friday column next week"])).toEqual([good[0]]);
  });
});

describe("signal targets", () => {
  const notes = [
    { id: "a", trashed: false },
    { id: "gone", trashed: true },
  ];
  const sig = (over: Partial<SignalRow>): SignalRow => ({ id: "s", kind: "weak_title", title: "t", detail: "d", noteIds: [], ...over });
  const decision = card({ noteId: "a", text: "Pick the vendor", kind: "decision" });
  const boardCard = card({ noteId: "board::inbox", text: "Typed task" });
  it.each([
    ["a take that never filed", sig({ kind: "filing_stalled", sessionId: "s1", noteIds: ["a"] }), { kind: "session", id: "s1" }],
    ["a note without a task", sig({ noteIds: [" a "] }), { kind: "note", id: "a", tab: "summary", task: null }],
    [
      "an open decision without actionText uses its detail",
      sig({ kind: "open_decision", detail: " Pick the vendor ", noteIds: ["a"] }),
      { kind: "note", id: "a", tab: "actions", task: decision },
    ],
    ["only a trashed note and no task", sig({ noteIds: ["gone"] }), null],
    ["a deleted note and no task", sig({ noteIds: ["nowhere"] }), null],
    ["a board task", sig({ kind: "stale_task", actionText: "Typed task", noteIds: ["board::inbox"] }), { kind: "task", task: boardCard }],
    [
      "a board task not in the store",
      sig({ kind: "stale_task", actionText: "New one", noteIds: ["board::p1"] }),
      { kind: "task", task: card({ noteId: "board::p1", noteTitle: "", text: "New one" }) },
    ],
  ])("%s", (_name, signal, want) => expect(signalTarget(signal, notes, [decision, boardCard])).toEqual(want));
});
