import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { readAskCount, resetStore } from "../core/store";
import { SearchOrAsk } from "../search/SearchOrAsk";
import { flush, installFakeCore, type FakeCore } from "./fakeCore";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});

afterEach(cleanup);

// Questions the fake core holds open until the test ends them.
let asked: Array<{ question: string; history: unknown[] }> = [];
beforeEach(() => {
  core.calls.length = 0;
  core.answers.clear();
  core.fallback = () => ({ ok: [] });
  asked = [];
  resetStore();
  core.answers.set("ask_notes_streaming", (args) => {
    asked.push({ question: String(args.question), history: args.history as unknown[] });
    return null;
  });
});

async function finish(answer: string, citations: Array<{ id: string; title: string }> = []) {
  await act(async () => {
    core.emit("ask-token", answer);
    core.emit("ask-done", { answer, citations });
    await flush();
    await flush();
  });
}

async function askFor(input: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    await flush();
  });
}

describe("asking", () => {
  it("runs one answer at a time: a second question waits, a third replaces it, one equal to the first is dropped", async () => {
    let closed = 0;
    render(<SearchOrAsk onClosed={() => closed++} />);
    const input = screen.getByRole("combobox");
    await askFor(input, "first?");
    expect(asked.map((a) => a.question)).toEqual(["first?"]);
    expect(readAskCount()).toBe(1);
    expect(screen.getByText("Thinking…")).toBeTruthy();
    await askFor(input, "second?");
    await askFor(input, "third?");
    expect(asked.map((a) => a.question)).toEqual(["first?"]);
    await finish("One.", [{ id: "a", title: "A" }, { id: "b", title: "B" }]);
    expect(asked.map((a) => a.question)).toEqual(["first?", "third?"]);
    expect(asked[1].history).toEqual([
      { role: "user", text: "first?" },
      { role: "assistant", text: "One." },
    ]);
    await askFor(input, "  third?  ");
    await finish("Three.");
    expect(screen.getByText("Three.")).toBeTruthy();
    // the pending question equalled the one just answered
    expect(asked.map((a) => a.question)).toEqual(["first?", "third?"]);
    expect(readAskCount()).toBe(0);
    expect(closed).toBe(0);
  });

  it("shows the streamed text and its sources; a failure shows its text without sources", async () => {
    render(<SearchOrAsk onClosed={() => {}} />);
    const input = screen.getByRole("combobox");
    await askFor(input, "roof?");
    await act(async () => {
      core.emit("ask-token", "<b>Fix</b> ");
      await flush();
    });
    expect(screen.getByText("<b>Fix</b>")).toBeTruthy();
    await act(async () => {
      core.emit("ask-done", { answer: "<b>Fix</b> it.", citations: [{ id: "a", title: "Roof" }, { id: "b", title: "Gutter" }] });
      await flush();
      await flush();
    });
    expect(screen.getByText("Sources: Roof · Gutter")).toBeTruthy();
    await askFor(input, "again?");
    await act(async () => {
      core.emit("ask-done", { error: "The notes could not be searched." });
      await flush();
      await flush();
    });
    expect(screen.getByText("The notes could not be searched.")).toBeTruthy();
    expect(screen.queryByText(/^Sources:/)).toBeNull();
  });

  it("Escape mid-answer closes at once; the counter stays up until that answer ends", async () => {
    let closed = 0;
    const view = render(<SearchOrAsk onClosed={() => closed++} />);
    await askFor(screen.getByRole("combobox"), "slow?");
    await act(async () => {
      fireEvent.keyDown(document, { key: "Escape" });
      await flush();
    });
    expect(closed).toBe(1);
    view.unmount();
    expect(readAskCount()).toBe(1);
    await act(async () => {
      core.emit("ask-done", { answer: "late", citations: [] });
      await flush();
      await flush();
    });
    expect(readAskCount()).toBe(0);
  });
});
