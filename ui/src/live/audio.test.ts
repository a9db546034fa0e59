import { describe, expect, it } from "vitest";
import { cutRecording, encodeWav, hearingMessage, hearingState, isSilent, measureLevel, sliceLookback, wavSeconds } from "./audio";

describe("encodeWav", () => {
  it("writes a 44-byte PCM header and clamps, scales and truncates samples", () => {
    const wav = encodeWav([1, -1]);
    expect(wav.length).toBe(48);
    const v = new DataView(wav.buffer);
    expect(String.fromCharCode(...wav.slice(0, 4))).toBe("RIFF");
    expect(v.getUint32(4, true)).toBe(40);
    expect(String.fromCharCode(...wav.slice(8, 16))).toBe("WAVEfmt ");
    expect([v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([
      16000, 32000, 2, 16,
    ]);
    expect(String.fromCharCode(...wav.slice(36, 40))).toBe("data");
    expect(v.getUint32(40, true)).toBe(4);
    expect([v.getUint16(44, true), v.getUint16(46, true)]).toEqual([0x7fff, 0x8000]);
    const more = new DataView(encodeWav([2, -3, 0.5, -0.5, NaN]).buffer);
    expect([0, 1, 2, 3, 4].map((i) => more.getInt16(44 + 2 * i, true))).toEqual([32767, -32768, 16383, -16384, 0]);
  });
});

describe("silence and hearing", () => {
  it("tells a faint single click from silence by the 20 ms windows", () => {
    const block = (peak: number) => {
      const s = new Float32Array(16000);
      s[100] = peak;
      return s;
    };
    expect(isSilent(block(0.0079))).toBe(true);
    expect(isSilent(block(0.009))).toBe(false);
    expect(measureLevel(block(0.009)).active).toBeCloseTo(1 / 50);
    expect(isSilent(new Float32Array(0))).toBe(true);
    expect(measureLevel([])).toEqual({ rms: 0, peak: 0, active: 0 });
  });

  it.each([
    [8, true, "dead", "Mic open. No signal."],
    [7.9, true, "live", "Listening."],
    [11, false, "live", "Listening."],
    [12, false, "quiet", "Mic open. Nothing heard."],
  ] as const)("%s s quiet, no signal %s → %s", (secs, noSignal, state, message) => {
    expect(hearingState(secs, noSignal)).toBe(state);
    expect(hearingMessage(hearingState(secs, noSignal))).toBe(message);
  });
});

describe("cutting recordings", () => {
  const secs = (clips: { durationSecs: number }[]) => clips.map((c) => c.durationSecs);

  it("cuts an import into 10 s clips and drops a last piece under one second", () => {
    expect(secs(cutRecording([new Float32Array(25.5 * 16000)]))).toEqual([10, 10, 6]);
    expect(cutRecording([new Float32Array(0.9 * 16000)])).toEqual([]);
    expect(secs(cutRecording([new Float32Array(20.9 * 16000)]))).toEqual([10, 10]);
    const clips = cutRecording([new Float32Array(12 * 16000)]);
    expect(clips.map((c) => c.seq)).toEqual([0, 1]);
  });

  it("mixes channels down to their mean", () => {
    const left = new Float32Array(16000).fill(0.5);
    const right = new Float32Array(16000).fill(-0.25);
    const [clip] = cutRecording([left, right]);
    expect(new DataView((clip.wavBytes as Uint8Array).buffer).getInt16(44, true)).toBe(Math.trunc(0.125 * 32767));
  });

  it("keeps held lookback pieces down to 0.4 s", () => {
    expect(secs(sliceLookback(new Float32Array(10 * 16000 + 6399)))).toEqual([10]);
    expect(secs(sliceLookback(new Float32Array(10 * 16000 + 6400)))).toEqual([10, 1]);
  });
});

describe("wavSeconds", () => {
  const withData = (wav: Uint8Array, size: number) => {
    const copy = wav.slice();
    new DataView(copy.buffer).setUint32(40, size, true);
    return copy;
  };
  const tenSecs = encodeWav(new Float32Array(160_000));
  it.each([
    ["ten seconds the page wrote", tenSecs, 10],
    ["a data size a streaming writer left at 0", withData(tenSecs, 0), 10],
    ["a data size left at 0xFFFFFFFF", withData(tenSecs, 0xffffffff), 10],
    ["a file cut short", tenSecs.subarray(0, 44 + 32_000), 1],
    ["eight seconds at 48 kHz", encodeWav(new Float32Array(384_000), 48_000), 8],
    ["no WAV at all", new TextEncoder().encode("ID3 not a wave file"), 0],
    ["nothing", new Uint8Array(0), 0],
  ])("%s", (_what, bytes, secs) => {
    expect(wavSeconds(bytes)).toBe(secs);
  });
});
