// The live recorder on a stand-in for the browser's Web Audio nodes (fakeAudio): the test hands it
// 4,096-frame blocks as the script processor would.

import { describe, expect, it } from "vitest";
import type { PageClip } from "../core/types";
import {
  LiveRecorder,
  LookbackBuffer,
  MICROPHONE_BLOCKED,
  MICROPHONE_BUSY,
  MICROPHONE_GONE,
  NO_MICROPHONE,
  micFailureText,
} from "./recorder";
import { fakeAudio, silentBlock, speechBlock } from "./fakeAudio";

const speech = speechBlock;
const silence = silentBlock;
const samplesOf = (clip: PageClip) => (clip.wavBytes.length - 44) / 2;
const settle = () => new Promise((r) => setTimeout(r, 0));

async function recording(options: { pull?: () => Promise<Uint8Array | null> } = {}) {
  const audio = fakeAudio();
  const clips: PageClip[] = [];
  const rec = new LiveRecorder((c) => void clips.push(c), 10, audio.env);
  await rec.start({ pullSystem: options.pull ?? null });
  return { rec, clips, ...audio };
}

describe("LiveRecorder", () => {
  it("sends 163,840 samples first, then one second of overlap plus 147,456 new ones", async () => {
    const { rec, clips, feed } = await recording();
    feed(speech(), 39);
    await settle();
    expect(clips).toHaveLength(0);
    feed(speech());
    await settle();
    expect(clips.map(samplesOf)).toEqual([163840]);
    feed(speech(), 36);
    await settle();
    expect(clips.map(samplesOf)).toEqual([163840, 16000 + 147456]);
    expect(clips.map((c) => [c.seq, c.durationSecs])).toEqual([
      [0, 10],
      [1, 10],
    ]);
    expect(rec.bufferedSecs).toBe(1);
  });

  it("skips silent clips and reports their seconds on the next one, which takes the next free number", async () => {
    const { rec, clips, feed } = await recording();
    rec.setSeq(7.9);
    feed(silence(), 40);
    await settle();
    feed(silence(), 36);
    await settle();
    expect(clips).toHaveLength(0);
    feed(speech(), 36);
    await settle();
    expect(clips.map((c) => [c.seq, c.durationSecs])).toEqual([[7, 30]]);
    expect(rec.nextSeq).toBe(8);
  });

  it.each([
    [6400, 0],
    [6401, 1],
  ])("stops with %i samples held and sends %i last clip(s)", async (held, sent) => {
    const { rec, clips, feed } = await recording();
    feed(speech(held));
    await rec.stop();
    expect(clips).toHaveLength(sent);
    expect(rec.isRunning).toBe(false);
  });

  it("takes a pulled answer over 44 bytes as computer sound, as it is, and 44 bytes as none", async () => {
    for (const [size, sent] of [
      [44, 0],
      [45, 1],
    ]) {
      const pulled = Uint8Array.from({ length: size }, (_, i) => i);
      const { clips, feed } = await recording({ pull: async () => pulled });
      feed(silence(), 40);
      await settle();
      expect(clips).toHaveLength(sent);
      if (sent) expect(clips[0].systemWavBytes).toEqual(pulled);
    }
  });

  it("keeps clips in order and goes on when a send fails", async () => {
    const audio = fakeAudio();
    const seen: number[] = [];
    let first = true;
    const rec = new LiveRecorder(
      async (c) => {
        if (first) {
          first = false;
          await new Promise((r) => setTimeout(r, 20));
          throw "refused";
        }
        seen.push(c.seq);
      },
      10,
      audio.env,
    );
    await rec.start();
    const pause = () => new Promise((r) => setTimeout(r, 30));
    audio.feed(speech(), 40);
    await pause();
    audio.feed(speech(), 36);
    await pause();
    audio.feed(speech(), 36);
    await rec.stop();
    expect(seen).toEqual([1, 2, 3]);
  });

  it("reports a dead microphone after 8 s without signal, a quiet one after 12 s", async () => {
    const { rec, feed, tick } = await recording();
    feed(silence(), 32);
    expect(rec.hearing).toBe("dead");
    const faint = new Float32Array(4096).fill(0.001);
    feed(faint, 16);
    expect(rec.hearing).toBe("quiet");
    feed(speech());
    expect(rec.hearing).toBe("live");
    tick(12_000);
    expect(rec.hearing).toBe("quiet");
  });
});

describe("LookbackBuffer", () => {
  it("answers the last seconds it holds, oldest first, and no more than it holds", async () => {
    const audio = fakeAudio();
    const buf = new LookbackBuffer(1, audio.env);
    await buf.start();
    audio.feed(Float32Array.from({ length: 10000 }, () => 0.25));
    audio.feed(Float32Array.from({ length: 10000 }, (_, i) => (i < 5000 ? 0.5 : -0.5)));
    expect(buf.heldSecs).toBe(1);
    const last = buf.takeLast(0.5);
    expect(last.length).toBe(8000);
    expect([last[0], last[2999], last[3000], last[7999]]).toEqual([16383 / 32768, 16383 / 32768, -0.5, -0.5]);
    expect(buf.takeLast(5).length).toBe(16000);
    buf.stop();
    expect(buf.heldSecs).toBe(0);
  });
});

describe("micFailureText", () => {
  const named = (name: string, message: string, extra: Record<string, unknown> = {}) =>
    Object.assign(new Error(message), { name }, extra);
  it.each([
    ["Chromium without a capture device", named("NotFoundError", "Requested device not found"), NO_MICROPHONE],
    ["the window's engine with no device amongst 0", named("OverconstrainedError", "Invalid constraint", { constraint: "" }), NO_MICROPHONE],
    ["the window's engine's error as a bare object", { name: "OverconstrainedError", message: "Invalid constraint" }, NO_MICROPHONE],
    ["a bare text of the same", "Invalid constraint", NO_MICROPHONE],
    ["a chosen microphone that is gone", named("OverconstrainedError", "", { constraint: "deviceId" }), MICROPHONE_GONE],
    ["a refused permission", named("NotAllowedError", "Permission denied"), MICROPHONE_BLOCKED],
    ["a device another program holds", named("NotReadableError", "Could not start audio source"), MICROPHONE_BUSY],
    ["anything else, as it was said", named("TypeError", "audio must be requested"), "audio must be requested"],
  ])("%s", (_what, failure, text) => {
    expect(micFailureText(failure)).toBe(text);
  });
});
