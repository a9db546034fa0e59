import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, flush, type FakeCore } from "./fakeCore";
import { act, renderHook } from "@testing-library/react";
import {
  brainOverlayOf,
  lowerAsk,
  raiseAsk,
  readAskCount,
  readStore,
  reloadSession,
  resetStore,
  setStore,
  startStoreSync,
  subscribeStore,
  useAskCount,
  REFRESH_MS,
} from "../core/store";
import { friendlyPipelineText, pipelineErrorShown } from "../core/errors";
import { clearToast, readToasts } from "../core/toasts";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  resetStore();
  for (const t of readToasts()) clearToast(t.subsystem);
});

const session = (id: string, status = "live") => ({ id, status, title: id });

describe("pipeline errors", () => {
  const cases: Array<[string, string | null]> = [
    ["Background worker: connection timed out", "Couldn't reach the service."],
    ["background WORKER:   Cloud engine unreachable (503)", "Couldn't reach the service."],
    ["Connect error: refused", "Couldn't reach the service."],
    ["connection failed", "Couldn't reach the service."],
    ["Background worker: the model gave no answer", "the model gave no answer"],
    ["Session not found.", null],
    ["Note not found.", null],
    ["Query returned no rows", null],
    ["Background worker: whisper-cli not found in /home/u/.local/share/app.vorda/bin/whisper", null],
    ["llama-server not found in /home/u/.local/share/app.vorda/bin/llama", null],
  ];
  for (const [text, shown] of cases) {
    it(`"${text}"`, () => {
      expect(pipelineErrorShown(text)).toBe(shown !== null);
      if (shown !== null) expect(friendlyPipelineText(text)).toBe(shown);
    });
  }

  it("arrive as toasts on the organizer channel through the core's event", async () => {
    const stop = startStoreSync();
    await flush();
    core.emit("pipeline-error", "Background worker: connection timed out");
    expect(readToasts().map((t) => [t.subsystem, t.text, t.tone])).toEqual([["organizer", "Couldn't reach the service.", "error"]]);
    clearToast("organizer");
    core.emit("pipeline-error", "Session not found.");
    expect(readToasts()).toEqual([]);
    stop();
  });
});

describe("brain work", () => {
  it("keeps only well-formed parts", () => {
    expect(brainOverlayOf({ label: "   " })).toBeNull();
    expect(brainOverlayOf(null)).toBeNull();
    expect(brainOverlayOf({ label: " Filing ", detail: "  ", done: "3", total: 5 })).toEqual({ label: "Filing", total: 5 });
    expect(brainOverlayOf({ label: "Writing summary", detail: " note 2 ", done: 1, total: 4 })).toEqual({
      label: "Writing summary",
      detail: "note 2",
      done: 1,
      total: 4,
    });
  });
});

describe("store", () => {
  it("tells subscribers only when a field really changes", () => {
    let told = 0;
    const off = subscribeStore(() => told++);
    const notes = readStore().notes;
    setStore({ notes });
    expect(told).toBe(0);
    setStore({ notes: [] });
    expect(told).toBe(1);
    off();
  });

  it("session-updated for another session replaces the held one; a gone session is dropped quietly", async () => {
    core.answers.set("get_live_session", () => session("a"));
    core.answers.set("get_session", (args) => {
      if (args.id === "gone") throw "Session not found.";
      return session(String(args.id), "ended");
    });
    const stop = startStoreSync();
    await flush();
    await flush();
    expect(readStore().session?.id).toBe("a");
    core.emit("session-updated", "b");
    await flush();
    expect(readStore().session?.id).toBe("b");
    await reloadSession("gone");
    expect(readStore().session?.id).toBe("b");
    setStore({ session: session("gone") as never });
    await reloadSession("gone");
    expect(readStore().session).toBeNull();
    expect(readToasts()).toEqual([]);
    stop();
  });

  it("a failing note load shows the error, a gone-record error shows nothing", async () => {
    core.answers.set("list_notes", () => {
      throw "disk I/O error";
    });
    const stop = startStoreSync();
    await flush();
    expect(readToasts().map((t) => t.text)).toEqual(["disk I/O error"]);
    stop();
  });

  it("notes-updated reloads notes, actions and signals; brain-work sets the overlay", async () => {
    const stop = startStoreSync();
    await flush();
    core.calls.length = 0;
    core.emit("notes-updated", null);
    core.emit("brain-work", { label: "Filing", done: 1, total: 2 });
    await flush();
    expect(core.calls.map((c) => c.cmd).sort()).toEqual(["list_actions", "list_notes", "list_signals"]);
    expect(readStore().brainOverlay).toEqual({ label: "Filing", done: 1, total: 2 });
    stop();
    // Stopped: events reach the store no more.
    core.emit("brain-work", { label: "" });
    expect(readStore().brainOverlay).toEqual({ label: "Filing", done: 1, total: 2 });
  });
});

describe("refresh", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("runs every 30 s while visible, not while hidden, and once at once on becoming visible", async () => {
    vi.useFakeTimers();
    let hidden = false;
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    core.answers.set("get_live_session", () => session("s1"));
    const stop = startStoreSync();
    await vi.advanceTimersByTimeAsync(10);
    const count = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).length;
    expect(count("list_notes")).toBe(1);
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(count("list_notes")).toBe(2);
    expect(core.callsOf("get_session")).toEqual([{ id: "s1" }]);
    expect(count("list_signals")).toBe(1);
    hidden = true;
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(count("list_notes")).toBe(2);
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(1);
    expect(count("list_notes")).toBe(3);
    stop();
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(count("list_notes")).toBe(3);
  });
});

describe("ask counter", () => {
  it("counts overlapping answers, never goes below 0 and re-renders its readers", () => {
    const { result } = renderHook(() => useAskCount());
    expect(result.current).toBe(0);
    act(() => {
      raiseAsk();
      raiseAsk();
    });
    expect(result.current).toBe(2);
    act(() => lowerAsk());
    expect(result.current).toBe(1);
    act(() => {
      lowerAsk();
      lowerAsk();
    });
    expect(result.current).toBe(0);
    expect(readAskCount()).toBe(0);
    act(() => raiseAsk());
    act(() => resetStore());
    expect(result.current).toBe(0);
  });
});
