// The page's own audio capture: the live recorder that turns the microphone (and computer sound) into
// 10 s clips and skips the silent ones, the page's lookback ring (browser case) and computer sound
// through the browser's screen-share audio (browser case).

import { errorText } from "../core/bridge";
import type { PageClip } from "../core/types";
import {
  SAMPLE_RATE,
  WAV_HEADER_BYTES,
  MIN_TAIL_SAMPLES,
  clipSeconds,
  encodeWav,
  hearingState,
  isSilent,
  measureLevel,
  micConstraints,
  pcm16,
  type Hearing,
} from "./audio";

export const BLOCK_FRAMES = 4096;

/** What the recorder needs of the page's media and audio interfaces. */
export interface AudioEnv {
  openMic(constraints: MediaTrackConstraints): Promise<MediaStream>;
  newContext(rate: number): AudioContext;
  /** Milliseconds of a monotonic clock. */
  now(): number;
}

export const browserAudio: AudioEnv = {
  openMic: (constraints) => navigator.mediaDevices.getUserMedia({ audio: constraints, video: false }),
  newContext: (rate) => new AudioContext({ sampleRate: rate }),
  now: () => performance.now(),
};

interface Graph {
  source: MediaStreamAudioSourceNode;
  processor: ScriptProcessorNode;
  gain: GainNode;
}

/** source → block processor → gain 0 → output: the graph runs without playing the sound back. */
function buildGraph(context: AudioContext, stream: MediaStream, onBlock: (block: Float32Array) => void): Graph {
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(BLOCK_FRAMES, 1, 1);
  const gain = context.createGain();
  gain.gain.value = 0;
  processor.onaudioprocess = (e: AudioProcessingEvent) => onBlock(new Float32Array(e.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(gain);
  gain.connect(context.destination);
  return { source, processor, gain };
}

function dropGraph(g: Graph | null): void {
  if (!g) return;
  g.processor.onaudioprocess = null;
  for (const node of [g.source, g.processor, g.gain]) {
    try {
      node.disconnect();
    } catch {
      // already disconnected
    }
  }
}

export function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((t) => {
    try {
      t.stop();
    } catch {
      // gone already
    }
  });
}

function join(blocks: Float32Array[], n: number): Float32Array {
  const out = new Float32Array(n);
  let at = 0;
  for (const b of blocks) {
    out.set(b.subarray(0, Math.min(b.length, n - at)), at);
    at += b.length;
    if (at >= n) break;
  }
  return out;
}

export type PullSystem = () => Promise<Uint8Array | number[] | null | undefined>;

export interface RecorderStart {
  systemStream?: MediaStream | null;
  pullSystem?: PullSystem | null;
  micDeviceId?: string;
  /** The microphone, opened already (`openMicrophone`); the recorder then opens none of its own. */
  micStream?: MediaStream | null;
}

export const NO_MICROPHONE = "No microphone found. Connect a microphone and try again.";
export const MICROPHONE_GONE = "The chosen microphone is not connected. Connect it or choose another, then try again.";
export const MICROPHONE_BLOCKED = "The microphone is blocked. Allow vorda to use it and try again.";
export const MICROPHONE_BUSY = "The microphone could not be opened. Another program may be using it.";

/**
 * Why the microphone did not open, in words. Browsers and the window's web engine name the causes
 * differently: no device at all is "NotFoundError" (Chromium) or an "OverconstrainedError" whose text
 * is "Invalid constraint" (the window's engine, which found no device amongst 0); a chosen device that
 * is gone fails its exact deviceId constraint.
 */
export function micFailureText(failure: unknown): string {
  const f = failure !== null && typeof failure === "object" ? (failure as { name?: unknown; constraint?: unknown; message?: unknown }) : {};
  const name = typeof f.name === "string" ? f.name : "";
  const message = typeof f.message === "string" ? f.message : typeof failure === "string" ? failure : "";
  if (name === "OverconstrainedError" && f.constraint === "deviceId") return MICROPHONE_GONE;
  if (name === "NotFoundError" || name === "DevicesNotFoundError" || name === "OverconstrainedError" || /^invalid constraint$/i.test(message.trim()))
    return NO_MICROPHONE;
  if (name === "NotAllowedError" || name === "PermissionDeniedError" || name === "SecurityError") return MICROPHONE_BLOCKED;
  if (name === "NotReadableError" || name === "TrackStartError" || name === "AbortError") return MICROPHONE_BUSY;
  return errorText(failure);
}

/** Opens the microphone (`deviceId` empty: the system default); a failure rejects with `micFailureText`. */
export async function openMicrophone(env: AudioEnv, deviceId: string): Promise<MediaStream> {
  try {
    return await env.openMic(micConstraints(deviceId));
  } catch (e) {
    throw new Error(micFailureText(e));
  }
}

export class LiveRecorder {
  private stream: MediaStream | null = null;
  private systemStream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private mic: Graph | null = null;
  private system: Graph | null = null;
  private chunks: Float32Array[] = [];
  private sampleCount = 0;
  private systemChunks: Float32Array[] = [];
  private systemSampleCount = 0;
  private seq = 0;
  private skippedSecsCarry = 0;
  private running = false;
  private flushChain: Promise<void> = Promise.resolve();
  private flushWaiting = false;
  readonly sampleRate = SAMPLE_RATE;
  private readonly chunkSamples: number;
  private hearComputer = false;
  private pullSystem: PullSystem | null = null;
  private startedAt = 0;
  private lastHeardAt = 0;
  private lastPeak = 0;
  private onContextState: (() => void) | null = null;

  constructor(
    private readonly onChunk: (clip: PageClip) => unknown,
    clipSecs = 10,
    private readonly env: AudioEnv = browserAudio,
  ) {
    this.chunkSamples = Math.round(SAMPLE_RATE * clipSecs);
  }

  setSeq(n: number): void {
    this.seq = Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0));
  }

  /** The next sequence number. */
  get nextSeq(): number {
    return this.seq;
  }

  get isRunning(): boolean {
    return this.running;
  }

  get bufferedSecs(): number {
    return this.sampleCount / SAMPLE_RATE;
  }

  get targetChunkSecs(): number {
    return this.chunkSamples / SAMPLE_RATE;
  }

  get capturingComputer(): boolean {
    return this.systemStream !== null;
  }

  get hearsComputer(): boolean {
    return this.hearComputer;
  }

  get quietSecs(): number {
    const since = this.lastHeardAt || this.startedAt;
    if (!since) return 0;
    return Math.max(0, (this.env.now() - since) / 1000);
  }

  get hearing(): Hearing {
    return hearingState(this.quietSecs, this.lastPeak < 0.00001);
  }

  async start(options: RecorderStart = {}): Promise<void> {
    if (this.running) return;
    this.systemStream = options.systemStream ?? null;
    this.pullSystem = options.pullSystem ?? null;
    this.hearComputer = this.systemStream !== null || this.pullSystem !== null;
    this.chunks = [];
    this.sampleCount = 0;
    this.systemChunks = [];
    this.systemSampleCount = 0;
    this.skippedSecsCarry = 0;

    const stream = options.micStream ?? (await openMicrophone(this.env, options.micDeviceId ?? ""));
    this.stream = stream;
    let context: AudioContext;
    try {
      context = this.env.newContext(SAMPLE_RATE);
    } catch (e) {
      stopTracks(stream);
      this.stream = null;
      throw e;
    }
    this.context = context;
    context.resume().catch(() => {});
    this.onContextState = () => {
      if (context.state === "suspended") context.resume().catch(() => {});
    };
    context.addEventListener("statechange", this.onContextState);
    this.mic = buildGraph(context, stream, (b) => this.micBlock(b));
    this.startedAt = this.env.now();
    this.lastHeardAt = 0;
    this.lastPeak = 0;
    this.running = true;
    if (this.systemStream) this.system = buildGraph(context, this.systemStream, (b) => this.systemBlock(b));
  }

  setPullSystem(pull: PullSystem | null): void {
    this.pullSystem = pull;
    this.hearComputer = this.systemStream !== null || pull !== null;
  }

  attachComputer(stream: MediaStream): void {
    this.hearComputer = true;
    this.dropComputer();
    this.systemStream = stream;
    if (this.context && this.running) this.system = buildGraph(this.context, stream, (b) => this.systemBlock(b));
  }

  detachComputer(): void {
    this.hearComputer = false;
    this.dropComputer();
  }

  pause(): Promise<void> {
    return this.stop(true);
  }

  async stop(flush = true): Promise<void> {
    if (!this.running && this.sampleCount === 0) {
      await this.flushChain;
      this.release();
      return;
    }
    this.running = false;
    if (flush && this.sampleCount > MIN_TAIL_SAMPLES) await this.queueFlush();
    await this.flushChain;
    this.release();
  }

  private dropComputer(): void {
    dropGraph(this.system);
    this.system = null;
    this.systemStream = null;
    this.systemChunks = [];
    this.systemSampleCount = 0;
  }

  private micBlock(block: Float32Array): void {
    if (!this.running) return;
    const now = this.env.now();
    const level = measureLevel(block);
    this.lastPeak = Math.max(this.lastPeak * 0.85, level.peak);
    if (!isSilent(block)) this.lastHeardAt = now;
    this.chunks.push(block);
    this.sampleCount += block.length;
    if (this.sampleCount >= this.chunkSamples && !this.flushWaiting) void this.queueFlush();
  }

  private systemBlock(block: Float32Array): void {
    if (!this.running) return;
    this.systemChunks.push(block);
    this.systemSampleCount += block.length;
  }

  private queueFlush(): Promise<void> {
    this.flushWaiting = true;
    const run = this.flushChain.then(() => this.flush());
    this.flushChain = run.catch((e) => {
      console.error("vorda: a clip was lost:", e);
    });
    return this.flushChain;
  }

  private async flush(): Promise<void> {
    this.flushWaiting = false;
    if (this.sampleCount === 0) return;
    const n = this.sampleCount;
    const clip = join(this.chunks, n);
    const overlap = Math.min(SAMPLE_RATE, n);
    const kept = clip.slice(n - overlap);
    this.chunks = [kept];
    this.sampleCount = kept.length;

    let pulled: Uint8Array | null = null;
    if (this.pullSystem) {
      const p = await this.pullSystem();
      if (p && p.length > WAV_HEADER_BYTES) pulled = p instanceof Uint8Array ? p : Uint8Array.from(p);
    }
    let system: Float32Array = new Float32Array(0);
    if (pulled) {
      this.systemChunks = [];
      this.systemSampleCount = 0;
    } else {
      system = join(this.systemChunks, this.systemSampleCount);
      const keep = Math.min(overlap, system.length);
      this.systemChunks = keep > 0 ? [system.slice(system.length - keep)] : [];
      this.systemSampleCount = keep;
    }

    const seconds = clipSeconds(n);
    const micSilent = isSilent(clip);
    const systemSilent = !pulled && (system.length === 0 || isSilent(system));
    if (micSilent && systemSilent) {
      this.skippedSecsCarry += seconds;
      return;
    }
    const record: PageClip = {
      wavBytes: encodeWav(clip, SAMPLE_RATE),
      durationSecs: seconds + this.skippedSecsCarry,
      seq: this.seq,
    };
    if (pulled) record.systemWavBytes = pulled;
    else if (!systemSilent) record.systemWavBytes = encodeWav(system, SAMPLE_RATE);
    this.seq += 1;
    this.skippedSecsCarry = 0;
    await this.onChunk(record);
  }

  private release(): void {
    const context = this.context;
    if (context && this.onContextState) context.removeEventListener("statechange", this.onContextState);
    this.onContextState = null;
    dropGraph(this.mic);
    this.mic = null;
    stopTracks(this.stream);
    this.stream = null;
    dropGraph(this.system);
    this.system = null;
    this.systemStream = null;
    if (context) context.close().catch(() => {});
    this.context = null;
    this.chunks = [];
    this.sampleCount = 0;
    this.systemChunks = [];
    this.systemSampleCount = 0;
    this.startedAt = 0;
    this.lastHeardAt = 0;
    this.lastPeak = 0;
    this.flushWaiting = false;
  }
}

/** The last hour (or `holdSecs`) of microphone audio held in the page, for a browser without the shell. */
export class LookbackBuffer {
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private graph: Graph | null = null;
  readonly sampleRate = SAMPLE_RATE;
  private readonly cap: number;
  private buf: Int16Array | null = null;
  private write = 0;
  private filled = 0;
  private wanted = false;
  private starting = false;

  constructor(holdSecs = 3600, private readonly env: AudioEnv = browserAudio) {
    this.cap = Math.max(1, Math.round(SAMPLE_RATE * holdSecs));
  }

  async start(deviceId = ""): Promise<void> {
    this.wanted = true;
    if (this.starting || this.graph) return;
    this.starting = true;
    try {
      const stream = await this.env.openMic(micConstraints(deviceId));
      this.stream = stream;
      if (!this.wanted) {
        this.release();
        return;
      }
      if (!this.buf || this.buf.length !== this.cap) this.buf = new Int16Array(this.cap);
      const context = this.env.newContext(SAMPLE_RATE);
      this.context = context;
      context.resume().catch(() => {});
      this.graph = buildGraph(context, stream, (b) => this.block(b));
    } catch {
      this.release();
    } finally {
      this.starting = false;
    }
  }

  stop(): void {
    this.wanted = false;
    this.release();
  }

  takeLast(seconds: number): Float32Array {
    const want = Math.max(0, Math.trunc(seconds * SAMPLE_RATE));
    const n = Math.min(this.filled, Number.isFinite(want) ? want : 0);
    const out = new Float32Array(n);
    const buf = this.buf;
    if (!buf) return new Float32Array(0);
    let at = this.write - n;
    if (at < 0) at += this.cap;
    for (let i = 0; i < n; i++) {
      out[i] = buf[at] / 32768;
      at += 1;
      if (at === this.cap) at = 0;
    }
    return out;
  }

  get isRunning(): boolean {
    return this.wanted && this.graph !== null;
  }

  get heldSecs(): number {
    return this.filled / SAMPLE_RATE;
  }

  private block(samples: Float32Array): void {
    const buf = this.buf;
    if (!this.wanted || !buf) return;
    for (let i = 0; i < samples.length; i++) {
      buf[this.write] = pcm16(samples[i]);
      this.write += 1;
      if (this.write === this.cap) this.write = 0;
      if (this.filled < this.cap) this.filled += 1;
    }
  }

  private release(): void {
    dropGraph(this.graph);
    this.graph = null;
    stopTracks(this.stream);
    this.stream = null;
    this.context?.close().catch(() => {});
    this.context = null;
    this.buf = null;
    this.write = 0;
    this.filled = 0;
  }
}

export type ComputerSoundAnswer = "ok" | "no-audio" | "denied" | "unavailable";

/** Computer sound through the browser's screen-share audio (a browser without the desktop shell). */
export class ComputerSoundCapture {
  private stream: MediaStream | null = null;
  private video: HTMLVideoElement | null = null;
  private onEnded: (() => void) | null = null;

  async start(): Promise<ComputerSoundAnswer> {
    if (this.active) return "ok";
    this.stop();
    let stream: MediaStream;
    try {
      const options = {
        video: { frameRate: 1, width: 16, height: 16 },
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        systemAudio: "include",
        surfaceSwitching: "include",
        monitorTypeSurfaces: "include",
        selfBrowserSurface: "exclude",
      } as DisplayMediaStreamOptions;
      stream = await navigator.mediaDevices.getDisplayMedia(options);
    } catch (e) {
      const name = e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "";
      return name === "NotAllowedError" || name === "AbortError" ? "denied" : "unavailable";
    }
    const track = stream.getAudioTracks().find((t) => t.readyState === "live");
    if (!track) {
      stopTracks(stream);
      return "no-audio";
    }
    this.stream = stream;
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.setAttribute("aria-hidden", "true");
    Object.assign(video.style, {
      position: "fixed",
      width: "1px",
      height: "1px",
      opacity: "0",
      pointerEvents: "none",
      left: "0",
      top: "0",
    });
    video.srcObject = stream;
    document.body.appendChild(video);
    video.play().catch(() => {});
    this.video = video;
    track.addEventListener("ended", () => {
      if (this.stream !== stream) return;
      this.stop();
      this.onEnded?.();
    });
    return "ok";
  }

  stop(): void {
    this.video?.remove();
    this.video = null;
    stopTracks(this.stream);
    this.stream = null;
  }

  get active(): boolean {
    return this.stream?.getAudioTracks().some((t) => t.readyState === "live") ?? false;
  }

  get media(): MediaStream | null {
    return this.stream;
  }

  setOnEnded(callback: (() => void) | null): void {
    this.onEnded = callback;
  }
}
