// The page's sound helpers: level measure, silence, the hearing state, microphone constraints, the
// WAV writer, and the cutting of an imported recording or of held lookback audio into clips.
// Audio in the page is mono 32-bit float samples in [-1, 1] at 16,000 Hz.

import type { PageClip } from "../core/types";

export const SAMPLE_RATE = 16_000;
/** Clip length of live recording and of imports. */
export const CLIP_SECS = 10;
/** Held lookback pieces shorter than this (0.4 s) are dropped, and a stop sends no last clip for it. */
export const MIN_TAIL_SAMPLES = Math.trunc(SAMPLE_RATE * 0.4);
/** A WAV header; a pulled computer-sound answer this long or shorter holds no sound. */
export const WAV_HEADER_BYTES = 44;

export interface Level {
  rms: number;
  peak: number;
  /** Fraction (0..1) of 20 ms windows whose largest sample reaches the window threshold. */
  active: number;
}

export type Hearing = "live" | "quiet" | "dead";

const WINDOW_THRESHOLD = 0.008;

export function measureLevel(samples: ArrayLike<number>, rate = SAMPLE_RATE): Level {
  const n = samples.length;
  if (n === 0) return { rms: 0, peak: 0, active: 0 };
  const win = Math.max(1, Math.round(rate * 0.02));
  let sum = 0;
  let peak = 0;
  let windows = 0;
  let activeWindows = 0;
  for (let start = 0; start < n; start += win) {
    const end = Math.min(n, start + win);
    let wpeak = 0;
    for (let i = start; i < end; i++) {
      const s = samples[i];
      sum += s * s;
      const a = Math.abs(s);
      if (a > wpeak) wpeak = a;
    }
    if (wpeak > peak) peak = wpeak;
    windows++;
    if (wpeak >= WINDOW_THRESHOLD) activeWindows++;
  }
  return { rms: Math.sqrt(sum / n), peak, active: activeWindows / windows };
}

export function isSilent(samples: ArrayLike<number>, rate = SAMPLE_RATE): boolean {
  if (samples.length === 0) return true;
  const l = measureLevel(samples, rate);
  return !(l.peak >= 0.012 || l.active >= 0.015 || l.rms >= 0.0035);
}

export function hearingState(quietSecs: number, noSignal: boolean): Hearing {
  if (noSignal && quietSecs >= 8) return "dead";
  if (quietSecs >= 12) return "quiet";
  return "live";
}

export function hearingMessage(state: Hearing | string): string {
  if (state === "dead") return "Mic open. No signal.";
  if (state === "quiet") return "Mic open. Nothing heard.";
  return "Listening.";
}

export function micConstraints(deviceId: string): MediaTrackConstraints {
  const c: MediaTrackConstraints = {
    channelCount: 1,
    echoCancellation: true,
    noiseSuppression: true,
    autoGainControl: true,
  };
  if (deviceId) c.deviceId = { exact: deviceId };
  return c;
}

/** One sample as a signed 16-bit value: clamped, scaled by 32,768 below zero and 32,767 above, cut toward zero. */
export function pcm16(sample: number): number {
  const s = Number.isNaN(sample) ? 0 : Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

export function encodeWav(samples: ArrayLike<number>, rate = SAMPLE_RATE): Uint8Array {
  const dataBytes = samples.length * 2;
  const out = new Uint8Array(WAV_HEADER_BYTES + dataBytes);
  const v = new DataView(out.buffer);
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i++) out[at + i] = s.charCodeAt(i);
  };
  text(0, "RIFF");
  v.setUint32(4, 36 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, dataBytes, true);
  for (let i = 0; i < samples.length; i++) v.setInt16(WAV_HEADER_BYTES + i * 2, pcm16(samples[i]), true);
  return out;
}

/**
 * The length in seconds of a PCM WAV file from its header alone: its data chunk's size over its
 * byte rate (a data size of 0 or 0xFFFFFFFF, as a writer that streams leaves it, counts to the
 * file's end). 0 when the bytes are no WAV file.
 */
export function wavSeconds(bytes: Uint8Array): number {
  const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || ascii(0) !== "RIFF" || ascii(8) !== "WAVE") return 0;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let byteRate = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = ascii(at);
    const size = v.getUint32(at + 4, true);
    if (id === "fmt " && at + 20 <= bytes.length) byteRate = v.getUint32(at + 16, true);
    if (id === "data") {
      if (byteRate <= 0) return 0;
      const rest = bytes.length - (at + 8);
      const data = size === 0 || size === 0xffffffff || size > rest ? rest : size;
      return data / byteRate;
    }
    at += 8 + size + (size % 2);
  }
  return 0;
}

/** Whole seconds of `n` samples, at least 1. */
export function clipSeconds(n: number): number {
  return Math.max(1, Math.round(n / SAMPLE_RATE));
}

/** Cuts samples into clips of `clipSecs`; a last piece shorter than `minTail` samples is dropped. */
function cutClips(samples: Float32Array, clipSecs: number, minTail: number): PageClip[] {
  const size = Math.max(1, Math.round(clipSecs * SAMPLE_RATE));
  const clips: PageClip[] = [];
  for (let at = 0, seq = 0; at < samples.length; at += size, seq++) {
    const piece = samples.subarray(at, Math.min(samples.length, at + size));
    if (piece.length < minTail) break;
    clips.push({ wavBytes: encodeWav(piece), durationSecs: clipSeconds(piece.length), seq });
  }
  return clips;
}

/** Held lookback audio as clips of 10 s; a piece under 0.4 s ends the walk. */
export function sliceLookback(samples: Float32Array, rate = SAMPLE_RATE, clipSecs = CLIP_SECS): PageClip[] {
  void rate;
  return cutClips(samples, clipSecs, MIN_TAIL_SAMPLES);
}

/** Decoded audio, mixed down to mono, as clips; a piece under one second ends the walk. */
export function cutRecording(channels: Float32Array[], clipSecs = CLIP_SECS): PageClip[] {
  if (channels.length === 0) return [];
  let mono: Float32Array;
  if (channels.length === 1) {
    mono = channels[0];
  } else {
    const n = Math.min(...channels.map((c) => c.length));
    mono = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      let sum = 0;
      for (const c of channels) sum += c[i];
      mono[i] = sum / channels.length;
    }
  }
  return cutClips(mono, clipSecs, SAMPLE_RATE);
}

function readBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    reader.readAsArrayBuffer(file);
  });
}

/** Decodes an audio or video file at 16 kHz and cuts it into clips; decoding failures go to the caller. */
export async function decodeRecording(file: Blob, clipSecs = CLIP_SECS): Promise<PageClip[]> {
  const context = new AudioContext({ sampleRate: SAMPLE_RATE });
  try {
    const bytes = await readBytes(file);
    const audio = await context.decodeAudioData(bytes);
    const channels: Float32Array[] = [];
    for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
    return cutRecording(channels, clipSecs);
  } finally {
    context.close().catch(() => {});
  }
}
