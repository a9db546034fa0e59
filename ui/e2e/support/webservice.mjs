// A loopback stand-in of the product's web service for the page tests: it speaks the account
// paths the page uses, keeps people, tokens and brain settings in memory, and records every
// request (method, path, query, headers, body) so a test can check what the page sent.
//
// Phone sign-in: any valid "+1…" number gets the code "246810". Google on the desktop: the test,
// standing in for Google, hands out an authorization code with `issueGoogleCode(code, {challenge,
// redirectUri, person})`; "/api/account/google/login/native" then checks the verifier against that
// challenge (S256), the redirect URI and the shell before it signs the person in.

import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { connectedRoutes, freshConnections } from "./connected.mjs";

const PHONE_CODE = "246810";

function base64Url(bytes) {
  return Buffer.from(bytes).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The S256 challenge of a PKCE verifier. */
export function challengeOf(verifier) {
  return base64Url(createHash("sha256").update(verifier, "utf8").digest());
}

/**
 * Starts the stand-in on a free loopback port. Answers
 * {url, requests, people, state, addPerson, tokenFor, issueGoogleCode, answer, close}.
 * `answer(method, path, fn)` replaces the answer of one path: fn(req) gives {status, body, text}.
 */
export async function startWebService() {
  const requests = [];
  const people = new Map(); // id -> person record (with dev, brain, teams)
  const tokens = new Map(); // token -> person id
  const googleCodes = new Map(); // code -> {challenge, redirectUri, personId}
  const overrides = new Map(); // "METHOD path" -> fn
  const state = { nextId: 1, serverGoogle: null, facebook: null };

  function addPerson(fields = {}) {
    const id = fields.id ?? `p${state.nextId++}`;
    const person = {
      id,
      phone: fields.phone ?? "",
      name: fields.name ?? "",
      email: fields.email ?? "",
      photo: fields.photo ?? "",
      googlePicture: fields.googlePicture ?? "",
      dev: fields.dev ?? false,
      needsBrain: fields.needsBrain ?? false,
      brain: fields.brain ?? { preset: "", base_url: "", has_key: false, organize: "", chat: "", dictation: "", transcribe: "" },
      teams: fields.teams ?? [],
      team: fields.team ?? null,
      membership: fields.membership ?? { shop: false, reason: "" },
      connections: freshConnections(fields.connections),
      notes: new Map(), // note id -> note record (the notebook copy)
      audio: new Map(), // note id -> {bytes, type, puts}
      heartbeats: [],
      library: { organize: null, ask_dismissed: false, declined_ids: [], proposals: [], roots: [] },
    };
    people.set(id, person);
    return person;
  }

  function tokenFor(personId) {
    const token = `T-${personId}-${tokens.size + 1}`;
    tokens.set(token, personId);
    return token;
  }

  function issueGoogleCode(code, { challenge, redirectUri, person }) {
    const p = person ?? addPerson({ name: "Grace Hopper", email: "grace@example.com" });
    googleCodes.set(code, { challenge, redirectUri, personId: p.id });
    return p;
  }

  function meRecord(p) {
    return {
      person: { id: p.id, phone: p.phone, name: p.name, email: p.email, photo: p.photo },
      needs_name: p.name.trim() === "",
      needs_email: p.email.trim() === "",
      needs_brain: p.needsBrain,
      brain: p.brain,
      teams: p.teams,
      team: p.team,
      membership: p.membership,
      dev: p.dev,
    };
  }

  const fail = (status, message) => ({ status, body: { error: { message } } });

  function signedIn(req) {
    const auth = req.headers.authorization ?? "";
    const m = /^Bearer (.+)$/.exec(auth);
    const id = m ? tokens.get(m[1]) : undefined;
    return id ? people.get(id) : undefined;
  }

  let url = "";
  const connected = connectedRoutes({ people, state, ownUrl: () => url });

  function route(req) {
    const key = `${req.method} ${req.path}`;
    if (overrides.has(key)) return overrides.get(key)(req);
    const openAnswer = connected.open(req);
    if (openAnswer) return openAnswer;
    const body = req.body && typeof req.body === "object" ? req.body : {};
    switch (key) {
      case "POST /api/account/start": {
        if (!/^\+1[2-9]\d{2}[2-9]\d{6}$/.test(String(body.phone ?? ""))) return fail(400, "That number can't get texts.");
        return { status: 200, body: { phone: body.phone } };
      }
      case "POST /api/account/verify": {
        if (body.code !== PHONE_CODE) return fail(400, "That code is not right.");
        let p = [...people.values()].find((x) => x.phone === body.phone);
        if (!p) p = addPerson({ phone: body.phone });
        return { status: 200, body: { ...meRecord(p), token: tokenFor(p.id) } };
      }
      case "POST /api/account/google/login":
        return state.serverGoogle ? { status: 200, body: state.serverGoogle } : fail(404, "Not here.");
      case "POST /api/account/facebook/login":
        return state.facebook ? { status: 200, body: state.facebook } : fail(404, "Not here.");
      case "POST /api/account/google/login/finish":
        return fail(409, "Not finished yet.");
      case "POST /api/account/google/login/native": {
        const entry = googleCodes.get(body.code);
        if (!entry) return fail(400, "Google did not know that code.");
        googleCodes.delete(body.code);
        const verifier = String(body.code_verifier ?? "");
        if (verifier.length < 43 || challengeOf(verifier) !== entry.challenge) return fail(400, "The code verifier does not match.");
        if (body.redirect_uri !== entry.redirectUri) return fail(400, "The redirect address does not match.");
        if (body.shell !== "windows") return fail(400, "Unknown shell.");
        const p = people.get(entry.personId);
        return { status: 200, body: { ...meRecord(p), token: tokenFor(p.id) } };
      }
      default:
        break;
    }
    // Everything else needs a signed-in person.
    const p = signedIn(req);
    if (!p) return { status: 401, body: { error: "Sign in first." } };
    const connectedAnswer = connected.signedIn(req, p);
    if (connectedAnswer) return connectedAnswer;
    const kept = keptRoute(p, req, body);
    if (kept) return kept;
    switch (key) {
      case "GET /api/account/me":
        return { status: 200, body: meRecord(p) };
      case "POST /api/account/name":
        p.name = String(body.name ?? "").trim();
        return { status: 200, body: { person: meRecord(p).person } };
      case "PUT /api/account/email":
        if (!/^[^@\s]+@[^@\s]+$/.test(String(body.email ?? ""))) return fail(400, "That email does not look right.");
        p.email = body.email;
        return { status: 200, body: { person: meRecord(p).person } };
      case "PUT /api/account/photo":
        if (!String(body.photo ?? "").startsWith("data:image/jpeg")) return fail(400, "Send a JPEG.");
        p.photo = body.photo;
        return { status: 200, body: { person: meRecord(p).person } };
      case "DELETE /api/account/photo":
        p.photo = "";
        return { status: 200, body: { person: meRecord(p).person } };
      case "POST /api/account/photo/google":
        if (!p.googlePicture) return fail(400, "No Google picture.");
        p.photo = p.googlePicture;
        return { status: 200, body: { person: meRecord(p).person } };
      case "PUT /api/account/brain": {
        const hasKey = p.brain.has_key || String(body.api_key ?? "") !== "";
        p.brain = {
          preset: body.preset ?? "",
          base_url: body.base_url ?? "",
          has_key: hasKey,
          organize: body.organize ?? "",
          chat: body.chat ?? "",
          dictation: body.dictation ?? "",
          transcribe: body.transcribe ?? "",
        };
        p.needsBrain = false;
        return { status: 200, body: { brain: p.brain } };
      }
      case "POST /api/account/signout":
        for (const [t, id] of tokens) if (id === p.id && t === req.token) tokens.delete(t);
        return { status: 200, body: {} };
      case "GET /api/account/google":
        return { status: 200, body: { connected: p.googlePicture !== "", configured: true, email: p.email, picture: p.googlePicture } };
      case "GET /api/account/calendar":
        return { status: 200, body: { ok: true, reason: "", message: "", events: [], team: false, calendars: [] } };
      case "GET /api/account/calendars":
        return { status: 200, body: { calendars: [] } };
      case "GET /api/account/jobber":
        return { status: 200, body: { configured: false, connected: false } };
      case "GET /api/account/github":
        return { status: 200, body: { connected: false, login: "", repos: [], install_url: "" } };
      case "GET /api/account/mcp":
        return { status: 200, body: { url: "", keys: [] } };
      case "GET /api/account/files":
        return { status: 200, body: { machines: [], files: [] } };
      default:
        return fail(404, `No ${key} here.`);
    }
  }

  // The notebook copy, the file catalog and the library choice of a signed-in person.
  function keptRoute(p, req, body) {
    const m = /^\/api\/account\/notes\/([^/]+)(\/audio)?$/.exec(req.path);
    if (m) {
      const id = decodeURIComponent(m[1]);
      if (m[2]) {
        if (req.method !== "PUT") return undefined;
        const held = p.audio.get(id);
        p.audio.set(id, { bytes: req.bytes, type: req.headers["content-type"] ?? "", puts: (held?.puts ?? 0) + 1 });
        return { status: 200, body: {} };
      }
      if (req.method === "PUT") {
        p.notes.set(id, body);
        return { status: 200, body: {} };
      }
      if (req.method === "GET") return p.notes.has(id) ? { status: 200, body: { note: p.notes.get(id) } } : fail(404, "No such note.");
      if (req.method === "DELETE") return p.notes.delete(id) ? { status: 200, body: {} } : fail(404, "No such note.");
      return undefined;
    }
    const key = `${req.method} ${req.path}`;
    if (key === "GET /api/account/notes") return { status: 200, body: { notes: [...p.notes.keys()].map((id) => ({ id })) } };
    if (key === "POST /api/account/files/heartbeat") {
      p.heartbeats.push(body);
      return { status: 200, body: {} };
    }
    if (key === "GET /api/account/library") return { status: 200, body: p.library };
    if (key === "POST /api/account/library/organize") {
      const lib = p.library;
      if (body.reopen === true) Object.assign(lib, { organize: null, ask_dismissed: false, declined_ids: [] });
      else {
        if (typeof body.organize === "boolean") Object.assign(lib, { organize: body.organize, ask_dismissed: true });
        if (Array.isArray(body.declined_ids)) lib.declined_ids = body.declined_ids;
      }
      return { status: 200, body: {} };
    }
    if (key === "POST /api/account/library/apply") {
      const known = lib => lib.proposals.some((x) => x.id === body.proposal_id);
      return { status: 200, body: { applied: known(p.library) } };
    }
    return undefined;
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const cors = {
        "access-control-allow-origin": req.headers.origin ?? "*",
        "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "content-type, authorization, x-vorda-shell",
        vary: "origin",
      };
      if (req.method === "OPTIONS") {
        res.writeHead(204, cors);
        res.end();
        return;
      }
      const url = new URL(req.url ?? "/", "http://stand-in");
      const raw = Buffer.concat(chunks);
      const binary = /^(audio\/|application\/octet-stream)/.test(req.headers["content-type"] ?? "");
      const text = binary ? "" : raw.toString("utf8");
      let body = null;
      if (text !== "") {
        try {
          body = JSON.parse(text);
        } catch {
          body = text;
        }
      }
      const auth = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
      const record = {
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...req.headers },
        body,
        bytes: raw.length,
        token: auth ? auth[1] : "",
      };
      requests.push(record);
      let answer;
      try {
        answer = route(record);
      } catch (e) {
        answer = { status: 500, text: String(e) };
      }
      if (answer.text !== undefined) {
        res.writeHead(answer.status, { ...cors, "content-type": "text/plain" });
        res.end(answer.text);
      } else {
        res.writeHead(answer.status, { ...cors, "content-type": "application/json" });
        res.end(JSON.stringify(answer.body ?? {}));
      }
    });
  });
  // Clients keep connections open between requests; a slow test (a large upload prepared for
  // seconds) must not find its connection closed under it.
  server.keepAliveTimeout = 60_000;
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    people,
    state,
    phoneCode: PHONE_CODE,
    addPerson,
    tokenFor,
    issueGoogleCode,
    answer(method, path, fn) {
      overrides.set(`${method} ${path}`, fn);
    },
    reset() {
      requests.length = 0;
      overrides.clear();
    },
    close: () => new Promise((r) => server.close(() => r())),
  };
}
