import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { encodeWav } from "../live/audio";
import { RecordingTape } from "../views/sessions/RecordingTape";
import { installFakeCore, type FakeCore } from "./fakeCore";

// A silent WAV clip of `secs` seconds (100 samples a second), as the core reads it back: its bytes.
const wavClip = (secs: number): number[] => [...encodeWav(new Float32Array(100 * secs), 100)];

let core: FakeCore;
const created: string[] = [];
const originalUrl = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };
beforeAll(() => {
  core = installFakeCore();
  // The page's engine names each clip's bytes; this one keeps the names in order.
  URL.createObjectURL = () => {
    created.push(`blob:clip-${created.length}`);
    return created[created.length - 1];
  };
  URL.revokeObjectURL = () => {};
});
afterAll(() => {
  URL.createObjectURL = originalUrl.create;
  URL.revokeObjectURL = originalUrl.revoke;
});
afterEach(cleanup);
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  created.length = 0;
});

describe("a session's joined recording", () => {
  it("a seek made while the first clip still loads lands in the part it was meant for", async () => {
    // Three clips of 10 s; the second and third come only when the test lets them.
    const later: Array<() => void> = [];
    core.answers.set("list_session_audio", () => ["a.wav", "b.wav", "c.wav"]);
    core.answers.set("read_audio_file", ({ path }) =>
      path === "a.wav" ? wavClip(10) : new Promise<number[]>((done) => later.push(() => done(wavClip(10)))),
    );
    render(<RecordingTape sessionId="s1" totalSecs={30} />);
    await screen.findByText("0:00 / 0:30");
    const el = document.querySelector(".tape audio") as HTMLAudioElement;
    await waitFor(() => expect(el.getAttribute("src")).toBe("blob:clip-0"));

    // 25 s is 5 s into the third clip, which has not come yet.
    await act(async () => {
      fireEvent.change(screen.getByRole("slider", { name: "Recording position" }), { target: { value: "25" } });
    });
    // The first clip's metadata arrives only now (a busy machine), from the clip the element still
    // holds; so does its time.
    Object.defineProperty(el, "duration", { configurable: true, get: () => 10 });
    await act(async () => {
      el.dispatchEvent(new Event("loadedmetadata"));
      el.dispatchEvent(new Event("timeupdate"));
    });

    // The clips are read one after the other: each is let through once it is asked for.
    await waitFor(() => {
      for (const release of later.splice(0)) release();
      expect(el.getAttribute("src")).toBe("blob:clip-2");
    });
    // The third clip loads as a browser loads a new source: from 0 s, then its metadata.
    await act(async () => {
      el.currentTime = 0;
      el.dispatchEvent(new Event("timeupdate"));
      el.dispatchEvent(new Event("loadedmetadata"));
    });
    await waitFor(() => expect(el.currentTime).toBe(5));
    await screen.findByText("0:25 / 0:30");
  });
});
