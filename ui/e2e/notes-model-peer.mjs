// A loopback OpenAI-style model for the note pages' tests: POST /v1/chat/completions, answering
// whole (JSON) or streamed (Server-Sent Events, one "data:" line per piece, then "data: [DONE]").
// `reply(prompt)` gives {pieces: [text], gapMs, delayMs, held, heldAfter} for each request: a stream
// with `held` (a promise) sends its first `heldAfter` pieces, then waits for `held` before the rest
// (`gate()` makes one a test opens when it has seen what it wanted while the answer streams). The
// page points the core at it with `set_engine_settings` as the engine panel does.

import { createServer } from "node:http";

export async function startModelPeer(reply) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", async () => {
      let parsed = {};
      try {
        parsed = JSON.parse(body);
      } catch {
        res.writeHead(400).end();
        return;
      }
      const prompt = (parsed.messages ?? []).map((m) => (typeof m.content === "string" ? m.content : "")).join("\n");
      requests.push({ prompt, stream: parsed.stream === true, at: Date.now() });
      const { pieces, gapMs = 0, delayMs = 0, held = null, heldAfter = 1 } = reply(prompt);
      const wait = (ms) => new Promise((r) => setTimeout(r, ms)); // not a wait: the stand-in model's own pace
      await wait(delayMs);
      if (parsed.stream) {
        res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
        for (const [i, p] of pieces.entries()) {
          if (held && i === heldAfter) await held;
          res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: p } }] })}\n\n`);
          await wait(gapMs);
        }
        res.end("data: [DONE]\n\n");
        return;
      }
      const content = pieces.join("");
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    // A stream still held (a test that failed before opening its gate) is cut, not waited for.
    stop: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

/** A promise `held` that the test resolves with `open()`, for a reply's `held`. */
export function gate() {
  let open;
  const held = new Promise((r) => (open = r));
  return { held, open };
}

/** Points the core served at `page` at the peer for every model job, as the engine panel stores it. */
export async function useModelPeer(page, peer) {
  const pick = { source: "api", model: "test-model" };
  const answer = await page.evaluate(
    async (args) => {
      const r = await fetch("/__vorda/invoke/set_engine_settings", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      return r.json();
    },
    { engine: "cloud", baseUrl: peer.baseUrl, apiKey: "sk-test", model: "test-model", jobs: { organize: pick, chat: pick, dictation: pick, transcribe: pick } },
  );
  if (answer.err) throw new Error(`set_engine_settings: ${answer.err}`);
}
