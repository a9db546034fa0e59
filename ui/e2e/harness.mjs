// What every page test needs: the core side (the developer server of the real core when VORDA_DEV
// names the `vorda-dev` program, else the contract server), Debian's Chromium, and a page that
// records every request it makes.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startContractServer } from "./contract-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "../dist");
export const SHOTS = resolve(here, "shots");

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

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on("error", rej);
  });
}

async function waitUp(url, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`the core did not come up at ${url}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Starts the core side. Answers {url, emit(event, payload), stop()}. Tests that script the core's
 * answers (`options.answers`) always get the contract server; the others get the real core when
 * VORDA_DEV names the vorda-dev program.
 */
export async function startCore(options = {}) {
  const dev = process.env.VORDA_DEV;
  if (!dev || options.answers) {
    const server = await startContractServer({ dist: DIST, answers: options.answers });
    return { ...server, emit: (event, payload) => emitTo(server.url, event, payload) };
  }
  const home = mkdtempSync(join(tmpdir(), "vorda-ui-e2e-"));
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    APPDATA: join(home, "appdata"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: home,
    TMPDIR: home,
    VORDA_UI_DIST: DIST,
  };
  const child = spawn(dev, ["serve", String(port)], { env, stdio: ["ignore", "ignore", "inherit"] });
  const url = `http://127.0.0.1:${port}/`;
  await waitUp(url);
  return {
    url,
    emit: (event, payload) => emitTo(url, event, payload),
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function emitTo(base, event, payload) {
  const r = await fetch(new URL("/__vorda/emit", base), {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ event, payload }),
  });
  if (!r.ok) throw new Error(`emit answered ${r.status}`);
}

export async function launch() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
}

/** A fresh page at the given size whose requests are all recorded in `requests`. */
export async function openPage(browser, url, { width = 1180, height = 780, reducedMotion = "no-preference" } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector(".frame");
  return { page, context, requests, errors };
}
