// What every page test needs: the real core's developer server (`vorda-dev serve`, named by
// VORDA_DEV) serving the page the build made (VORDA_UI_DIST), Debian's Chromium, and a page that
// records every request it makes. There is no stand-in for the core: without those two, every test
// fails at once.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { request } from "node:http";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const SHOTS = resolve(here, "shots");

/**
 * How long a page test waits for a state that always comes: every wait of a page opened here
 * (Playwright's actions and waits, `untilEqual`) gives up only after it. Two cores shared by four
 * test files, each a Chromium beside an instrumented core, and a CPU load of the same two cores
 * besides, draw a frame or answer a command far later than a quiet machine: on two cores of a
 * machine at load 30 to 40, a wait of 15 s for a removed brain's chip to go ran out. A wait that
 * can see its state will never come ends earlier on that sign (an error shown, a contrary value:
 * `untilEqual`'s `failOn`, a locator's `or`), and every wait of a page ends at once when its core
 * ends unasked.
 */
export const STATE_WAIT_MS = 180_000;

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The vorda-dev program and the built page; a clear failure when either is missing. */
function coreProgram() {
  const dev = process.env.VORDA_DEV;
  const dist = process.env.VORDA_UI_DIST;
  if (!dev || !existsSync(dev)) {
    throw new Error(`the page tests need the real core: VORDA_DEV must name a built vorda-dev (got ${dev ?? "nothing"})`);
  }
  if (!dist || !existsSync(join(dist, "index.html"))) {
    throw new Error(`the page tests need the built page: VORDA_UI_DIST must name it (got ${dist ?? "nothing"})`);
  }
  return { dev, dist };
}

/**
 * The address `vorda-dev serve 0` listens on: it picks a free port itself and names it on its first
 * line of output once it accepts connections (a port picked here and handed over could be taken by
 * another test file's server in between).
 */
function listening(child, ms = STATE_WAIT_MS) {
  return new Promise((res, rej) => {
    let out = "";
    const fail = (why) => {
      clearTimeout(timer);
      child.stdout.off("data", read);
      child.off("exit", exited);
      // Nobody will stop a core that never said where it listens: left running, it would keep the
      // test file's process, and so the whole run, waiting for ever.
      child.kill("SIGKILL");
      rej(new Error(`vorda-dev serve ${why}`));
    };
    const timer = setTimeout(() => fail(`named no address within ${ms} ms`), ms); // not a wait: the time limit of the wait for the address
    const exited = (code) => fail(`ended (${code}) before it listened`);
    const read = (chunk) => {
      out += chunk;
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.off("exit", exited);
      // Nothing else comes on standard output; whatever does is read and dropped.
      child.stdout.off("data", read);
      child.stdout.resume();
      res(`${m[1]}/`);
    };
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", read);
    child.once("exit", exited);
  });
}

/** Whether a child process has ended, by an exit of its own or by a signal. */
const ended = (child) => child.exitCode !== null || child.signalCode !== null;

/** Resolves once `child` has ended, or with false after `ms`. */
function endOf(child, ms) {
  return new Promise((res) => {
    if (ended(child)) return res(true);
    const timer = setTimeout(() => res(false), ms); // not a wait: the time limit of the wait for the end
    child.once("exit", () => {
      clearTimeout(timer);
      res(true);
    });
  });
}

/**
 * Asks a core to end (SIGTERM) and waits for it, bounded: a core whose exit hangs (a sanitizer
 * report stuck while the process tears down, say) is killed rather than left to hold the whole run.
 * Answers why the stop failed, or "" when the core ended cleanly: a core that ends with an error
 * code when asked to stop (a sanitizer's report of a fault in its exit) fails its test.
 */
async function endCore(child) {
  if (!ended(child)) child.kill("SIGTERM");
  if (!(await endOf(child, STATE_WAIT_MS))) {
    child.kill("SIGKILL");
    await endOf(child, STATE_WAIT_MS);
    return `did not end within ${STATE_WAIT_MS} ms of SIGTERM and was killed`;
  }
  return child.exitCode === 0 ? "" : `ended with ${child.signalCode ?? child.exitCode} when stopped (its standard error above says why)`;
}

/**
 * Runs one of vorda-dev's short commands (seed, invoke) to its end: {status, stdout, stderr}. One
 * that has not ended after STATE_WAIT_MS is killed, and the call fails with what it wrote.
 */
function runToEnd(program, args, env) {
  const run = spawnSync(program, args, { env, encoding: "utf8", timeout: STATE_WAIT_MS, killSignal: "SIGKILL" });
  if (run.error || run.signal) {
    throw new Error(`vorda-dev ${args[0]} ${run.error ? run.error.message : `ended by ${run.signal}`}: ${run.stderr ?? ""}`);
  }
  return run;
}

/**
 * The cores of this test file that are running. When the test runner stops the file (its time
 * limit ran out), they are killed with it: a core left running would outlive the run.
 */
const running = new Set();
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    for (const child of running) child.kill("SIGKILL");
    process.kill(process.pid, signal);
  });
}

/** Answers scripted by a test, by the address of the core they were given for. */
const scripted = new Map();

/** The browser contexts opened on each core's address, closed when that core ends unasked. */
const contextsOf = new Map();

/**
 * Starts the real core: `vorda-dev serve` on a fresh data folder. Answers {url, emit(event, payload),
 * stop()}. `options.answers` maps command names to (args) => value (a thrown text is the command's
 * error): pages opened on this core get those answers for those commands, for screens whose commands
 * the core does not serve yet; every other command goes to the real core. `options.seed` is a
 * fixture that `vorda-dev seed` writes into the fresh data folder first; its answer (the ids the store
 * gave the fixture's projects) is `seeded`. `invoke(name, args)` runs one command with `vorda-dev
 * invoke` on the same data folder, beside the page: {ok, answer} (answer parsed when it is JSON).
 * Voice activation starts switched off, so no page listens for wake phrases or holds the microphone
 * unasked; `options.voice` leaves it at the core's default (on). `options.env` adds variables to the
 * core's environment (`OFFLINE` makes its downloads fail as without a network). `options.shellOpen`
 * has the core answer the window's opener ("plugin:shell|open") as the window does, with the
 * `xdg-open` on the PATH of `options.env` (a test's fake). `db` is the path of the core's SQLite file.
 */
export async function startCore(options = {}) {
  const { dev, dist } = coreProgram();
  const home = mkdtempSync(join(tmpdir(), "vorda-ui-e2e-"));
  const env = {
    ...process.env,
    HOME: home,
    APPDATA: join(home, "appdata"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_RUNTIME_DIR: home,
    TMPDIR: home,
    ...(options.env ?? {}),
  };
  let seeded = null;
  if (options.seed) {
    const file = join(home, "seed.json");
    writeFileSync(file, JSON.stringify(options.seed));
    const run = runToEnd(dev, ["seed", file], env);
    if (run.status !== 0) throw new Error(`vorda-dev seed failed: ${run.stderr || run.stdout}`);
    seeded = JSON.parse(run.stdout);
  }
  const invoke = (name, args = {}) => {
    const run = runToEnd(dev, ["invoke", name, JSON.stringify(args)], env);
    const first = (run.stdout ?? "").split("\n")[0];
    let answer = first;
    try {
      answer = JSON.parse(first);
    } catch {
      // an error text
    }
    return { ok: run.status === 0, answer };
  };
  if (!options.voice) {
    const off = invoke("set_voice_activation", { enabled: false });
    if (!off.ok) throw new Error(`vorda-dev could not switch voice activation off: ${off.answer}`);
  }
  const serveArgs = ["serve", "0", "--dist", dist, ...(options.shellOpen ? ["--shell-open"] : [])];
  const child = spawn(dev, serveArgs, { env, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  child.once("exit", () => running.delete(child));
  // Its standard error is passed on, not shared: a core left running could otherwise hold the test
  // runner's pipe open, and the runner waits for it to close.
  child.stderr.on("data", (chunk) => process.stderr.write(chunk));
  const url = await listening(child);
  if (options.answers) scripted.set(url, options.answers);
  let stopping = false;
  contextsOf.set(url, new Set());
  // A core that ends while its pages wait for it (a sanitizer report, a crash) would leave each of
  // their waits to run out its whole time: its pages are closed, which ends them at once.
  child.once("exit", (code, signal) => {
    if (stopping) return;
    process.stderr.write(`vorda-dev serve at ${url} ended unasked (${signal ?? code}): its pages are closed\n`);
    for (const context of contextsOf.get(url) ?? []) context.close({ reason: `vorda-dev serve ended unasked (${signal ?? code})` }).catch(() => {});
  });
  return {
    url,
    home,
    db: join(home, "appdata", "app.vorda", "vorda.db"),
    seeded,
    invoke,
    emit: (event, payload) => emitTo(url, event, payload),
    async stop() {
      stopping = true;
      scripted.delete(url);
      contextsOf.delete(url);
      const failed = await endCore(child);
      rmSync(home, { recursive: true, force: true });
      if (failed) throw new Error(`vorda-dev serve at ${url} ${failed}`);
    },
  };
}

/**
 * A core environment without a way out: every download goes through a proxy address on which nothing
 * listens, so it fails at once, as it does on a machine without a network.
 */
export const OFFLINE = {
  https_proxy: "http://127.0.0.1:9",
  HTTPS_PROXY: "http://127.0.0.1:9",
  http_proxy: "http://127.0.0.1:9",
  no_proxy: "",
  NO_PROXY: "",
};

/** Answers the scripted commands in the browser; the others reach the core. */
async function routeScripted(context, answers) {
  await context.route("**/__vorda/invoke/*", async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop());
    const answer = answers[name];
    if (!answer) return route.continue();
    let body;
    try {
      const text = route.request().postData() ?? "";
      const value = await answer(text === "" ? {} : JSON.parse(text));
      body = { ok: value === undefined ? null : value };
    } catch (e) {
      body = { err: String(e) };
    }
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  });
}

/**
 * POSTs `body` as JSON to `path` of the core's developer server at `base`, on a connection of its
 * own: {status, text}. A kept connection is closed by the server once it has been idle a while, and
 * a request sent on it just then fails ("fetch failed"); this process sees that close late whenever
 * a `vorda-dev invoke` (run to its end, blocking) held it up, which on a busy machine is seconds.
 */
function postToCore(base, path, body) {
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      new URL(path, base),
      { method: "POST", agent: false, headers: { "content-type": "application/json", "content-length": Buffer.byteLength(data) } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, text }));
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

/** A command answered by the core's developer server at `base`, as the page has it: {ok} or {err}. */
export async function invokeOnCore(base, name, args = {}) {
  return JSON.parse((await postToCore(base, `/__vorda/invoke/${name}`, args)).text);
}

async function emitTo(base, event, payload) {
  const r = await postToCore(base, "/__vorda/emit", { event, payload });
  if (r.status < 200 || r.status >= 300) throw new Error(`emit answered ${r.status}`);
}

/** Debian's Chromium, headless; `extraArgs` are added to the usual switches (a fake microphone, say). */
export async function launch(extraArgs = []) {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: [...CHROMIUM_ARGS, ...extraArgs] });
}

const NO_SPEECH = {
  content: "delete window.SpeechRecognition; delete window.webkitSpeechRecognition;",
};

/** Keeps every event stream the page opens in `window.__vordaStreams`, so a test can see it open. */
const STREAMS = {
  content: `(() => {
    const Native = window.EventSource;
    if (!Native) return;
    window.__vordaStreams = [];
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        window.__vordaStreams.push(this);
      }
    };
  })();`,
};

/**
 * Notes in `window.__firstSignals` how many signals the page's first read of them brought (0 for an
 * error), over the developer server's HTTP bridge: see `barSettled`. Every page a test opens needs it.
 */
export const FIRST_SIGNALS = {
  content: `(() => {
    window.__firstSignalsWatched = true;
    const native = window.fetch;
    window.fetch = function (input, init) {
      const answer = native.call(this, input, init);
      const url = String(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
      if (window.__firstSignals === undefined && /\\/__vorda\\/invoke\\/list_signals$/.test(url)) {
        const note = (n) => {
          if (window.__firstSignals === undefined) window.__firstSignals = n;
        };
        answer.then((r) => r.clone().json()).then((b) => note(Array.isArray(b && b.ok) ? b.ok.length : 0), () => note(0));
      }
      return answer;
    };
  })();`,
};

/**
 * Waits until the narrow layout's bottom bar has its last shape. Its entries share its width, and the
 * Signals entry joins them once the page's first read of the signals (one of the last reads of its
 * start) brought any: every entry right of the middle then moves by most of its width, so a press begun
 * on one of them just before ends on its neighbour, and the click is lost. Answers at once in the wide
 * layout, in the desktop shell's bridge (whose reads this page does not see) and once the bar has
 * settled on this page before.
 */
export async function barSettled(page) {
  if (!(await page.evaluate(() => window.__firstSignalsWatched === true))) {
    throw new Error("barSettled: the page was opened without the FIRST_SIGNALS init script");
  }
  await page.waitForFunction(() => {
    if (window.__barSettled || !document.querySelector(".frame.is-narrow") || window.webkit?.messageHandlers?.vorda) return true;
    const first = window.__firstSignals;
    if (first === undefined) return false;
    if (first === 0 || document.querySelector(".nav-row .signals-btn")) window.__barSettled = true;
    return window.__barSettled === true;
  });
}

/** Clicks an entry of the bottom bar (or anything placed by it) once the bar has settled. */
export async function clickInBar(locator) {
  await barSettled(locator.page());
  await locator.click();
}

/**
 * Waits until the page's stream of core events is open. The core queues an event only for streams
 * open when it is emitted: an event emitted before then never reaches the page.
 */
export async function eventsOpen(page, timeout = STATE_WAIT_MS) {
  await page.waitForFunction(() => (window.__vordaStreams ?? []).some((s) => s.readyState === 1), null, { timeout });
}

/**
 * A fresh page at the given size whose requests are all recorded in `requests`, answered once its
 * stream of core events is open. `initScripts` run in the page before its own scripts (the
 * desktop-shell bridge of support/shell.mjs, for one).
 */
export async function openPage(
  browser,
  url,
  { width = 1180, height = 780, reducedMotion = "no-preference", initScripts = [], deviceScaleFactor = 1 } = {},
) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion, deviceScaleFactor });
  watchContext(context, url);
  const answers = scripted.get(url);
  if (answers) await routeScripted(context, answers);
  // Chromium's own speech recognizer needs an online service: pages get none unless a test adds a
  // scripted one among its init scripts.
  await context.addInitScript(NO_SPEECH);
  await context.addInitScript(STREAMS);
  await context.addInitScript(FIRST_SIGNALS);
  for (const script of initScripts) await context.addInitScript(script);
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector(".frame");
  // Tests emit core events as soon as the page is up: the page must hear them.
  await eventsOpen(page);
  return { page, context, requests, errors };
}

/**
 * Gives a fresh context of a page on the core at `url` the generous wait of every page test, and
 * closes it should that core end unasked.
 */
export function watchContext(context, url) {
  context.setDefaultTimeout(STATE_WAIT_MS);
  const open = contextsOf.get(new URL("/", url).href);
  if (!open) return;
  open.add(context);
  context.once("close", () => open.delete(context));
}

/**
 * An init script that notes in the page every command it sends the core, when it sends it:
 * `window.__commands` holds [name, performance.now()] in order. The page's own record, made as the
 * call is made, which a request event reaches the test only some time after; read it with
 * `commandsSent`.
 */
export const commandLog = { content: `(${logCommands.toString()})();` };

function logCommands() {
  window.__commands = [];
  const native = window.fetch;
  window.fetch = function (input, init) {
    const url = String(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
    const m = /\/__vorda\/invoke\/([^/?#]+)$/.exec(url);
    if (m) window.__commands.push([decodeURIComponent(m[1]), performance.now()]);
    return native.call(this, input, init);
  };
}

/**
 * An init script that notes every timer the page starts with `setInterval` in `window.__intervals`:
 * {ms, runs, live}, `live` until it is cleared. A test sees the page's polling itself (its period,
 * its rounds, its end) rather than counting reads over a stretch of time a loaded machine stretches.
 */
export const intervalLog = { content: `(${logIntervals.toString()})();` };

function logIntervals() {
  window.__intervals = [];
  const set = window.setInterval;
  const clear = window.clearInterval;
  window.setInterval = function (fn, ms, ...rest) {
    const timer = { ms, runs: 0, live: true };
    timer.id = set.call(
      window,
      (...args) => {
        timer.runs++;
        return typeof fn === "function" ? fn(...args) : undefined;
      },
      ms,
      ...rest,
    );
    window.__intervals.push(timer);
    return timer.id;
  };
  window.clearInterval = function (id) {
    for (const t of window.__intervals) if (t.id === id) t.live = false;
    return clear.call(window, id);
  };
}

/** The times (the page's `performance.now()`) at which the page sent the command `name` (`commandLog`). */
export function commandsSent(page, name) {
  return page.evaluate((n) => (window.__commands ?? []).filter(([c]) => c === n).map(([, at]) => at), name);
}

/** How many of the recorded `requests` of `openPage` called the core's command `name`. */
export function invokes(requests, name) {
  return requests.filter((u) => u.endsWith(`/__vorda/invoke/${name}`)).length;
}

/** Starts recording the length of every animation frame in the page (read with `takeLongestFrame`). */
export async function recordFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/**
 * The longest frame recorded since `recordFrames` or the last call (its first frame left out); the
 * recording then starts over, or ends with `stop`.
 */
export function takeLongestFrame(page, { stop = false } = {}) {
  return page.evaluate((stop) => {
    const longest = Math.max(...window.__frames.slice(1));
    if (stop) window.__stopFrames = true;
    else window.__frames = [];
    return longest;
  }, stop);
}

/**
 * Waits until `read()` (sync or async) answers a value deep-equal to `expected`, for states that
 * reach the page, the core or a stand-in some time after the sign a test last waited for; fails with
 * the last value read. The fourth argument is the time limit in ms (STATE_WAIT_MS when left out) or
 * {timeout, failOn}: `failOn(value)` answers a text when the value read shows the expected one will
 * never come (an error shown, a step past the expected one), which fails the wait at once. A read
 * that must not itself wait (so that `failOn` is asked at each round) reads all that matches, as
 * `allInnerTexts()` or `count()` do, rather than one element, which `innerText()` waits for.
 */
export async function untilEqual(read, expected, what, options = {}) {
  const { timeout = STATE_WAIT_MS, failOn = () => "" } = typeof options === "number" ? { timeout: options } : options;
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    try {
      assert.deepEqual(value, expected);
      return;
    } catch (e) {
      const never = failOn(value);
      if (never) {
        e.message = `${what} will not come, ${never}: ${e.message}`;
        throw e;
      }
      if (Date.now() > end) {
        e.message = `waited in vain for ${what}: ${e.message}`;
        throw e;
      }
    }
    await pollPause();
  }
}

/**
 * Waits until `check()` (sync or async) answers a truthy value and answers it, for states read
 * outside the page (a stand-in's record, the core's store); fails after `timeout` ms.
 */
export async function untilTrue(check, what, timeout = STATE_WAIT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`waited in vain for ${what}`);
    await pollPause();
  }
}

/** The pause between two reads of a polled state. */
function pollPause() {
  return new Promise((r) => setTimeout(r, 50)); // not a wait: the pause between two reads of a poll
}

/**
 * Waits until the page has run the work it had queued when called: three rounds of its message
 * queue, on which React renders what a timer, an answer or an event changed. For a test that
 * checks a state did NOT change (a button still armed after its clock was moved): the read after it
 * sees what the page made of everything before. Works with the page's clock installed.
 */
export async function drained(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        let rounds = 0;
        channel.port1.onmessage = () => (++rounds < 3 ? channel.port2.postMessage(0) : resolve());
        channel.port2.postMessage(0);
      }),
  );
}

/**
 * Waits until no animation of a limited length runs in the page (a modal fading in, a card
 * sliding), so that a screenshot shows the drawn state; endless ones (a spinner) do not count.
 */
export async function stillPicture(page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
  );
}

/**
 * Holds the page's installed clock still a moment after its own now (`context.clock.install()`
 * first). The page's clock runs on until then, so on a machine busy enough to spend that moment
 * between reading it and pausing, the pause would lie in the past: it is read again and tried later.
 */
export async function pauseSoon(page) {
  for (let tries = 0; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (e) {
      if (tries >= 5 || !String(e).includes("to the past")) throw e;
    }
  }
}
