// The page's one link to the native core.
//
// In the desktop window the core is reached through the WebKit script message handler "vorda":
// `postMessage({cmd, args})` answers a promise of `{ok: value}` or `{err: text}`, and the core pushes
// events by calling `window.__vordaEmit(name, payload)`.
//
// Anywhere else (the developer server `vorda-dev serve`, which the page tests run against) the same
// commands go over loopback HTTP: `POST /__vorda/invoke/NAME` with the JSON arguments as body, and the
// events arrive as Server-Sent Events from `GET /__vorda/events`, each message being
// `{"event": NAME, "payload": VALUE}`.

import { APP_CONFIG } from "./config";

export type CoreEvent<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (event: CoreEvent<T>) => void;
export type Unlisten = () => void;

type Answer = { ok?: unknown; err?: unknown };

interface WebkitBridge {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Answer> | Answer;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vorda?: WebkitBridge } };
    __vordaEmit?: (event: string, payload: unknown) => void;
  }
}

const DEV_PREFIX = "/__vorda";

function webkitBridge(): WebkitBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.vorda;
}

/** True when the page runs inside the desktop window (not in a plain browser or the developer server). */
export function isDesktopShell(): boolean {
  return webkitBridge() !== undefined;
}

/** The text of a failure, whatever form it came in. */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && "message" in failure) {
    const m = (failure as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  if (failure === undefined || failure === null) return "";
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}

function settle(answer: unknown): unknown {
  if (typeof answer === "string") {
    // A bridge may hand the answer over as its JSON text.
    try {
      answer = JSON.parse(answer);
    } catch {
      // not JSON: refused below
    }
  }
  if (answer && typeof answer === "object") {
    const a = answer as Answer;
    if ("err" in a) throw typeof a.err === "string" ? a.err : errorText(a.err);
    if ("ok" in a) return a.ok === undefined ? null : a.ok;
  }
  throw "The core sent an answer the page cannot read.";
}

/**
 * Calls one named command of the core with one argument object.
 * Resolves with the command's answer; rejects with its error text (a string).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = webkitBridge();
  if (bridge) {
    const answer = await bridge.postMessage({ cmd, args });
    return settle(answer) as T;
  }
  let response: Response;
  try {
    response = await fetch(`${DEV_PREFIX}/invoke/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw `The core cannot be reached: ${errorText(e)}`;
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    throw `The core answered ${response.status} without a readable body.`;
  }
  return settle(answer) as T;
}

// ---- events ------------------------------------------------------------------------------------

const handlers = new Map<string, Map<number, EventHandler>>();
let nextId = 1;
let streamReady: Promise<void> | null = null;

function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const [id, handler] of [...set]) {
    if (!set.has(id)) continue;
    try {
      handler({ event: name, id, payload });
    } catch (e) {
      // A failing handler must not stop the others from hearing the event.
      setTimeout(() => {
        throw e;
      });
    }
  }
}

function connect(): Promise<void> {
  if (streamReady) return streamReady;
  if (webkitBridge()) {
    window.__vordaEmit = (name, payload) => deliver(name, payload);
    streamReady = Promise.resolve();
    return streamReady;
  }
  streamReady = new Promise<void>((resolve) => {
    if (typeof EventSource === "undefined") {
      resolve();
      return;
    }
    const source = new EventSource(`${DEV_PREFIX}/events`);
    let opened = false;
    source.onopen = () => {
      opened = true;
      resolve();
    };
    source.onerror = () => {
      // The browser reconnects by itself; a stream that never opened must not hold up subscribers.
      if (!opened) resolve();
    };
    source.onmessage = (message) => {
      let parsed: unknown;
      try {
        parsed = JSON.parse(message.data);
      } catch {
        return;
      }
      if (parsed && typeof parsed === "object" && typeof (parsed as { event?: unknown }).event === "string") {
        const m = parsed as { event: string; payload?: unknown };
        deliver(m.event, m.payload === undefined ? null : m.payload);
      }
    };
  });
  return streamReady;
}

/**
 * Registers a handler for one named core event. Resolves, once the event stream is in place, with the
 * function that removes the handler again.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const id = nextId++;
  let set = handlers.get(event);
  if (!set) {
    set = new Map();
    handlers.set(event, set);
  }
  set.set(id, handler as EventHandler);
  await connect();
  return () => {
    const current = handlers.get(event);
    if (!current) return;
    current.delete(id);
    if (current.size === 0) handlers.delete(event);
  };
}

/** Like `listen`, but the handler hears only the first delivery. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let stop: Unlisten | null = null;
  let fired = false;
  const unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(e);
  });
  stop = unlisten;
  if (fired) unlisten();
  return unlisten;
}

/** Sends a page event to every listener of this page (the same road the core's events take). */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await connect();
  deliver(event, payload);
}

// ---- shell modules -----------------------------------------------------------------------------

/** Calls a command of the desktop shell's own modules ("plugin:{group}|{command}"). */
export function shellCall<T = unknown>(group: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${group}|${command}`, args);
}

export const appWindow = {
  minimize: () => shellCall("window", "minimize"),
  toggleMaximize: () => shellCall("window", "toggle_maximize"),
  close: () => shellCall("window", "close"),
  setMinSize: (width: number, height: number) => shellCall("window", "set_min_size", { value: { Logical: { width, height } } }),
  startDragging: () => shellCall("window", "start_dragging"),
};

/** The application's version as the shell reports it. */
export async function appVersion(): Promise<string> {
  const v = await shellCall<unknown>("app", "version");
  if (typeof v !== "string" || v === "") throw "The shell sent no version.";
  return v;
}

/** Opens a path, web address or "mailto:" address with the operating system's default program. */
export async function openWithSystem(target: string, program?: string): Promise<void> {
  const args: Record<string, unknown> = { path: target };
  if (program !== undefined) args.with = program;
  await shellCall("shell", "open", args);
}

/**
 * The address under which the page can load a local file (pictures from indexed folders), in the
 * configuration's one file-asset scheme, which the window serves and both content policies allow.
 */
export function assetUrl(path: string): string {
  return `${APP_CONFIG.security.assetProtocol.scheme}://localhost/${encodeURIComponent(path)}`;
}
