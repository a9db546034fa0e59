import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readStore, resetStore, setStore } from "../../core/store";
import { noteItem, projectRow } from "../../test/records";
import { peekShelves, prepareShelves, shelvesFor } from "./heldShelves";
import { computeShelves, type Holding } from "./shelfRules";

const notes = (n: number, tag = "roof") =>
  Array.from({ length: n }, (_, i) => noteItem({ id: `n${i}`, title: `Note ${i}`, tags: [tag], project_id: i % 2 ? "p1" : null, pinned: i % 5 === 0 }));
const projects = [projectRow("p1", "North")];

/** The library's inputs as it opens: the store's lists and no holdings yet. */
const opening = () => ({ notes: readStore().notes, projects: readStore().projects, modes: readStore().modes, holdings: [] as Holding[] });

describe("the library's shelves, held", () => {
  it("are worked out again only for other lists or holdings that differ", () => {
    const input = { notes: notes(12), projects, modes: [], holdings: [] as Holding[] };
    const first = shelvesFor(input);
    expect(first).toEqual(computeShelves(input));
    // The same lists, and holdings alike in a new array, as each opening of the library has.
    expect(shelvesFor({ ...input, holdings: [] })).toBe(first);
    const folder: Holding = { key: "f", name: "Plans", mark: "", meta: "", kind: "folder", id: "f", path: "/plans" };
    const cases: Array<[string, Partial<typeof input>]> = [
      ["other notes", { notes: notes(12) }],
      ["other projects", { projects: [...projects] }],
      ["other modes", { modes: [] }],
      ["other holdings", { holdings: [folder] }],
    ];
    for (const [name, change] of cases) {
      const next = { ...input, ...change };
      expect(peekShelves(next), name).toBeNull();
      const shelves = shelvesFor(next);
      expect(shelves, name).not.toBe(first);
      expect(shelves, name).toEqual(computeShelves(next));
      shelvesFor(input);
    }
  });
});

describe("shelves worked out ahead", () => {
  let idle: Array<() => void>;
  let stop: () => void;
  beforeEach(() => {
    resetStore();
    idle = [];
    stop = prepareShelves((run) => {
      idle.push(run);
      return () => idle.splice(idle.indexOf(run), 1);
    });
  });
  afterEach(() => stop());

  it("from the whole list once the page is idle, not from the first notes, and again when a list changes", () => {
    setStore({ firstNotes: notes(4), projects });
    expect(idle).toHaveLength(0);
    setStore({ notes: notes(30) });
    setStore({ modes: [] });
    // Changes before the page is idle make one run, of the lists as they are then.
    expect(idle).toHaveLength(1);
    setStore({ notes: notes(31) });
    expect(peekShelves(opening())).toBeNull();
    idle.shift()!();
    const ready = peekShelves(opening());
    expect(ready).toEqual(computeShelves(opening()));
    // Opening the library finds them.
    expect(shelvesFor(opening())).toBe(ready);
    setStore({ session: null });
    expect(idle).toHaveLength(0);
    setStore({ projects: [...projects, projectRow("p2", "South")] });
    expect(idle).toHaveLength(1);
    idle.shift()!();
    expect(peekShelves(opening())).toEqual(computeShelves(opening()));
  });

  it("stopping drops the run that waits", () => {
    setStore({ notes: notes(3, "gutter") });
    expect(idle).toHaveLength(1);
    stop();
    expect(idle).toHaveLength(0);
  });
});
