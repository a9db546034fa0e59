import { describe, expect, it } from "vitest";
import type { BrainRow, NoteListItem } from "../../core/types";
import { mixColour, nameColour } from "../../theme/colours";
import {
  brainColour,
  brainNameFromPath,
  buildGraph,
  detailText,
  highlightOf,
  labelText,
  linkStrength,
  neighboursOf,
  notesGraphFromTree,
  readBrainGraph,
  summaryAddsSomething,
  type BrainGraphIn,
  type BrainNodeIn,
} from "./graphRules";

const brain = (id: string, name = id): BrainRow => ({ id, name, kind: id === "notes" ? "notes" : "repo", source: "", status: "ready", node_count: 0 });
const node = (id: string, over: Partial<BrainNodeIn> = {}): BrainNodeIn => ({
  id,
  label: id,
  kind: "note",
  refId: id,
  summary: "",
  tags: [],
  group: "",
  confidence: null,
  ...over,
});
const note = (id: string, over: Partial<NoteListItem> = {}): NoteListItem => ({
  id,
  title: id,
  created_at: "2026-03-04T10:00:00+00:00",
  status: "ready",
  status_message: "",
  summary_preview: "",
  duration_secs: 0,
  category: "Roofing",
  session_id: null,
  pinned: false,
  trashed: false,
  tags: [],
  mind_map_confidence: null,
  project_id: null,
  lens: null,
  ...over,
});

const build = (graph: BrainGraphIn, over: Partial<Parameters<typeof buildGraph>[0]> = {}) =>
  buildGraph({ graphs: [{ brain: brain("notes"), graph }], notes: new Map(), projects: [], expanded: new Set(), tagLinks: false, ...over });

/** A note with `ideas` ideas (a chain under it) and links to `links` other notes. */
function noteWithIdeas(ideas: number, links: number): BrainGraphIn {
  const g: BrainGraphIn = { nodes: [node("n")], links: [] };
  for (let i = 0; i < ideas; i++) {
    g.nodes.push(node(`i${i}`, { kind: "idea" }));
    g.links.push({ src: i === 0 ? "n" : `i${i - 1}`, dst: `i${i}`, label: "idea", strength: 0.3 });
  }
  for (let i = 0; i < links; i++) {
    g.nodes.push(node(`o${i}`));
    g.links.push({ src: "n", dst: `o${i}`, label: "related", strength: 1 });
  }
  return g;
}

describe("link strength", () => {
  it.each([
    [0, 0.4],
    [-2, 0.4],
    [Number.NaN, 0.4],
    ["0.5", 0.4],
    [0.5, 0.5],
    [1, 1],
    [5, 0.5],
    [10, 1],
    [500, 1],
    [50, 0.5],
  ])("%s → %s", (v, want) => {
    expect(linkStrength(v)).toBeCloseTo(want, 10);
  });
});

describe("the drawn graph", () => {
  it("a note with 10 ideas and 3 links has radius 11.8", () => {
    const g = build(noteWithIdeas(10, 3));
    const n = g.nodes.find((x) => x.id === "notes:n")!;
    expect(n.ideaCount).toBe(10);
    expect(n.degree).toBe(3);
    expect(n.radius).toBeCloseTo(11.8, 10);
    expect(g.nodes.some((x) => x.kind === "idea")).toBe(false);
    expect(g.links.every((l) => l.kind !== "idea")).toBe(true);
  });

  it.each([
    [9, 0],
    [8, 28],
    [3, 3],
    [1, 0],
  ])("a tag on %s nodes makes %s tag links", (carriers, want) => {
    const g: BrainGraphIn = { nodes: Array.from({ length: carriers }, (_, i) => node(`n${i}`, { tags: ["roof"] })), links: [] };
    const drawn = build(g, { tagLinks: true });
    expect(drawn.links.filter((l) => l.label === "#roof")).toHaveLength(want);
    expect(build(g).links).toHaveLength(0);
  });

  it("tag links skip pairs that are linked already, and links are drawn once per pair", () => {
    const g: BrainGraphIn = {
      nodes: [node("a", { tags: ["x"] }), node("b", { tags: ["x"] }), node("c", { tags: ["x"] })],
      links: [
        { src: "a", dst: "b", label: "", strength: 5 },
        { src: "b", dst: "a", label: "related", strength: 1 },
        { src: "a", dst: "a", label: "self", strength: 1 },
        { src: "b", dst: "c", label: "contains", strength: 1 },
      ],
    };
    const links = build(g, { tagLinks: true }).links.map((l) => [l.source, l.target, l.kind, l.label, l.strength]);
    expect(links).toEqual([
      ["notes:a", "notes:b", "note", "related", 0.5],
      ["notes:b", "notes:c", "tag", "contains", 1],
      ["notes:a", "notes:c", "tag", "#x", 0.3],
    ]);
  });

  it("colours notes by project, else category, pinned ones lighter; files by extension, folders darker", () => {
    const g: BrainGraphIn = {
      nodes: [node("p"), node("c"), node("pin"), node("f", { kind: "file", label: "main.rs", refId: "/src/main.rs" }), node("d", { kind: "dir", label: "src" })],
      links: [],
    };
    const notes = new Map([
      ["p", note("p", { project_id: "pr1" })],
      ["c", note("c")],
      ["pin", note("pin", { pinned: true })],
    ]);
    const drawn = build(g, { notes, projects: [{ id: "pr1", name: "North", aliases: [], color: "#123456" } as never] });
    const colour = (id: string) => drawn.nodes.find((n) => n.id === `notes:${id}`)!.color;
    expect(colour("p")).toBe("#123456");
    expect(colour("c")).toBe(nameColour("Roofing"));
    expect(colour("pin")).toBe(mixColour(nameColour("Roofing"), "#ffffff", 0.22));
    expect(colour("f")).toBe(nameColour("rs"));
    expect(colour("d")).toBe(mixColour(nameColour("folder"), "#031C1E", 0.35));
    const n = drawn.nodes.find((x) => x.id === "notes:p")!;
    expect(n.colorBright).toBe(mixColour("#123456", "#ffffff", 0.3));
    expect(n.label).toBe("p");
  });

  it("with two brains shown, each brain's nodes lean to its own colour", () => {
    const g: BrainGraphIn = { nodes: [node("x", { kind: "file", label: "a.ts" })], links: [] };
    const drawn = buildGraph({
      graphs: [
        { brain: brain("notes"), graph: { nodes: [node("n")], links: [] } },
        { brain: brain("repo::site", "site"), graph: g },
      ],
      notes: new Map([["n", note("n")]]),
      projects: [],
      expanded: new Set(),
      tagLinks: false,
    });
    expect(drawn.nodes.map((n) => n.id)).toEqual(["notes:n", "repo::site:x"]);
    expect(drawn.nodes[1].color).toBe(mixColour(nameColour("ts"), brainColour("repo::site"), 0.28));
    expect(drawn.nodes[0].color).toBe(mixColour(nameColour("Roofing"), brainColour("notes"), 0.28));
  });

  it("an expanded note shows its ideas near it, darker and smaller with depth, and keeps node objects", () => {
    const g = noteWithIdeas(3, 0);
    const first = build(g);
    const n = first.nodes[0];
    Object.assign(n, { x: 100, y: 50, z: 7 });
    const previous = new Map(first.nodes.map((x) => [x.id, x]));
    const open = build(g, { expanded: new Set(["notes:n"]), previous, random: () => 1 });
    expect(open.nodes[0]).toBe(n);
    const ideas = open.nodes.filter((x) => x.kind === "idea");
    expect(ideas.map((i) => [i.id, i.radius, i.ownerLabel])).toEqual([
      ["notes:i0", 3, "n"],
      ["notes:i1", 2.5, "n"],
      ["notes:i2", 2, "n"],
    ]);
    expect([ideas[0].x, ideas[0].y, ideas[0].z]).toEqual([110, 60, 7]);
    expect(ideas[0].color).toBe(mixColour(n.color, "#031C1E", 0.45));
    expect(open.links.filter((l) => l.kind === "idea").map((l) => [l.source, l.target, l.strength])).toEqual([
      ["notes:n", "notes:i0", 0.5],
      ["notes:i0", "notes:i1", 0.5],
      ["notes:i1", "notes:i2", 0.5],
    ]);
    expect(detailText(ideas[1])).toBe("Part of “n”");
  });
});

describe("the notes brain from the knowledge graph", () => {
  it("makes notes, their ideas and the links between present notes", () => {
    const tree = {
      id: "root",
      kind: "root",
      children: [
        { id: "note::a", label: "A", kind: "note", note_id: "a", confidence: 80, tags: ["t"], children: [{ id: "a.0", label: "Idea", kind: "idea", children: [{ id: "a.0.0", label: "Deeper", kind: "idea" }] }] },
        { id: "note::b", label: "B", kind: "note", note_id: "b" },
        { id: "x", label: "no note id", kind: "note" },
        { id: "y", label: "not a note", kind: "idea", note_id: "y" },
      ],
    };
    const links = [
      { src: "a", dst: "b", label: "", strength: 0.7 },
      { src: "a", dst: "a", label: "self", strength: 1 },
      { src: "a", dst: "gone", label: "x", strength: 1 },
      "junk",
    ];
    const g = notesGraphFromTree(tree, links);
    expect(g.nodes.map((n) => [n.id, n.kind, n.refId])).toEqual([
      ["note::a", "note", "a"],
      ["a.0", "idea", "a"],
      ["a.0.0", "idea", "a"],
      ["note::b", "note", "b"],
    ]);
    expect(g.nodes[0].confidence).toBe(80);
    expect(g.links).toEqual([
      { src: "note::a", dst: "a.0", label: "idea", strength: 0.5 },
      { src: "a.0", dst: "a.0.0", label: "idea", strength: 0.5 },
      { src: "note::a", dst: "note::b", label: "related", strength: 0.7 },
    ]);
  });

  it("reads a brain graph only with both lists", () => {
    expect(readBrainGraph({ nodes: [] })).toBeNull();
    expect(readBrainGraph(null)).toBeNull();
    expect(readBrainGraph({ nodes: [{ id: "a", kind: "file" }, { label: "no id" }], links: [{ src: "a", dst: "b" }] })).toEqual({
      nodes: [{ id: "a", label: "", kind: "file", refId: "", summary: "", tags: [], group: "", confidence: null }],
      links: [{ src: "a", dst: "b", label: "", strength: Number.NaN }],
    });
  });
});

describe("search, project and the detail card", () => {
  const g = build(
    {
      nodes: [node("a", { label: "Roof quote", tags: ["Vendor"] }), node("b", { label: "Gutter" }), node("c", { label: "Other" })],
      links: [
        { src: "a", dst: "b", label: "related", strength: 1 },
        { src: "b", dst: "c", label: "related", strength: 1 },
      ],
    },
    { notes: new Map([["b", note("b", { project_id: "p1" })], ["c", note("c", { project_id: "p1" })]]) },
  );

  it.each<[string, string | null, string[] | null]>([
    ["", null, null],
    ["  roof ", null, ["notes:a"]],
    ["vendor", null, ["notes:a"]],
    ["", "p1", ["notes:b", "notes:c"]],
    ["o", "p1", ["notes:c"]],
    ["zzz", null, []],
  ])("query %j in project %j", (q, project, want) => {
    const h = highlightOf(g.nodes, q, project);
    expect(h === null ? null : [...h].sort()).toEqual(want);
  });

  it("neighbours come from both ends", () => {
    const n = neighboursOf(g.links);
    expect([...n.get("notes:b")!].sort()).toEqual(["notes:a", "notes:c"]);
  });

  it("counts a file's links by kind and leaves zero counts out", () => {
    const files = build({
      nodes: [node("d", { kind: "dir" }), node("f", { kind: "file" }), node("g", { kind: "file" }), node("h", { kind: "file" })],
      links: [
        { src: "d", dst: "f", label: "contains", strength: 1 },
        { src: "f", dst: "g", label: "imports", strength: 1 },
        { src: "h", dst: "f", label: "imports", strength: 1 },
        { src: "f", dst: "h", label: "calls", strength: 1 },
      ],
    });
    const of = (id: string) => detailText(files.nodes.find((n) => n.id === `notes:${id}`)!);
    expect(of("f")).toBe("imports 1 · imported by 1 · 1 other link");
    expect(of("d")).toBe("contains 1");
    expect(of("g")).toBe("imported by 1");
  });

  it("a note's line counts ideas and links and gives the date", () => {
    const one = build(noteWithIdeas(1, 1), { notes: new Map([["n", note("n")]]) }).nodes[0];
    expect(detailText(one)).toBe("1 idea · 1 link · Mar 4");
    const bare = build(noteWithIdeas(0, 2)).nodes[0];
    expect(detailText(bare)).toBe("0 ideas · 2 links");
  });

  it.each([
    ["Roof quote", "", false],
    ["Roof quote", "roof QUOTE!", false],
    ["Roof quote", "Roof quote from the vendor", false],
    ["Roof quote", "Roof quote from the vendor, due Friday", true],
    ["Roof quote for the barn", "Roof quote", false],
    ["Roof quote", "The vendor sent a price", true],
  ])("label %j with summary %j adds something: %s", (label, summary, want) => {
    expect(summaryAddsSomething(label, summary)).toBe(want);
  });
});

describe("names and labels", () => {
  it.each([
    ["C:\\work\\site\\plan.pdf", "site"],
    ["C:\\work\\site", "site"],
    ["/home/me/work/site/plan.pdf", "site"],
    ["/home/me/work/site", "site"],
    ["/home/me/work/site/", "site"],
    ["plan.pdf", "plan"],
    ["/plan.pdf", "plan"],
    ["C:\\plan.pdf", "plan"],
    ["/srv/v1.2", "srv"],
    ["/srv/archive.tar.gzipped99", "archive.tar.gzipped99"],
    ["   ", ""],
  ])("%j names the brain %j", (path, name) => {
    expect(brainNameFromPath(path)).toBe(name);
  });

  it.each([
    ["a".repeat(36), "a".repeat(36)],
    ["b".repeat(37), `${"b".repeat(35)}…`],
    ["c".repeat(40), `${"c".repeat(35)}…`],
    ["😀".repeat(40), `${"😀".repeat(35)}…`],
  ])("label %j is drawn as %j", (label, drawn) => {
    expect(labelText(label)).toBe(drawn);
  });
});
