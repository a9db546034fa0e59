import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { RecordingTape } from "../views/sessions/RecordingTape";
import { flush, installFakeCore, type FakeCore } from "./fakeCore";

// A WAV clip of `secs` seconds at 100 bytes a second, as the core reads it back: its bytes.
function wavClip(secs: number): number[] {
  const data = 100 * secs;
  const bytes = new Uint8Array(44 + data);
  const v = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true); // PCM
  v.setUint16(22, 1, true); // mono
  v.setUint32(24, 100, true); // samples a second
  v.setUint32(28, 100, true); // bytes a second
  v.setUint16(32, 1, true);
  v.setUint16(34, 8, true);
  text(36, "data");
  v.setUint32(40, data, true);
  return [...bytes];
}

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
    await act(async () => {
      await flush();
      await flush();
    });
    screen.getByText("0:00 / 0:30");
    const el = document.querySelector(".tape audio") as HTMLAudioElement;
    expect(el.getAttribute("src")).toBe("blob:clip-0");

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

    await act(async () => {
      for (const release of later.splice(0)) release();
      await flush();
      await flush();
    });
    await act(async () => {
      for (const release of later.splice(0)) release();
      await flush();
      await flush();
    });
    expect(el.getAttribute("src")).toBe("blob:clip-2");
    // The third clip loads as a browser loads a new source: from 0 s, then its metadata.
    await act(async () => {
      el.currentTime = 0;
      el.dispatchEvent(new Event("timeupdate"));
      el.dispatchEvent(new Event("loadedmetadata"));
    });
    expect(el.currentTime).toBe(5);
    screen.getByText("0:25 / 0:30");
  });
});
