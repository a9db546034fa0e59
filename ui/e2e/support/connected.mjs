// The connected-service side of the web-service stand-in: Google (status, Drive catalog, pick and
// upload), GitHub, Jobber, extra calendar feeds, the remote MCP key, account teams, and the
// team-sync service that the core itself talks to ("/api/sync/…").
//
// Connecting an account is a browser round trip: ".../start" answers a link to
// "{publicUrl}/connect/{service}?person=ID"; a GET of that link (the browser) marks the service
// connected. `publicUrl` is the address the page knows the service by (state.publicUrl, else the
// stand-in's own).

import { randomBytes } from "node:crypto";

/** The connected-service state of a new person. */
export function freshConnections(fields = {}) {
  return {
    google: { connected: false, email: "", driveNeedsPick: false, items: [], picked: [], uploads: [], ...(fields.google ?? {}) },
    github: { configured: true, connected: false, login: "", repos: [], picked: [], install_url: "", ...(fields.github ?? {}) },
    jobber: { configured: false, connected: false, name: "", ...(fields.jobber ?? {}) },
    calendars: fields.calendars ?? [],
    mcp: { url: "", keys: [], ...(fields.mcp ?? {}) },
  };
}

const fail = (status, message) => ({ status, body: { error: { message } } });

/** The Drive nodes of a pick: every picked item and everything below it. */
function driveGraph(g) {
  const below = (id) => g.items.filter((i) => i.parent === id).flatMap((i) => [i, ...below(i.id)]);
  const seen = new Map();
  for (const id of g.picked) {
    const item = g.items.find((i) => i.id === id);
    if (!item) continue;
    for (const i of [item, ...below(id)]) seen.set(i.id, i);
  }
  const nodes = [...seen.values()].map((i) => ({ id: `drive:${i.id}`, label: i.name, kind: i.kind === "dir" ? "folder" : "file", tags: [] }));
  const links = [...seen.values()]
    .filter((i) => seen.has(i.parent))
    .map((i) => ({ src: `drive:${i.parent}`, dst: `drive:${i.id}`, label: "contains", strength: 1 }));
  return { nodes, links };
}

function googleStatusOf(p) {
  const g = p.connections.google;
  const connected = g.connected || p.googlePicture !== "";
  return {
    connected,
    configured: true,
    email: g.email || (connected ? p.email : ""),
    picture: p.googlePicture,
    driveNeedsPick: g.driveNeedsPick,
    drive: driveGraph(g),
  };
}

const githubStatusOf = (gh) => ({ connected: gh.connected, login: gh.login, repos: gh.connected ? gh.picked : [], install_url: gh.install_url });
const jobberStatusOf = (j) => ({ configured: j.configured, connected: j.connected, account: { name: j.name } });

/**
 * Routes of this side of the stand-in. `open(req)` answers the paths that need no signed-in person
 * (the browser's connect pages and the core's team-sync service), `signedIn(req, p)` the account
 * paths; each answers undefined for a path it does not know.
 */
export function connectedRoutes({ people, state, ownUrl }) {
  const syncTeams = new Map(); // team id -> {name, tokens:Set, codes:Set}
  const accountTeams = new Map(); // team id -> {name, token, members:Set}
  state.syncTeams = syncTeams;
  state.accountTeams = accountTeams;
  const publicUrl = () => state.publicUrl ?? ownUrl();
  const newCode = () => `${randomBytes(2).toString("hex").toUpperCase()}-${randomBytes(1).toString("hex").toUpperCase()}`;

  function open(req) {
    const body = req.body && typeof req.body === "object" ? req.body : {};
    const connect = /^\/connect\/(google|github|jobber)$/.exec(req.path);
    if (req.method === "GET" && connect) {
      const p = people.get(req.query.person ?? "");
      if (!p) return { status: 404, text: "No such person." };
      const c = p.connections[connect[1]];
      c.connected = true;
      if (connect[1] === "github" && !c.login) c.login = "octo";
      return { status: 200, text: "Connected. You can close this tab." };
    }
    switch (`${req.method} ${req.path}`) {
      case "POST /api/sync/team": {
        const id = `team-${syncTeams.size + 1}`;
        const token = `sync-${randomBytes(8).toString("hex")}`;
        const code = newCode();
        syncTeams.set(id, { name: String(body.name ?? ""), tokens: new Set([token]), codes: new Set([code]) });
        return { status: 200, body: { token, team_id: id, join_code: code } };
      }
      case "POST /api/sync/join": {
        for (const [id, t] of syncTeams) {
          if (t.codes.has(String(body.code ?? ""))) {
            const token = `sync-${randomBytes(8).toString("hex")}`;
            t.tokens.add(token);
            return { status: 200, body: { token, team_id: id, name: t.name } };
          }
        }
        return fail(400, "That code is not known.");
      }
      case "POST /api/sync/code": {
        for (const t of syncTeams.values()) {
          if (t.tokens.has(req.token)) {
            const code = newCode();
            t.codes.add(code);
            return { status: 200, body: { join_code: code } };
          }
        }
        return fail(401, "Unknown team token.");
      }
      default:
        return undefined;
    }
  }

  function signedIn(req, p) {
    const body = req.body && typeof req.body === "object" ? req.body : {};
    const c = p.connections;
    const calendarId = /^\/api\/account\/calendars\/(.+)$/.exec(req.path);
    if (req.method === "DELETE" && calendarId) {
      const id = decodeURIComponent(calendarId[1]);
      c.calendars = c.calendars.filter((f) => f.id !== id);
      return { status: 200, body: { calendars: c.calendars } };
    }
    switch (`${req.method} ${req.path}`) {
      // Google
      case "GET /api/account/google":
        return { status: 200, body: googleStatusOf(p) };
      case "POST /api/account/google/start":
        if (c.google.connected) return { status: 200, body: { connected: true, url: "" } };
        return { status: 200, body: { connected: false, url: `${publicUrl()}/connect/google?person=${p.id}` } };
      case "DELETE /api/account/google":
        c.google.connected = false;
        p.googlePicture = "";
        return { status: 200, body: {} };
      case "GET /api/account/google/drive":
        return { status: 200, body: { items: c.google.items, picked: c.google.picked } };
      case "PUT /api/account/google/drive":
        c.google.picked = Array.isArray(body.ids) ? body.ids.map(String) : [];
        c.google.driveNeedsPick = false;
        return { status: 200, body: googleStatusOf(p) };
      case "POST /api/account/google/drive/upload": {
        const bytes = Buffer.from(String(body.content_b64 ?? ""), "base64");
        c.google.uploads.push({ name: body.name, parent_id: body.parent_id, bytes });
        return { status: 200, body: { name: body.name, id: `up-${c.google.uploads.length}` } };
      }
      // GitHub
      case "GET /api/account/github":
        return { status: 200, body: githubStatusOf(c.github) };
      case "POST /api/account/github/start":
        return { status: 200, body: { connected: false, url: `${publicUrl()}/connect/github?person=${p.id}` } };
      case "DELETE /api/account/github":
        c.github.connected = false;
        return { status: 200, body: {} };
      case "GET /api/account/github/repos":
        return { status: 200, body: { repos: c.github.repos.map((full_name) => ({ full_name })), picked: c.github.picked } };
      case "PUT /api/account/github/repos":
        c.github.picked = Array.isArray(body.repos) ? body.repos.map(String) : [];
        return { status: 200, body: githubStatusOf(c.github) };
      case "GET /api/account/github/index":
        return {
          status: 200,
          body: {
            connected: c.github.connected,
            repos: c.github.picked,
            trees: c.github.picked.map((repo) => ({ repo, nodes: [{ id: `gh:${repo}`, label: repo, kind: "repo", tags: [] }], links: [] })),
          },
        };
      // Jobber
      case "GET /api/account/jobber":
        return { status: 200, body: jobberStatusOf(c.jobber) };
      case "POST /api/account/jobber/start":
        return { status: 200, body: { url: `${publicUrl()}/connect/jobber?person=${p.id}` } };
      case "DELETE /api/account/jobber":
        c.jobber.connected = false;
        return { status: 200, body: {} };
      // Calendar feeds
      case "GET /api/account/calendars":
        return { status: 200, body: { team: false, workBookings: false, calendars: c.calendars } };
      case "POST /api/account/calendars": {
        const url = String(body.url ?? "");
        if (!/^(https|webcal):\/\//.test(url)) return fail(400, "That calendar link does not work.");
        const feed = { id: `cal-${c.calendars.length + 1}`, name: body.name ?? new URL(url.replace(/^webcal/, "https")).hostname, hint: url };
        c.calendars.push(feed);
        return { status: 200, body: { calendars: c.calendars } };
      }
      // Remote MCP
      case "GET /api/account/mcp":
        return { status: 200, body: { url: c.mcp.url, keys: c.mcp.keys.map((k) => ({ prefix: k.slice(0, 8) })) } };
      case "POST /api/account/mcp":
      case "POST /api/account/mcp/rotate": {
        const key = `vmk_${randomBytes(12).toString("hex")}`;
        c.mcp.keys = [key];
        return { status: 200, body: { url: c.mcp.url, key } };
      }
      // Account teams
      case "POST /api/account/teams": {
        const id = `acct-${accountTeams.size + 1}`;
        const token = `sync-${randomBytes(8).toString("hex")}`;
        const join_code = newCode();
        accountTeams.set(id, { name: String(body.name ?? ""), token, codes: new Set([join_code]), members: new Set([p.id]) });
        p.team = { id, name: String(body.name ?? ""), role: "owner", token };
        p.teams = [{ id, name: String(body.name ?? ""), role: "owner", auto: false }];
        return { status: 200, body: { team: { id, token, join_code } } };
      }
      case "POST /api/account/teams/join": {
        for (const [id, t] of accountTeams) {
          if (t.codes.has(String(body.code ?? ""))) {
            t.members.add(p.id);
            p.team = { id, name: t.name, role: "member", token: t.token };
            p.teams = [{ id, name: t.name, role: "member", auto: false }];
            return { status: 200, body: { team: { id, token: t.token, name: t.name } } };
          }
        }
        return fail(400, "That code is not known.");
      }
      case "POST /api/account/teams/code": {
        const t = accountTeams.get(String(body.team_id ?? ""));
        if (!t || !t.members.has(p.id)) return fail(404, "No such team.");
        const join_code = newCode();
        t.codes.add(join_code);
        return { status: 200, body: { join_code } };
      }
      case "POST /api/account/teams/leave": {
        const t = accountTeams.get(String(body.team_id ?? ""));
        t?.members.delete(p.id);
        p.team = null;
        p.teams = [];
        return { status: 200, body: {} };
      }
      default:
        return undefined;
    }
  }

  return { open, signedIn };
}
