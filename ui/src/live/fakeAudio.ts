// A stand-in for the browser's microphone and Web Audio nodes in the page's tests: the test hands
// the script processor its 4,096-frame blocks itself.

import type { AudioEnv } from "./recorder";

interface FakeProcessor {
  onaudioprocess: ((e: unknown) => void) | null;
}

export function fakeAudio() {
  const processors: FakeProcessor[] = [];
  let clock = 1000;
  const node = () => ({ connect() {}, disconnect() {} });
  const env: AudioEnv = {
    openMic: async () => ({ getTracks: () => [{ stop() {} }] }) as unknown as MediaStream,
    newContext: () =>
      ({
        state: "running",
        destination: {},
        resume: async () => {},
        close: async () => {},
        addEventListener() {},
        removeEventListener() {},
        createMediaStreamSource: node,
        createGain: () => ({ ...node(), gain: { value: 1 } }),
        createScriptProcessor: () => {
          const p: FakeProcessor & ReturnType<typeof node> = { ...node(), onaudioprocess: null };
          processors.push(p);
          return p;
        },
      }) as unknown as AudioContext,
    now: () => clock,
  };
  /** Hands the newest audio graph `times` copies of `block`. */
  const feed = (block: Float32Array, times = 1) => {
    for (let i = 0; i < times; i++) {
      processors.at(-1)!.onaudioprocess!({ inputBuffer: { getChannelData: () => block } });
      clock += (block.length / 16000) * 1000;
    }
  };
  return { env, feed, tick: (ms: number) => (clock += ms) };
}

export const speechBlock = (n = 4096) => Float32Array.from({ length: n }, (_, i) => 0.3 * Math.sin(i / 5));
export const silentBlock = (n = 4096) => new Float32Array(n);
