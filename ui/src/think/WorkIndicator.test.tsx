import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { lowerAsk, raiseAsk, resetStore, setStore } from "../core/store";
import { useWorkIndicator, WorkLine } from "./WorkIndicator";

afterEach(() => {
  cleanup();
  resetStore();
});

function Line({ micLive }: { micLive: boolean }) {
  return <WorkLine work={useWorkIndicator({ micLive }, false)} />;
}

describe("the work line", () => {
  it("follows the ask counter over the live microphone, and the store's session", () => {
    render(<Line micLive />);
    expect(screen.getByRole("status").textContent).toBe("Hearing");
    act(() => raiseAsk());
    expect(screen.getByRole("status").textContent).toBe("Answering");
    act(() => lowerAsk());
    expect(screen.getByRole("status").textContent).toBe("Hearing");
    cleanup();
    render(<Line micLive={false} />);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => setStore({ session: { status: "ended", summary: "", chunks_pending: 3, chunks_done: 5 } as never }));
    expect(screen.getByRole("status").textContent).toBe("Hearing 5 of 8");
    expect(document.querySelector(".work-fill")?.getAttribute("style")).toContain("width: 63%");
    act(() => setStore({ session: null, notes: [] }));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
