// A small loopback server that speaks the developer bridge's contract, for page tests run before the
// real core's `vorda-dev serve` is at hand: it serves the built page, answers every command with
// {"err": "Command NAME not found"} unless a test gave it an answer, streams events as Server-Sent
// Events and lets a test emit one.

import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

function readBody(req) {
  return new Promise((res, rej) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => res(Buffer.concat(parts).toString("utf8")));
    req.on("error", rej);
  });
}

function json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(body) });
  res.end(body);
}

/** What a core with a fresh, empty data folder answers to the page's start-up loads. */
export const EMPTY_CORE = {
  list_notes: () => [],
  list_trashed_notes: () => [],
  get_live_session: () => null,
  list_projects: () => [],
  list_actions: () => [],
  list_signals: () => [],
  list_organizer_modes: () => [],
  get_engine_settings: () => ({ engine: "local", baseUrl: "", model: "", hasKey: false, keyHint: "", jobs: {} }),
  get_kelpwise_settings: () => ({ hasKey: false, keyHint: "" }),
  get_session_drop_fillers: () => true,
  get_you_token: () => "",
};

/** Starts the server on 127.0.0.1 at a free port. `answers` maps a command name to (args) => value. */
export async function startContractServer({ dist, answers: given = {} } = {}) {
  const answers = { ...EMPTY_CORE, ...given };
  const root = resolve(dist);
  const clients = new Set();

  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, "http://127.0.0.1");
      if (req.method === "POST" && url.pathname.startsWith("/__vorda/invoke/")) {
        const name = decodeURIComponent(url.pathname.slice("/__vorda/invoke/".length));
        const text = await readBody(req);
        let args;
        try {
          args = text === "" ? {} : JSON.parse(text);
        } catch {
          return json(res, 200, { err: "The arguments are not JSON." });
        }
        const answer = answers[name];
        if (!answer) return json(res, 200, { err: `Command ${name} not found` });
        try {
          const value = await answer(args);
          return json(res, 200, { ok: value === undefined ? null : value });
        } catch (e) {
          return json(res, 200, { err: String(e) });
        }
      }
      if (req.method === "GET" && url.pathname === "/__vorda/events") {
        res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache", connection: "keep-alive" });
        res.write(": connected\n\n");
        clients.add(res);
        req.on("close", () => clients.delete(res));
        return;
      }
      if (req.method === "POST" && url.pathname === "/__vorda/emit") {
        const msg = JSON.parse(await readBody(req));
        const data = JSON.stringify({ event: msg.event, payload: msg.payload ?? null });
        for (const c of clients) c.write(`data: ${data}\n\n`);
        return json(res, 200, { ok: null });
      }
      if (req.method !== "GET" && req.method !== "HEAD") return json(res, 405, { err: "method not allowed" });
      let path = normalize(decodeURIComponent(url.pathname));
      if (path === "/" || path === sep) path = "/index.html";
      const file = resolve(join(root, path));
      if (file !== root && !file.startsWith(root + sep)) return json(res, 404, { err: "not found" });
      let body;
      try {
        if (!(await stat(file)).isFile()) throw new Error("not a file");
        body = await readFile(file);
      } catch {
        res.writeHead(404, { "content-type": "text/plain" });
        return res.end("not found");
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch (e) {
      if (!res.headersSent) json(res, 500, { err: String(e) });
      else res.end();
    }
  });

  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  return {
    url: `http://127.0.0.1:${port}/`,
    async stop() {
      for (const c of clients) c.end();
      await new Promise((r) => server.close(r));
    },
  };
}
