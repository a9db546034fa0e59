// The desktop window's page bridge in Chromium, for page tests of what only runs inside the window.
//
// In the window the page reaches the core through `window.webkit.messageHandlers.vorda.postMessage
// ({cmd, args})`, which answers `{ok}` or `{err}`, and the core pushes events by calling
// `window.__vordaEmit(name, payload)`. `shellBridge` is an init script that installs the same two
// roads in a page served by `vorda-dev serve`: every call goes to the real core over
// `POST /__vorda/invoke/NAME` (so the harness's scripted answers still apply), and every event of the
// core's stream `GET /__vorda/events` is handed to `window.__vordaEmit`. The page then takes itself
// for the desktop window, and the real core does the work (the lookback microphone, computer sound,
// clips on disk).
//
// Tests fire what the shell itself would send (a global shortcut's "Pressed" and "Released", say)
// with `fireShellEvent`, and read what the page asked of the shell with `shellCalls`.

import { STATE_WAIT_MS } from "../harness.mjs";

/** Arrays longer than this are recorded by their length only (clip bytes). */
const KEEP_ARRAY = 64;

function bridgeInPage(keepArray) {
  if (window.webkit?.messageHandlers?.vorda) return;
  const calls = [];
  const brief = (value) => {
    if (Array.isArray(value)) return value.length > keepArray ? { length: value.length } : value.map(brief);
    if (value && typeof value === "object") {
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = brief(v);
      return out;
    }
    return value;
  };
  const postMessage = async (message) => {
    const cmd = message && typeof message.cmd === "string" ? message.cmd : "";
    const args = message && message.args && typeof message.args === "object" ? message.args : {};
    calls.push({ cmd, args: brief(args), at: Date.now() });
    let response;
    try {
      response = await fetch(`/__vorda/invoke/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args),
      });
    } catch (e) {
      return { err: `The core cannot be reached: ${String(e)}` };
    }
    try {
      return await response.json();
    } catch {
      return { err: `The core answered ${response.status} without a readable body.` };
    }
  };
  Object.defineProperty(window, "webkit", {
    value: { messageHandlers: { vorda: { postMessage } } },
    configurable: true,
  });
  window.__vordaShellCalls = calls;
  const stream = new EventSource("/__vorda/events");
  stream.onmessage = (message) => {
    let parsed;
    try {
      parsed = JSON.parse(message.data);
    } catch {
      return;
    }
    if (parsed && typeof parsed.event === "string" && typeof window.__vordaEmit === "function") {
      window.__vordaEmit(parsed.event, parsed.payload === undefined ? null : parsed.payload);
    }
  };
}

/** The init script (for `openPage(…, {initScripts: [shellBridge]})` or `context.addInitScript`). */
export const shellBridge = { content: `(${bridgeInPage.toString()})(${KEEP_ARRAY});` };

/**
 * Fires one event into the page the way the shell does (`window.__vordaEmit`). Fails when the page
 * has not subscribed to shell events yet, which would lose the event in the real window too.
 */
export async function fireShellEvent(page, event, payload = null) {
  await page.waitForFunction(() => typeof window.__vordaEmit === "function");
  await page.evaluate(([e, p]) => window.__vordaEmit(e, p), [event, payload]);
}

/** The calls the page made through the bridge, in order: [{cmd, args, at}] (long arrays as {length}). */
export async function shellCalls(page, cmd) {
  const calls = await page.evaluate(() => window.__vordaShellCalls ?? []);
  return cmd === undefined ? calls : calls.filter((c) => c.cmd === cmd);
}

/** Waits until the page has made `count` calls of `cmd` through the bridge; answers them. */
export async function waitForShellCalls(page, cmd, count = 1, timeout = STATE_WAIT_MS) {
  await page.waitForFunction(
    ([c, n]) => (window.__vordaShellCalls ?? []).filter((x) => x.cmd === c).length >= n,
    [cmd, count],
    { timeout },
  );
  return shellCalls(page, cmd);
}
