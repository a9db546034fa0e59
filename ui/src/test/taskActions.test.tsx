import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { flush, installFakeCore, type FakeCore } from "./fakeCore";
import { readStore, resetStore, setStore } from "../core/store";
import { clearToast, readToasts } from "../core/toasts";
import type { BoardTask, SignalRow } from "../core/types";
import { deleteTask, dropTask, setTaskStatus, takeTask } from "../views/tasks/taskActions";
import { SignalsView } from "../views/tasks/SignalsView";
import { TaskModal } from "../views/tasks/TaskModal";
import { FrameContext, type FrameServices } from "../shell/frameContext";
import { currentRoute, resetRoutes } from "../shell/routes";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  cleanup();
  core.calls.length = 0;
  core.answers.clear();
  core.fallback = () => ({ ok: null });
  resetStore();
  resetRoutes();
  for (const t of readToasts()) clearToast(t.subsystem);
});

const card = (over: Partial<BoardTask> = {}): BoardTask => ({
  kind: "",
  noteId: "n1",
  noteTitle: "Roof",
  projectId: null,
  text: "Call the roofer",
  done: false,
  status: "todo",
  owner: "",
  ...over,
});

const toasts = () => readToasts().map((t) => [t.subsystem, t.text, t.tone]);
const held = () => readStore().actions!.find((a) => a.text === "Call the roofer")!;

/** A command answer the test settles by hand. */
function gate() {
  let settle!: (fail: string | null) => void;
  const promise = new Promise<null>((res, rej) => {
    settle = (fail) => (fail === null ? res(null) : rej(fail));
  });
  return { promise, settle };
}

describe("task edits", () => {
  it("a refused move puts the card back and says so", async () => {
    setStore({ actions: [card()] });
    core.answers.set("set_action_status", () => {
      throw "Note not found.";
    });
    const moved = setTaskStatus(card(), "done", null);
    expect(held()).toMatchObject({ status: "done", done: true });
    expect(await moved).toBe(false);
    expect(held()).toMatchObject({ status: "todo", done: false });
    expect(toasts()).toEqual([["tasks", "Couldn't move that task — try again in a moment.", "error"]]);
  });

  it("an older refusal that arrives after a newer move succeeded leaves the newer status", async () => {
    setStore({ actions: [card()] });
    const first = gate();
    let calls = 0;
    core.answers.set("set_action_status", () => (++calls === 1 ? first.promise : null));
    const older = setTaskStatus(card(), "doing", null);
    await setTaskStatus(card(), "done", null);
    expect(held().status).toBe("done");
    first.settle("database is locked");
    expect(await older).toBe(false);
    expect(held()).toMatchObject({ status: "done", done: true });
    expect(core.callsOf("set_action_status").map((a) => a.status)).toEqual(["doing", "done"]);
  });

  it("moving to doing claims an unowned card for the signed-in person, never without one", async () => {
    setStore({ actions: [card()] });
    await setTaskStatus(card(), "doing", { id: "p1", name: "Ann" });
    expect(core.callsOf("claim_action")).toEqual([{ noteId: "n1", text: "Call the roofer", owner: "p1|Ann" }]);
    expect(held()).toMatchObject({ status: "doing", owner: "p1|Ann" });
    setStore({ actions: [card({ text: "Other" })] });
    await setTaskStatus(card({ text: "Other" }), "doing", null);
    expect(core.callsOf("set_action_status")).toEqual([{ noteId: "n1", text: "Other", status: "doing" }]);
  });

  it("taking needs a signed-in person; a refused take and drop restore the card", async () => {
    setStore({ actions: [card()] });
    expect(await takeTask(card(), null)).toBe(false);
    expect(toasts()).toEqual([["tasks", "Sign in to take a task.", "error"]]);
    expect(core.calls).toEqual([]);
    core.fallback = () => ({ err: "disk I/O error" });
    expect(await takeTask(card(), { id: "p1", name: "Ann" })).toBe(false);
    expect(held()).toMatchObject({ status: "todo", owner: "" });
    setStore({ actions: [card({ owner: "p2|Bo" })] });
    expect(await dropTask(card())).toBe(false);
    expect(held().owner).toBe("p2|Bo");
    expect(toasts().at(-1)).toEqual(["tasks", "Couldn't drop that task. Try again in a moment.", "error"]);
  });

  it("a refused delete brings the card back where it was, once", async () => {
    const list = [card({ text: "A" }), card(), card({ text: "C" })];
    setStore({ actions: list });
    core.fallback = () => ({ err: "attempt to write a readonly database" });
    expect(await deleteTask(card())).toBe(false);
    expect(readStore().actions!.map((a) => a.text)).toEqual(["A", "Call the roofer", "C"]);
    expect(toasts()).toEqual([["tasks", "Couldn't delete that task — try again in a moment.", "error"]]);
  });
});

// ---- the signals view ---------------------------------------------------------------------------

const opened: BoardTask[] = [];
const services = { openTask: (c: BoardTask) => void opened.push(c) } as unknown as FrameServices;

async function showSignals(rows: SignalRow[] | (() => unknown)) {
  core.answers.set("list_signals", typeof rows === "function" ? rows : () => rows);
  render(
    <FrameContext.Provider value={services}>
      <SignalsView />
    </FrameContext.Provider>,
  );
  await act(flush);
}

const sig = (over: Partial<SignalRow>): SignalRow => ({ id: "s1", kind: "weak_title", title: "Title", detail: "Detail", noteIds: [], ...over });

describe("signals", () => {
  it("merges duplicates into the survivor and reloads notes, signals and the list", async () => {
    core.answers.set("merge_notes", () => 2);
    await showSignals([sig({ id: "dup::a+b+c", kind: "duplicates", noteIds: ["a", "b", "c"], survivorId: "b" })]);
    expect(screen.getByText("Duplicates")).toBeTruthy();
    core.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Merge them" }));
      await flush();
    });
    expect(core.callsOf("merge_notes")).toEqual([{ survivorId: "b", duplicateIds: ["a", "c"] }]);
    expect(toasts()).toEqual([["notes", "Merged 2 note(s) together.", "success"]]);
    expect(core.calls.map((c) => c.cmd).sort()).toEqual(["list_notes", "list_signals", "list_signals", "merge_notes"]);
  });

  it("a failed merge says why and still reloads everything", async () => {
    core.answers.set("merge_notes", () => {
      throw "Note not found.";
    });
    await showSignals([sig({ kind: "duplicates", noteIds: ["a", "b"], survivorId: "a" })]);
    core.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Merge them" }));
      await flush();
    });
    expect(toasts()).toEqual([["notes", "Couldn't merge those: Note not found.", "error"]]);
    expect(core.calls.map((c) => c.cmd).sort()).toEqual(["list_notes", "list_signals", "list_signals", "merge_notes"]);
  });

  it("an open decision without actionText opens its note at Tasks with the task modal", async () => {
    setStore({ notes: [{ id: "a", trashed: false } as never], actions: [card({ noteId: "a", text: "Pick the vendor" })] });
    opened.length = 0;
    await showSignals([sig({ kind: "open_decision", detail: "Pick the vendor", noteIds: ["a"] })]);
    fireEvent.click(screen.getByRole("button", { name: "Open the note" }));
    expect(currentRoute()).toEqual({ view: "note", id: "a", tab: "actions" });
    expect(opened.map((c) => [c.noteId, c.text])).toEqual([["a", "Pick the vendor"]]);
  });

  it("offers no open button for a signal whose only note is gone and that has no task", async () => {
    await showSignals([sig({ noteIds: ["gone"] })]);
    expect(screen.queryByRole("button", { name: /^Open/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Not now" })).toBeTruthy();
  });

  it("'Not now' removes the row at once; a refused dismissal brings it back", async () => {
    const dismissal = gate();
    core.answers.set("dismiss_signal", () => dismissal.promise);
    await showSignals([sig({ id: "title::a", title: "Hard one" })]);
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(screen.queryByText("Hard one")).toBeNull();
    await act(async () => {
      dismissal.settle("attempt to write a readonly database");
      await flush();
      await flush();
    });
    expect(screen.getByText("Hard one")).toBeTruthy();
    expect(toasts()).toEqual([["organizer", "Couldn't dismiss that: attempt to write a readonly database", "error"]]);
  });

  it("says in place when the core cannot list signals", async () => {
    core.answers.delete("list_signals");
    core.fallback = (cmd) => ({ err: `Command ${cmd} not found` });
    render(
      <FrameContext.Provider value={services}>
        <SignalsView />
      </FrameContext.Provider>,
    );
    expect(screen.getByText("Looking…")).toBeTruthy();
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't look for signals: Command list_signals not found");
  });
});

// ---- the task modal ---------------------------------------------------------------------------


describe("the task modal", () => {
  it("reads its texts from the work order and keeps the filtered quotes", async () => {
    core.answers.set("draft_action_prompt", () => ({
      why: "The porch ceiling is wet again",
      focus: "The roofer has a date to come by",
      quotes: ["yeah ok", "we need to call the roofer about the leak before Friday", "<b>not markup</b> we should send it into the Friday column"],
      prompt: "  Call the roofer.  ",
    }));
    core.answers.set("get_note", () => ({ action_items: [{ text: "Call the roofer", checklist: [{ text: "Find the number", done: true }] }] }));
    render(<TaskModal card={card({ text: "Call the roofer" })} onClose={() => {}} onOpenNote={() => {}} />);
    await act(flush);
    expect(screen.getByRole("dialog", { name: "Call the roofer" })).toBeTruthy();
    expect(screen.getByText("The porch ceiling is wet again")).toBeTruthy();
    expect(screen.getByText("The roofer has a date to come by")).toBeTruthy();
    expect([...document.querySelectorAll("blockquote")].map((q) => q.textContent)).toEqual([
      "we need to call the roofer about the leak before Friday",
      "<b>not markup</b> we should send it into the Friday column",
    ]);
    expect(document.querySelector("blockquote b")).toBeNull();
    expect(screen.getByRole("checkbox").closest("label")!.textContent).toBe("Find the number");
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("says in place when there is no work order, and keeps the card's text", async () => {
    core.fallback = (cmd) => ({ err: `Command ${cmd} not found` });
    render(<TaskModal card={card({ status: "waiting" })} onClose={() => {}} onOpenNote={() => {}} />);
    await act(flush);
    expect(screen.getByRole("dialog", { name: "Call the roofer" })).toBeTruthy();
    expect(screen.getByText("No work order for this task: Command draft_action_prompt not found")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
    // A status that is no stage of the board gets a button of its own.
    expect(screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent)).toEqual(["waiting"]);
  });
});
