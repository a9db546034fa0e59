// A stand-in for the desktop window's side of the bridge, speaking its exact contract:
// postMessage({cmd, args}) answers {ok} or {err}, and events arrive through window.__vordaEmit.

export type Reply = { ok: unknown } | { err: string };
export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Answers per command: a function of the arguments (throw a string to fail), or a fixed value. */
  answers: Map<string, Handler>;
  /** What a command without an answer does; by default it fails like the real dispatcher. */
  fallback: (cmd: string) => Reply;
  emit(event: string, payload: unknown): void;
  /** Forgets the calls and answers of the test before; commands without an answer then go to `fallback`. */
  reset(fallback: (cmd: string) => Reply): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

export function installFakeCore(): FakeCore {
  const core: FakeCore = {
    calls: [],
    answers: new Map(),
    fallback: (cmd) => ({ err: `Command ${cmd} not found` }),
    emit(event, payload) {
      const fn = window.__vordaEmit;
      if (!fn) throw new Error("the page has not subscribed to any event yet");
      fn(event, payload);
    },
    reset(fallback) {
      core.calls.length = 0;
      core.answers.clear();
      core.fallback = fallback;
    },
    callsOf(cmd) {
      return core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  window.webkit = {
    messageHandlers: {
      vorda: {
        postMessage({ cmd, args }) {
          // The message crosses a process boundary: the core sees a copy.
          const copy = JSON.parse(JSON.stringify(args ?? {}));
          core.calls.push({ cmd, args: copy });
          const h = core.answers.get(cmd);
          if (!h) return Promise.resolve(core.fallback(cmd));
          try {
            const v = h(copy);
            return Promise.resolve(v).then(
              (ok) => ({ ok: ok === undefined ? null : ok }),
              (e) => ({ err: String(e) }),
            );
          } catch (e) {
            return Promise.resolve({ err: String(e) });
          }
        },
      },
    },
  };
  return core;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
