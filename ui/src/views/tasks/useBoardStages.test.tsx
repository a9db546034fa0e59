// The board's stages hook against the window bridge's contract (test/fakeCore).
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { flush, installFakeCore, type FakeCore } from "../../test/fakeCore";
import { defaultStages } from "./taskRules";
import { useBoardStages } from "./useBoardStages";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  cleanup();
  core.reset((cmd) => ({ err: `Command ${cmd} not found` }));
});

const STORED = [
  { id: "todo", title: "To Do" },
  { id: "review", title: "Review" },
  { id: "done", title: "Done" },
];

/** Holds the answer of list_task_stages until `answer()` is called. */
function heldAnswer() {
  let answer: () => void = () => {};
  core.answers.set("list_task_stages", () => new Promise((r) => (answer = () => r(STORED))));
  return () => answer();
}

describe("useBoardStages", () => {
  it("shows the default stages until the core's answer, then the core's", async () => {
    const answer = heldAnswer();
    const { result } = renderHook(() => useBoardStages("all"));
    expect(result.current[0]).toEqual(defaultStages());
    await act(async () => {
      answer();
      await flush();
    });
    expect(result.current[0]).toEqual(STORED);
    expect(core.callsOf("list_task_stages")).toEqual([{ boardId: "all" }]);
  });

  it("keeps an edit made before the core's answer came", async () => {
    const answer = heldAnswer();
    const { result } = renderHook(() => useBoardStages("all"));
    const edited = defaultStages().filter((s) => s.id !== "doing");
    act(() => result.current[1](edited));
    await act(async () => {
      answer();
      await flush();
    });
    expect(result.current[0]).toEqual(edited);
  });

  it("drops a late answer for the board shown before", async () => {
    const answer = heldAnswer();
    const { result, rerender } = renderHook(({ id }) => useBoardStages(id), { initialProps: { id: "all" } });
    core.answers.set("list_task_stages", () => [{ id: "only", title: "Only" }]);
    rerender({ id: "p1" });
    await act(flush);
    await act(async () => {
      answer();
      await flush();
    });
    expect(result.current[0]).toEqual([{ id: "only", title: "Only" }]);
  });
});
