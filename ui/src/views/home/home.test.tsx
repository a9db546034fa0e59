import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeCore, type FakeCore } from "../../test/fakeCore";
import { readStore, resetStore, setStore } from "../../core/store";
import type { SessionDetail } from "../../core/types";
import { HomeView } from "./HomeView";
import type { HomeCapture } from "./homeCapture";

function session(over: Partial<SessionDetail> = {}): SessionDetail {
  return {
    id: "s1",
    started_at: "2026-03-10T10:00:00+00:00",
    status: "paused",
    title: "Roof call",
    summary: "",
    live_transcript: "",
    whisper_transcript: "",
    windows_transcript: "",
    whisper_you: "",
    whisper_them: "",
    transcribe_engine: "whisper",
    mind_map: [],
    chunks_pending: 1,
    chunks_done: 4,
    duration_secs: 75,
    scratch_pad: "",
    calendar: null,
    organize_error: "",
    organize_fails: 0,
    organize_gave_up: false,
    ...over,
  };
}

/** A capture controller at rest that can import, with the test's own state and actions over it. */
function captureWith(over: Partial<HomeCapture>): HomeCapture {
  return {
    micOn: false,
    elapsed: 0,
    hearComputer: false,
    hearingComputer: false,
    captions: "",
    scratchDraft: "",
    importing: false,
    canImport: true,
    pauseLive: vi.fn(),
    resumeLive: vi.fn(),
    endLive: vi.fn(),
    persistScratch: vi.fn(),
    importRecording: vi.fn(),
    ...over,
  };
}

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  resetStore();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("live card", () => {
  it("while paused offers Resume and End session but no Pause", async () => {
    setStore({ session: session() });
    render(<HomeView />);
    await act(async () => {});
    const card = screen.getByRole("article", { name: "Live session" });
    const buttons = [...card.querySelectorAll(".home-live-actions button")].map((b) => b.textContent);
    expect(buttons).toEqual(["Resume", "End session", "Open"]);
    expect(card.textContent).toContain("4 filed · 1 pending");
    expect(card.textContent).toContain("01:15");
  });

  it("while recording offers Pause and marks missing computer sound", async () => {
    setStore({ session: session({ status: "live" }) });
    const capture = captureWith({ micOn: true, elapsed: 3, hearComputer: true });
    render(<HomeView capture={capture} />);
    await act(async () => {});
    const card = screen.getByRole("article", { name: "Live session" });
    expect([...card.querySelectorAll(".home-live-actions button")].map((b) => b.textContent)).toEqual(["Pause", "End session", "Open"]);
    expect(card.querySelector(".badge.tone-error")?.textContent).toBe("mic only");
    expect(card.textContent).toContain("00:03");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(capture.pauseLive).toHaveBeenCalledTimes(1);
  });

  it("saves the scratch pad once, 700 ms after the last key", async () => {
    vi.useFakeTimers();
    setStore({ session: session() });
    core.answers.set("set_scratch_pad", (args) => session({ scratch_pad: String(args.text) }));
    render(<HomeView />);
    await act(async () => {});
    const pad = screen.getByPlaceholderText("Names, decisions, spelling…") as HTMLTextAreaElement;
    for (const text of ["D", "Da", "Dana"]) {
      fireEvent.change(pad, { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(300);
      });
    }
    expect(pad.value).toBe("Dana");
    expect(core.callsOf("set_scratch_pad")).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(399);
    });
    expect(core.callsOf("set_scratch_pad")).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(core.callsOf("set_scratch_pad")).toEqual([{ sessionId: "s1", text: "Dana" }]);
    await act(async () => {
      await Promise.resolve();
    });
    expect(readStore().session?.scratch_pad).toBe("Dana");
  });
});

describe("sessions card", () => {
  it("lists an imported session once the import ends, with no event from the core", async () => {
    const listed: unknown[] = [];
    core.answers.set("list_sessions", () => [...listed]);
    const capture = (importing: boolean) => captureWith({ importing });
    const { rerender } = render(<HomeView capture={capture(false)} />);
    await act(async () => {});
    const card = screen.getByRole("region", { name: "Sessions" });
    expect(card.textContent).toContain("No sessions yet.");
    rerender(<HomeView capture={capture(true)} />);
    listed.push({
      id: "imp",
      started_at: "2026-03-10T10:00:00+00:00",
      status: "ended",
      title: "voice-memo",
      summary_preview: "",
      duration_secs: 20,
      note_count: 0,
      chunks_pending: 2,
      chunks_done: 0,
    });
    rerender(<HomeView capture={capture(false)} />);
    await act(async () => {});
    expect(card.textContent).toContain("voice-memo");
    expect(card.textContent).not.toContain("No sessions yet.");
  });
});

describe("drop zone", () => {
  it("imports a chosen file through the controller and says so while it runs", async () => {
    const importRecording = vi.fn();
    const capture = (importing: boolean) => captureWith({ importing, importRecording });
    const { container, rerender } = render(<HomeView capture={capture(false)} />);
    await act(async () => {});
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.accept).toBe("audio/*,video/mp4,video/webm,.wav,.mp3,.m4a,.ogg,.webm");
    const file = new File([new Uint8Array(44)], "talk.wav", { type: "audio/wav" });
    fireEvent.change(input, { target: { files: [file] } });
    expect(importRecording).toHaveBeenCalledWith(file);
    rerender(<HomeView capture={capture(true)} />);
    expect(screen.getByText("Importing…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Browse" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
