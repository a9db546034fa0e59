import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, flush, type FakeCore } from "./fakeCore";
import { afterInputPause, INPUT_PAUSE_MS, keepUnchanged, serialLoad } from "../core/loads";
import {
  readStore,
  reloadNotes,
  reloadNotesAtPause,
  reloadProjects,
  reloadSession,
  resetStore,
  setStore,
  startStoreSync,
  subscribeStore,
  FIRST_NOTES,
  FIRST_PAINT_WAIT_MS,
  REFRESH_MS,
} from "../core/store";
import { noteItem as note } from "./records";

/** A promise and the functions that settle it. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Answers of one command, each held until the test lets it go, in the order the test chooses. */
function heldAnswers(core: FakeCore, cmd: string) {
  const held: Array<ReturnType<typeof deferred<unknown>>> = [];
  core.answers.set(cmd, () => {
    const d = deferred<unknown>();
    held.push(d);
    return d.promise;
  });
  return held;
}

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  resetStore();
});

describe("one load at a time", () => {
  it("a burst of calls while a load runs makes one more request, which every caller waits for", async () => {
    const runs: Array<ReturnType<typeof deferred<void>>> = [];
    const load = serialLoad(() => {
      const d = deferred<void>();
      runs.push(d);
      return d.promise;
    });
    const settled: string[] = [];
    const first = load().then(() => settled.push("first"));
    await flush();
    const later = [load(), load(), load()].map((p, i) => p.then(() => settled.push(`later ${i}`)));
    await flush();
    expect(runs.length).toBe(1);
    expect(load.started).toBe(1);
    runs[0].resolve();
    await first;
    await flush();
    // The next load starts only once the first has ended, and only one.
    expect(runs.length).toBe(2);
    expect(settled).toEqual(["first"]);
    runs[1].resolve();
    await Promise.all(later);
    expect(settled).toEqual(["first", "later 0", "later 1", "later 2"]);
    expect(load.started).toBe(2);
  });

  it("join waits for the running load, starts one when none runs, and a failed load does not stop the next", async () => {
    let n = 0;
    const runs: Array<ReturnType<typeof deferred<void>>> = [];
    const load = serialLoad(() => {
      n += 1;
      const d = deferred<void>();
      runs.push(d);
      return d.promise;
    });
    const a = load();
    const joined = load.join();
    await flush();
    expect(n).toBe(1);
    const queued = load();
    expect(load.join()).toBe(queued);
    runs[0].reject(new Error("disk I/O error"));
    await expect(a).rejects.toThrow("disk I/O error");
    await expect(joined).rejects.toThrow("disk I/O error");
    await flush();
    expect(n).toBe(2);
    runs[1].resolve();
    await queued;
    const fresh = load.join();
    await flush();
    expect(n).toBe(3);
    runs[2].resolve();
    await fresh;
  });
});

describe("answers that land late", () => {
  it("of two note loads, the answer of the later request is the one the store keeps", async () => {
    const held = heldAnswers(core, "list_notes");
    const first = reloadNotes();
    await flush();
    const second = reloadNotes();
    await flush();
    // The second request goes out only after the first answer is in: the core never answers the two
    // side by side, so the older list cannot land last.
    expect(held.length).toBe(1);
    held[0].resolve([note({ id: "old", title: "Before the change" })]);
    await first;
    await flush();
    expect(held.length).toBe(2);
    held[1].resolve([note({ id: "new", title: "After the change" })]);
    await second;
    expect(readStore().notes.map((n) => n.id)).toEqual(["new"]);
  });

  it("a session asked for twice and answered in reverse order keeps the later request's answer", async () => {
    const held = heldAnswers(core, "get_session");
    const older = reloadSession("s1");
    const newer = reloadSession("s1");
    await flush();
    expect(held.length).toBe(2);
    held[1].resolve({ id: "s1", status: "live", title: "Newer" });
    await newer;
    held[0].resolve({ id: "s1", status: "live", title: "Older" });
    await older;
    expect(readStore().session?.title).toBe("Newer");
  });

  it("an answer whose request went out before the page changed the field does not undo the change", async () => {
    const held = heldAnswers(core, "list_projects");
    const load = reloadProjects();
    await flush();
    const added = [{ id: "p2", name: "Harbor", aliases: [], color: "", noteCount: 0 }];
    setStore({ projects: added as never });
    held[0].resolve([]);
    await load;
    expect(readStore().projects).toBe(added);
    // A request that goes out after the change is kept.
    const again = reloadProjects();
    await flush();
    held[1].resolve([]);
    await again;
    expect(readStore().projects).toEqual([]);
  });

  it("an answer that lands after the store started over is dropped", async () => {
    const held = heldAnswers(core, "list_notes");
    const load = reloadNotes();
    await flush();
    resetStore();
    held[0].resolve([note({ id: "stale" })]);
    await load;
    expect(readStore().notes).toEqual([]);
  });
});

describe("unchanged records", () => {
  const a = note({ id: "a", title: "A", tags: ["roof"] });
  const b = note({ id: "b", title: "B" });
  const c = note({ id: "c", title: "C" });
  const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v));
  const cases: Array<[string, () => ReturnType<typeof note>[], (out: ReturnType<typeof note>[], held: ReturnType<typeof note>[]) => void]> = [
    ["the same records again keep the held list", () => copy([a, b, c]), (out, held) => expect(out).toBe(held)],
    [
      "one changed record is new, the others are the held objects",
      () => [copy(a), { ...copy(b), tags: ["gutter"] }, copy(c)],
      (out, held) => {
        expect(out).not.toBe(held);
        expect(out[0]).toBe(a);
        expect(out[1]).not.toBe(b);
        expect(out[1].tags).toEqual(["gutter"]);
        expect(out[2]).toBe(c);
      },
    ],
    [
      "a new order is a new list of the held objects",
      () => copy([c, a, b]),
      (out, held) => {
        expect(out).not.toBe(held);
        expect(out[0]).toBe(c);
        expect(out[1]).toBe(a);
        expect(out[2]).toBe(b);
      },
    ],
    [
      "a removed and an added record",
      () => [copy(a), note({ id: "d", title: "D" })],
      (out) => {
        expect(out.map((n) => n.id)).toEqual(["a", "d"]);
        expect(out[0]).toBe(a);
      },
    ],
    ["a tag that changed only in case is a change", () => [{ ...copy(a), tags: ["Roof"] }, copy(b), copy(c)], (out) => expect(out[0]).not.toBe(a)],
  ];
  for (const [name, fresh, check] of cases) {
    it(name, () => {
      const held = [a, b, c];
      check(keepUnchanged(held, fresh()), held);
    });
  }

  it("a refresh that brings the same notes tells no subscriber", async () => {
    core.answers.set("list_notes", () => [a, b]);
    await reloadNotes();
    const held = readStore().notes;
    await reloadNotes();
    expect(readStore().notes).toBe(held);
  });
});

describe("start-up", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("asks for the board's tasks and the signals after the first answers and the first frame, one after the other", async () => {
    vi.useFakeTimers();
    const notes = heldAnswers(core, "list_notes");
    const actions = heldAnswers(core, "list_actions");
    const signals = heldAnswers(core, "list_signals");
    const asked = () => core.calls.map((c) => c.cmd);
    const stop = startStoreSync();
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 4);
    expect(asked()).toEqual(
      expect.arrayContaining(["list_notes", "get_live_session", "list_projects", "get_engine_settings", "get_kelpwise_settings", "list_organizer_modes"]),
    );
    // The notes are not in yet: neither large list has been asked for.
    expect(asked()).not.toContain("list_actions");
    expect(asked()).not.toContain("list_signals");
    notes[0].resolve([note({ id: "n1" })]);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS);
    expect(actions.length).toBe(1);
    expect(asked()).not.toContain("list_signals");
    actions[0].resolve([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals.length).toBe(1);
    signals[0].resolve([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked().filter((c) => c === "list_actions" || c === "list_signals")).toEqual(["list_actions", "list_signals"]);
    stop();
  });

  it("skips a large list that something else loaded in the meantime", async () => {
    vi.useFakeTimers();
    const notes = heldAnswers(core, "list_notes");
    const stop = startStoreSync();
    await vi.advanceTimersByTimeAsync(1);
    // A change arrives before the start-up's own loads are in: it loads the board and the signals.
    core.emit("notes-updated", null);
    await vi.advanceTimersByTimeAsync(1);
    for (const n of notes) n.resolve([]);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 4);
    for (const n of notes) n.resolve([]);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 4);
    expect(core.callsOf("list_actions").length).toBe(1);
    expect(core.callsOf("list_signals").length).toBe(1);
    stop();
  });
});

describe("the first notes at start-up", () => {
  const many = (n: number, prefix = "n") => Array.from({ length: n }, (_, i) => note({ id: `${prefix}${i}`, title: `Note ${i}` }));
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
  });
  /** The arguments of every list_notes request so far. */
  const noteCalls = () => core.callsOf("list_notes");
  /** Lets every answer given so far land. */
  const settle = async () => {
    for (let i = 0; i < 8; i++) await flush();
  };

  it("keeps the first notes apart until the whole list comes, which replaces them", async () => {
    const held = heldAnswers(core, "list_notes");
    const seen: Array<[number, number | null]> = [];
    const unsubscribe = subscribeStore(() => seen.push([readStore().notes.length, readStore().firstNotes?.length ?? null]));
    stop = startStoreSync();
    await flush();
    expect(noteCalls()).toEqual([{ limit: FIRST_NOTES }]);
    const first = many(FIRST_NOTES);
    held[0].resolve(first);
    await settle();
    // The whole list is asked for next; until it is in, the notes every other view reads stay empty.
    expect(noteCalls()).toEqual([{ limit: FIRST_NOTES }, {}]);
    expect(readStore().firstNotes).toBe(first);
    expect(readStore().notes).toEqual([]);
    const whole = JSON.parse(JSON.stringify(many(FIRST_NOTES + 50)));
    held[1].resolve(whole);
    await settle();
    expect(readStore().firstNotes).toBeNull();
    expect(readStore().notes.map((n) => n.id)).toEqual(whole.map((n: { id: string }) => n.id));
    // The records the first read brought stay the objects drawn from them.
    expect(readStore().notes[0]).toBe(first[0]);
    expect(readStore().notes[FIRST_NOTES - 1]).toBe(first[FIRST_NOTES - 1]);
    // No state held both, or a part of the list as the notes.
    expect(seen.filter(([notes]) => notes !== 0 && notes !== FIRST_NOTES + 50)).toEqual([]);
    expect(seen.filter(([notes, firstNotes]) => notes !== 0 && firstNotes !== null)).toEqual([]);
    unsubscribe();
  });

  const cases: Array<[string, () => unknown, Array<Record<string, unknown>>, number]> = [
    ["a library of fewer notes than the first read asks for is read whole by it", () => many(3), [{ limit: FIRST_NOTES }], 3],
    [
      "a first read that fails leaves the whole list to the next read",
      () => {
        throw "database is locked";
      },
      [{ limit: FIRST_NOTES }, {}],
      FIRST_NOTES + 1,
    ],
  ];
  for (const [name, firstAnswer, calls, listed] of cases) {
    it(name, async () => {
      core.answers.set("list_notes", (args) => (args.limit === undefined ? many(FIRST_NOTES + 1) : firstAnswer()));
      const firstNotesSeen: unknown[] = [];
      const unsubscribe = subscribeStore(() => firstNotesSeen.push(readStore().firstNotes));
      stop = startStoreSync();
      await settle();
      expect(noteCalls()).toEqual(calls);
      expect(readStore().notes.length).toBe(listed);
      expect(firstNotesSeen.filter((f) => f !== null)).toEqual([]);
      unsubscribe();
    });
  }

  it("a store that holds the whole list reads no first notes again, and a start over drops a late first read", async () => {
    core.answers.set("list_notes", () => many(FIRST_NOTES + 1));
    await reloadNotes();
    stop = startStoreSync();
    await settle();
    expect(noteCalls()).toEqual([{}, {}]);
    expect(readStore().firstNotes).toBeNull();
    stop();

    const held = heldAnswers(core, "list_notes");
    resetStore();
    core.calls.length = 0;
    stop = startStoreSync();
    await flush();
    expect(noteCalls()).toEqual([{ limit: FIRST_NOTES }]);
    resetStore();
    held[0].resolve(many(FIRST_NOTES));
    await settle();
    expect(readStore().firstNotes).toBeNull();
    // The whole list asked for before the start over is dropped too.
    expect(held.length).toBe(2);
    held[1].resolve(many(FIRST_NOTES + 1));
    await settle();
    expect(readStore().notes).toEqual([]);
  });

  it("writing the whole list clears the first notes", () => {
    setStore({ firstNotes: many(2) });
    setStore({ notes: [] });
    expect(readStore().firstNotes).toBeNull();
  });
});

describe("large reads wait for a pause in the person's input", () => {
  // Each test's fake clock starts at 0: the next one starts past where the last one ended, so the
  // input an earlier test made is long past.
  let clockEnd = 0;
  afterEach(() => {
    clockEnd = Math.max(clockEnd, performance.now());
    vi.useRealTimers();
  });
  const fakeClock = async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
    await vi.advanceTimersByTimeAsync(clockEnd + INPUT_PAUSE_MS);
  };
  const inputs: Array<[string, () => void]> = [
    ["a wheel turn", () => window.dispatchEvent(new WheelEvent("wheel"))],
    ["a scroll of an inner element", () => document.body.appendChild(document.createElement("div")).dispatchEvent(new Event("scroll"))],
    ["a key", () => document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }))],
    ["a pointer press", () => document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
  ];
  for (const [name, input] of inputs) {
    it(`after ${name}, runs once the input has rested for the pause`, async () => {
      await fakeClock();
      let ran = 0;
      afterInputPause(() => (ran += 1));
      expect(ran).toBe(1);
      input();
      afterInputPause(() => (ran += 1));
      expect(ran).toBe(1);
      // More input before the pause is over moves the run on.
      for (let i = 0; i < 4; i++) {
        await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS / 2);
        input();
      }
      await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS - 1);
      expect(ran).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(ran).toBe(2);
      input();
      const cancel = afterInputPause(() => (ran += 1));
      cancel();
      await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS * 2);
      expect(ran).toBe(2);
    });
  }

  it("the library's reload of the notes and the refresh of the notes and the board wait; the projects do not", async () => {
    await fakeClock();
    const notes = heldAnswers(core, "list_notes");
    const stop = startStoreSync();
    await vi.advanceTimersByTimeAsync(1);
    notes[0].resolve([]);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 4);
    const count = (cmd: string) => core.callsOf(cmd).length;
    expect([count("list_notes"), count("list_actions"), count("list_projects")]).toEqual([1, 1, 1]);
    // Someone scrolls without a break of the pause's length through the refresh and the library's opening.
    const wheel = () => window.dispatchEvent(new WheelEvent("wheel"));
    wheel();
    const scrolling = setInterval(wheel, INPUT_PAUSE_MS / 3);
    const cancelLibrary = reloadNotesAtPause();
    await vi.advanceTimersByTimeAsync(REFRESH_MS + 10);
    expect([count("list_notes"), count("list_actions"), count("list_projects")]).toEqual([1, 1, 2]);
    clearInterval(scrolling);
    await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS);
    // One read of the notes serves the library and the refresh.
    expect([count("list_notes"), count("list_actions"), count("list_projects")]).toEqual([2, 2, 2]);
    notes[1].resolve([]);
    await vi.advanceTimersByTimeAsync(1);
    cancelLibrary();
    stop();
  });

  it("hears the input from the page's start, before anything waited: the click that opens the library", async () => {
    // A store of its own, as a page that has just started has: nothing has waited for a pause yet.
    vi.resetModules();
    const fresh = await import("../core/store");
    await fakeClock();
    const stop = fresh.startStoreSync();
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 4);
    const reads = () => core.callsOf("list_notes").length;
    const before = reads();
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    const cancel = fresh.reloadNotesAtPause();
    await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS - 1);
    expect(reads()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toBe(before + 1);
    cancel();
    stop();
  });

  it("the library's reload joins a read that is running", async () => {
    const held = heldAnswers(core, "list_notes");
    const load = reloadNotes();
    await flush();
    reloadNotesAtPause();
    await flush();
    expect(held.length).toBe(1);
    held[0].resolve([]);
    await load;
    await flush();
    expect(held.length).toBe(1);
  });
});
