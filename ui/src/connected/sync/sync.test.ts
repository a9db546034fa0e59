// The background sync against the loopback stand-in of the web service; the core's side is the
// window bridge's contract (test/fakeCore), answering from a small in-test notebook.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { flush, installFakeCore, type FakeCore } from "../../test/fakeCore";
import { startWebService, type StandInPerson, type WebService } from "../../../e2e/support/webservice.mjs";
import { resetAccountClient, setAccountHost, signOut, storeToken } from "../../account/client";
import { startStoreSync } from "../../core/store";
import { clearToast, readToasts } from "../../core/toasts";
import { deleteNote } from "../../shell/noteActions";
import { AUDIO_LIMIT_BYTES, NOTEBOOK_DEBOUNCE_MS, syncNotebook } from "./notebook";
import { refreshDriveBrain, refreshGithubBrains, refreshIntegrationBrains } from "./brains";
import { personId } from "./service";
import { startBackgroundSync } from ".";

let ws: WebService;
let core: FakeCore;
let person: StandInPerson;

/** The local notebook the fake core answers from. */
let notes: Map<string, Record<string, unknown>>;
let trashed: Set<string>;
let audio: Map<string, { path: string; bytes: number[] }>;

const note = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Note ${id}`,
  status: "ready",
  status_message: "",
  transcript: "",
  summary: "",
  action_items: [],
  mind_map: [],
  tags: [],
  category: "",
  project_id: null,
  lens: null,
  mind_map_confidence: null,
  pinned: false,
  trashed: false,
  ...extra,
});

function answerNotebook() {
  const list = (gone: boolean) => [...notes.values()].filter((n) => trashed.has(String(n.id)) === gone).map((n) => ({ id: n.id }));
  core.answers.set("list_notes", () => list(false));
  core.answers.set("list_trashed_notes", () => list(true));
  core.answers.set("get_note", (a) => {
    const n = notes.get(String(a.id));
    if (!n) throw "Note not found.";
    return n;
  });
  core.answers.set("note_exists", (a) => notes.has(String(a.id)));
  core.answers.set("insert_note_from_cloud", (a) => {
    const n = a.note as Record<string, unknown>;
    notes.set(String(n.id), n);
    return true;
  });
  core.answers.set("fill_note_from_cloud", () => true);
  core.answers.set("delete_note_forever", (a) => {
    notes.delete(String(a.id));
    return null;
  });
  core.answers.set("list_note_audio", (a) => {
    const held = audio.get(String(a.id));
    return held ? [held.path] : [];
  });
  core.answers.set("read_audio_file", (a) => {
    for (const held of audio.values()) if (held.path === a.path) return held.bytes;
    throw "No such file.";
  });
  core.answers.set("list_local_file_catalog", () => ({ machine_id: "m-1", machine_name: "Desk", files: [] }));
  core.answers.set("list_brains", () => []);
}

beforeAll(async () => {
  ws = await startWebService();
  setAccountHost(ws.url);
  core = installFakeCore();
});
afterAll(async () => {
  await ws.close();
});
beforeEach(async () => {
  ws.reset();
  window.localStorage.clear();
  resetAccountClient();
  core.reset((cmd) => ({ err: `Command ${cmd} not found` }));
  core.answers.set("get_you_token", () => "");
  core.answers.set("set_you_token", () => null);
  notes = new Map();
  trashed = new Set();
  audio = new Map();
  answerNotebook();
  for (const t of readToasts()) clearToast(t.subsystem);
  person = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com" });
  await storeToken(ws.tokenFor(person.id));
});
afterEach(() => {
  vi.useRealTimers();
});

const calls = (method: string, path: string) => ws.requests.filter((r) => r.method === method && r.path === path);

describe("notebook runs", () => {
  it("folds three note changes 1 s apart into one run, 4 s after the third", async () => {
    await personId();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const stopBackground = startBackgroundSync();
    const stopStore = startStoreSync();
    await vi.advanceTimersByTimeAsync(0);
    const runs = () => core.callsOf("list_trashed_notes").length;

    for (let i = 0; i < 3; i++) {
      if (i > 0) await vi.advanceTimersByTimeAsync(1000);
      core.emit("notes-updated", null);
    }
    await vi.advanceTimersByTimeAsync(NOTEBOOK_DEBOUNCE_MS - 1);
    expect(runs()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs()).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs()).toBe(1);

    stopStore();
    stopBackground();
    vi.useRealTimers();
    await syncNotebook();
  });

  it("sends audio of up to 40 MiB once per file, and never a larger one", async () => {
    // Pushed one by one: a filled `new Array(n)` of this size is a slow dictionary in V8.
    const bytes: number[] = [];
    for (let i = 0; i <= AUDIO_LIMIT_BYTES; i++) bytes.push(7);
    notes.set("n-rec", note("n-rec"));
    audio.set("n-rec", { path: "/a/n-rec.wav", bytes });

    // One byte over the limit: the note goes up, its audio does not.
    await syncNotebook();
    expect(person.notes.has("n-rec")).toBe(true);
    expect(person.audio.has("n-rec")).toBe(false);

    // Exactly at the limit: sent once as WAV.
    bytes.pop();
    await syncNotebook();
    expect(person.audio.get("n-rec")).toEqual({ bytes: AUDIO_LIMIT_BYTES, type: "audio/wav", puts: 1 });

    // The next run pushes the note again but not the unchanged audio.
    ws.reset();
    await syncNotebook();
    expect(calls("PUT", "/api/account/notes/n-rec")).toHaveLength(1);
    expect(person.audio.get("n-rec")?.puts).toBe(1);

    // Another person signing in on this computer starts with nothing recorded.
    await signOut();
    const other = ws.addPerson({ name: "Grace Hopper", email: "grace@example.com" });
    await storeToken(ws.tokenFor(other.id));
    await syncNotebook();
    expect(other.audio.get("n-rec")?.puts).toBe(1);
  }, 120_000);

  it("pushes trashed notes without audio and labels non-WAV files as plain bytes", async () => {
    notes.set("n-old", note("n-old"));
    trashed.add("n-old");
    audio.set("n-old", { path: "/a/old.wav", bytes: [1, 2, 3] });
    notes.set("n-m4a", note("n-m4a"));
    audio.set("n-m4a", { path: "/a/clip.m4a", bytes: [1, 2, 3, 4] });
    notes.set("n-empty", note("n-empty"));
    audio.set("n-empty", { path: "/a/empty.wav", bytes: [] });
    await syncNotebook();
    expect([...person.notes.keys()].sort()).toEqual(["n-empty", "n-m4a", "n-old"]);
    expect(person.audio.has("n-old")).toBe(false);
    expect(person.audio.has("n-empty")).toBe(false);
    expect(person.audio.get("n-m4a")).toMatchObject({ bytes: 4, type: "application/octet-stream" });
  });

  it("brings cloud notes down: new ones inserted with empty lists filled in, known ones merged", async () => {
    person.notes.set("c-new", { id: "c-new", title: "From the phone", tags: "not a list" });
    person.notes.set("n-here", note("n-here", { title: "Cloud title" }));
    notes.set("n-here", note("n-here"));
    await syncNotebook();
    const inserted = core.callsOf("insert_note_from_cloud");
    expect(inserted).toHaveLength(1);
    expect(inserted[0].note).toMatchObject({ id: "c-new", audio_path: "", action_items: [], mind_map: [], tags: [] });
    expect(core.callsOf("fill_note_from_cloud").map((a) => (a.note as { id: string }).id)).toEqual(["n-here"]);
  });

  it("keeps a failed remote delete as a tombstone: retried first on each run, never pulled back", async () => {
    const stop = startBackgroundSync();
    onTestFinished(stop);
    notes.set("n-gone", note("n-gone"));
    await syncNotebook();
    expect(person.notes.has("n-gone")).toBe(true);
    ws.reset();
    core.calls.length = 0;

    let unavailable = true;
    const realDelete = (id: string) => person.notes.delete(id);
    ws.answer("DELETE", "/api/account/notes/n-gone", () => {
      if (unavailable) return { status: 503, body: { error: "Down for a moment." } };
      realDelete("n-gone");
      return { status: 200, body: {} };
    });
    await deleteNote("n-gone");
    expect(notes.has("n-gone")).toBe(false);
    expect(calls("DELETE", "/api/account/notes/n-gone")).toHaveLength(1);

    // Still down: the run retries, skips the note in the pull and leaves it deleted here.
    await syncNotebook();
    expect(calls("DELETE", "/api/account/notes/n-gone")).toHaveLength(2);
    expect(calls("GET", "/api/account/notes/n-gone")).toHaveLength(0);
    expect(core.callsOf("note_exists").some((a) => a.id === "n-gone")).toBe(false);
    expect(notes.has("n-gone")).toBe(false);

    // Back: the retry deletes it, the tombstone goes, and later runs send no more deletes.
    unavailable = false;
    await syncNotebook();
    expect(calls("DELETE", "/api/account/notes/n-gone")).toHaveLength(3);
    expect(person.notes.has("n-gone")).toBe(false);
    await syncNotebook();
    expect(calls("DELETE", "/api/account/notes/n-gone")).toHaveLength(3);
    expect(notes.has("n-gone")).toBe(false);
  });

  it("drops tombstones on sign-out, and on a 401 from the service", async () => {
    const stop = startBackgroundSync();
    try {
      await personId();
      ws.answer("DELETE", "/api/account/notes/n-x", () => ({ status: 503, body: {} }));
      await deleteNote("n-x");
      const kept = () => Object.keys(window.localStorage).filter((k) => k.startsWith("vorda.sync."));
      expect(kept()).toHaveLength(1);
      await signOut();
      await flush();
      expect(kept()).toHaveLength(0);

      await storeToken(ws.tokenFor(person.id));
      await deleteNote("n-x");
      expect(kept()).toHaveLength(1);
      ws.answer("GET", "/api/account/notes", () => ({ status: 401, body: { error: "Sign in first." } }));
      await syncNotebook();
      expect(kept()).toHaveLength(0);
    } finally {
      stop();
    }
  });

  it("does nothing while signed out", async () => {
    await storeToken("");
    notes.set("n-1", note("n-1"));
    await syncNotebook();
    expect(ws.requests).toHaveLength(0);
    expect(core.callsOf("list_notes")).toHaveLength(0);
  });
});

describe("integration brains", () => {
  const brain = (id: string, kind: string, status: string, node_count: number, source = "") => ({
    id,
    name: id,
    kind,
    source,
    status,
    node_count,
  });

  it("leaves the Drive brain alone while Google still needs a pick", async () => {
    ws.answer("GET", "/api/account/google", () => ({
      status: 200,
      body: { connected: true, driveNeedsPick: true, drive: { nodes: [{ id: "d1" }], links: [] } },
    }));
    core.answers.set("upsert_drive_brain", () => brain("drive::google", "drive", "ready", 1));
    await refreshDriveBrain(true);
    expect(core.callsOf("upsert_drive_brain")).toHaveLength(0);

    ws.answer("GET", "/api/account/google", () => ({
      status: 200,
      body: { connected: true, driveNeedsPick: false, drive: { nodes: [{ id: "d1" }], links: [] } },
    }));
    core.answers.set("list_brains", () => [brain("drive::google", "drive", "ready", 4)]);
    await refreshDriveBrain();
    expect(core.callsOf("upsert_drive_brain")).toHaveLength(0);
    await refreshDriveBrain(true);
    expect(core.callsOf("upsert_drive_brain")).toEqual([{ name: "Google Drive", nodes: [{ id: "d1" }], links: [] }]);
  });

  it("rebuilds an indexing GitHub brain only when forced; a missing or failed one always", async () => {
    ws.answer("GET", "/api/account/github", () => ({
      status: 200,
      body: { connected: true, login: "ada", repos: ["ada/engine", " ada/notes ", "ada/new"], install_url: "" },
    }));
    ws.answer("GET", "/api/account/github/index", () => ({
      status: 200,
      body: { trees: [{ repo: "ada/engine", nodes: [{ id: "e1" }], links: [{ source: "e1", target: "e1" }] }] },
    }));
    core.answers.set("list_brains", () => [
      brain("github::ada/engine", "github", "indexing", 0),
      brain("github::ada/notes", "github", "error", 3),
    ]);
    core.answers.set("upsert_github_brain", (a) => brain(`github::${a.repo}`, "github", "ready", 1));
    await refreshGithubBrains();
    expect(core.callsOf("upsert_github_brain")).toEqual([
      { name: "ada/notes", repo: "ada/notes", nodes: [], links: [] },
      { name: "ada/new", repo: "ada/new", nodes: [], links: [] },
    ]);
    core.calls.length = 0;
    await refreshGithubBrains(true);
    expect(core.callsOf("upsert_github_brain").map((a) => a.repo)).toEqual(["ada/engine", "ada/notes", "ada/new"]);
    expect(core.callsOf("upsert_github_brain")[0]).toMatchObject({ nodes: [{ id: "e1" }], links: [{ source: "e1", target: "e1" }] });
  });

  it("reindexes folder brains that need it, then sends the catalog; failures toast on organizer", async () => {
    core.answers.set("list_brains", () => [
      brain("r-empty", "repo", "ready", 0, "/src/empty"),
      brain("r-busy", "repo", "indexing", 0, "/src/busy"),
      brain("r-full", "repo", "ready", 9, "/src/full"),
    ]);
    core.answers.set("reindex_repo_brain", (a) => brain(String(a.id), "repo", "ready", 2, "/src"));
    ws.answer("GET", "/api/account/google", () => ({ status: 500, text: "" }));
    await refreshIntegrationBrains();
    expect(core.callsOf("reindex_repo_brain")).toEqual([{ id: "r-empty" }]);
    expect(person.heartbeats).toEqual([{ machine_id: "m-1", machine_name: "Desk", files: [] }]);
    const toasts = readToasts();
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ subsystem: "organizer", text: "Request failed (500)", tone: "error" });
  });
});
