import { describe, expect, it } from "vitest";
import type { NoteListItem, OrganizerMode } from "../../core/types";
import {
  computeAlbums,
  computeShelves,
  dedupeTags,
  holdingFileKind,
  isRecent,
  placeHoldings,
  sharedStamp,
  shelfAccent,
  shelfCount,
  shelfMark,
  shelfNotes,
  sortShelfNotes,
  splitShelfTiles,
  tagsAlike,
  type Holding,
} from "./shelfRules";
import { noteItem, projectRow } from "../../test/records";

let seq = 0;
function note(over: Partial<NoteListItem> = {}): NoteListItem {
  seq += 1;
  return noteItem({
    id: `n${seq}`,
    title: `Note ${seq}`,
    created_at: `2026-03-${String(10 + (seq % 18)).padStart(2, "0")}T10:00:00+00:00`,
    ...over,
  });
}

const project = projectRow;

function mode(id: string, label: string): OrganizerMode {
  return { id, label, description: "", enabled: true };
}

function holding(over: Partial<Holding> & Pick<Holding, "name">): Holding {
  return { key: `file:pc:${over.name}`, mark: "", meta: "", kind: "file", id: "", path: "", ...over };
}

describe("tag likeness", () => {
  it.each<[string, string, boolean]>([
    ["Roof", "roofs", true],
    ["roofs", "Roof", true],
    ["box", "boxes", true],
    ["city", "cities", true],
    ["cities", "City", true],
    ["Owner's", "owners", true],
    ["Owner’s", "owner", true],
    ["  Roof ", "roof", true],
    ["roof", "roofing", false],
    ["roo", "roofs", false],
    ["", "", false],
    ["  ", "s", false],
    ["cit", "cities", false],
  ])("%s ~ %s → %s", (a, b, alike) => {
    expect(tagsAlike(a, b)).toBe(alike);
  });

  it("de-duplicates keeping the first spelling, trimmed, without blanks", () => {
    expect(dedupeTags([" Roof ", "roofs", "", "  ", "City", "cities", "Gutter"])).toEqual(["Roof", "City", "Gutter"]);
  });
});

describe("shelves", () => {
  it("counts a cluster by likeness once it is kept on its exact count", () => {
    const notes = [note({ tags: ["Roof"] }), note({ tags: ["roofs"] }), note({ tags: ["roofs"] })];
    const clusters = computeShelves({ notes, projects: [], modes: [] }).filter((s) => s.kind === "cluster");
    expect(clusters).toEqual([{ id: "cluster:roofs", kind: "cluster", label: "roofs", count: 3, ref: "roofs" }]);
    expect(shelfNotes(clusters[0], notes, false)).toHaveLength(3);
  });

  it.each<[string, NoteListItem[], Holding[], string[]]>([
    ["a tag on all 5 notes makes no cluster", Array.from({ length: 5 }, () => note({ tags: ["Roof"] })), [], []],
    ["4 of 5 is within the share", [...Array.from({ length: 4 }, () => note({ tags: ["Roof"] })), note()], [], ["cluster:roof"]],
    ["holdings widen the share", Array.from({ length: 4 }, () => note({ tags: ["Roof"] })), [holding({ name: "a.txt" })], ["cluster:roof"]],
    ["one note is no cluster", [note({ tags: ["Roof"] }), note()], [], []],
    ["hidden tags and project or mode words are skipped", [note({ tags: ["from AI", "Norths", "Sale"] }), note({ tags: ["FROM ai", "north", "sales"] }), note(), note()], [], []],
    ["a category counts like a tag", [note({ category: "Gutter" }), note({ tags: ["gutter"] }), note(), note()], [], ["cluster:gutter"]],
    ["alike spellings are counted apart before keeping", [note({ category: "Gutter" }), note({ tags: ["gutters"] }), note(), note()], [], []],
  ])("%s", (_name, notes, holdings, ids) => {
    const shelves = computeShelves({ notes, projects: [project("p1", "North")], modes: [mode("sales", "Sales")], holdings });
    expect(shelves.filter((s) => s.kind === "cluster").map((s) => s.id)).toEqual(ids);
  });

  it("orders the kinds and keeps at most six projects", () => {
    const projects = Array.from({ length: 8 }, (_, i) => project(`p${i}`, `Project ${String.fromCharCode(65 + i)}`));
    const notes = [
      note({ pinned: true, project_id: "p0" }),
      ...projects.flatMap((p, i) => Array.from({ length: i === 7 ? 3 : 1 }, () => note({ project_id: p.id }))),
      note({ lens: " sales " }),
      note({ lens: "sales" }),
      note({ lens: "hr" }),
      note(),
      note({ trashed: true, pinned: true }),
    ];
    const shelves = computeShelves({ notes, projects, modes: [mode("sales", "Sales")] });
    expect(shelves.map((s) => `${s.id}=${s.count}`)).toEqual([
      "pinned=1",
      "project:p7=3",
      "project:p0=2",
      "project:p1=1",
      "project:p2=1",
      "project:p3=1",
      "project:p4=1",
      "lens:sales=2",
      "unfiled=4",
    ]);
    expect(shelves.find((s) => s.kind === "lens")?.label).toBe("Sales");
  });

  it.each([
    [8, 6, 2],
    [7, 7, 0],
    [3, 3, 0],
  ])("%i shelves give %i tiles and %i behind More", (n, visible, overflow) => {
    const split = splitShelfTiles(Array.from({ length: n }, (_, i) => i));
    expect([split.visible.length, split.overflow.length]).toEqual([visible, overflow]);
  });

  it("puts unfiled holdings on the unfiled shelf and placed ones on their project", () => {
    const projects = [project("p1", "North")];
    const holdings = placeHoldings([holding({ name: "Site Photos North.jpg" }), holding({ name: "a.txt" }), holding({ name: "b.txt" })], projects);
    const shelves = computeShelves({ notes: [], projects, modes: [], holdings });
    expect(shelves.map((s) => `${s.id}=${s.count}`)).toEqual(["project:p1=1", "unfiled=2"]);
  });

  it("lists a trashed note of a shelf only in trash mode, and every trashed note under Pinned", () => {
    const live = note({ project_id: "p1" });
    const gone = note({ project_id: "p1", trashed: true });
    const other = note({ trashed: true });
    const shelf = { kind: "project" as const, ref: "p1" };
    expect(shelfNotes(shelf, [live, gone, other], false)).toEqual([live]);
    expect(shelfNotes(shelf, [live, gone, other], true)).toEqual([gone]);
    expect(shelfNotes({ kind: "pinned", ref: "" }, [live, gone, other], true)).toEqual([gone, other]);
  });
});

describe("holdings", () => {
  it.each<[string, string[], string]>([
    ["Site Photos North.jpg", [], "p1"],
    ["north-roof/plan.pdf", [], "p1"],
    ["Ops review.pdf", [], ""],
    ["Harbour deck.png", ["Harbour"], "p3"],
    ["Southern.png", [], ""],
  ])("%s is placed in %s", (name, aliases, expected) => {
    const projects = [project("p1", "North"), project("p2", "Ops"), project("p3", "Dock", aliases), project("", "Southern")];
    expect(placeHoldings([holding({ name })], projects)[0].projectId).toBe(expected);
  });

  it("searches the holding's path too", () => {
    expect(placeHoldings([holding({ name: "a.txt", path: "/home/me/North Site/a.txt" })], [project("p1", "north site")])[0].projectId).toBe("p1");
  });

  it.each<[Partial<Holding> & Pick<Holding, "name">, string | null]>([
    [{ name: "plan.PDF" }, "pdf"],
    [{ name: "clip.mov" }, "video"],
    [{ name: "dir.v2/voice.M4A" }, "audio"],
    [{ name: "scan", meta: "image/heic" }, "images"],
    [{ name: "scan.pdf", meta: "video/mp4" }, "video"],
    [{ name: "notes.txt" }, null],
    [{ name: "photos.png", kind: "folder" }, null],
    [{ name: "site.mp4", kind: "repo" }, null],
  ])("%o is %s", (over, kind) => {
    expect(holdingFileKind(holding(over))).toBe(kind);
  });

  it("builds albums in a fixed order with three previews", () => {
    const holdings = [
      holding({ name: "b.mp3" }),
      holding({ name: "a.heic" }),
      holding({ name: "plan.pdf" }),
      holding({ name: "x.png", openUrl: "/home/me/x.png" }),
      holding({ name: "y.jpg", kind: "drive", id: "abc" }),
      holding({ name: "z.gif" }),
      holding({ name: "repo", kind: "repo" }),
    ];
    const albums = computeAlbums(holdings, (p) => `asset://${p}`);
    expect(albums.map((a) => `${a.id}=${a.count}`)).toEqual(["album:images=4", "album:pdf=1", "album:audio=1"]);
    const previews = albums[0].previews;
    expect(previews.map((p) => [p.glyph, p.thumb])).toEqual([
      ["HEIC", undefined],
      ["", "asset:///home/me/x.png"],
      ["", "https://drive.google.com/thumbnail?id=abc&sz=w200"],
    ]);
    expect(albums[1].previews[0].glyph).toBe("PDF");
    expect(albums[2].previews[0].glyph).toBe("♪");
  });
});

describe("shelf notes", () => {
  const projects = [project("p1", "Beta"), project("p2", "Alpha")];

  it("orders pinned first, then by project name with no project last, then newest", () => {
    const a = note({ id: "a", project_id: "p1", created_at: "2026-03-01T00:00:00+00:00" });
    const b = note({ id: "b", project_id: "p2", created_at: "2026-03-02T00:00:00+00:00" });
    const c = note({ id: "c", created_at: "2026-03-05T00:00:00+00:00" });
    const d = note({ id: "d", project_id: "p1", created_at: "2026-03-04T00:00:00+00:00", pinned: true });
    const e = note({ id: "e", project_id: "gone", created_at: "2026-03-06T00:00:00+00:00" });
    expect(sortShelfNotes([a, b, c, d, e], projects, true).map((n) => n.id)).toEqual(["d", "b", "a", "e", "c"]);
    expect(sortShelfNotes([a, b, c, d, e], projects, false).map((n) => n.id)).toEqual(["b", "d", "a", "e", "c"]);
  });

  it.each<[string, Partial<NoteListItem>[], string]>([
    ["all Roofing", [{ category: "Roofing" }, { category: "roofing" }], "Roofing"],
    ["a project beats the category", [{ project_id: "p1", category: "x" }, { project_id: "p1" }], "Beta"],
    ["a lens label", [{ lens: "sales" }, { lens: "sales", category: "Sale" }], "Sales"],
    ["one differs", [{ category: "Roofing" }, { category: "Gutters" }], ""],
    ["one note", [{ category: "Roofing" }], ""],
    ["none at all", [{}, {}], ""],
  ])("shared stamp: %s", (_name, overs, stamp) => {
    expect(sharedStamp(overs.map((o) => note(o)), projects, [mode("sales", "Sales")])).toBe(stamp);
  });

  it("marks notes younger than 48 hours as recent", () => {
    const now = Date.parse("2026-03-10T12:00:00Z");
    expect(isRecent({ created_at: "2026-03-08T12:00:01+00:00" }, now)).toBe(true);
    expect(isRecent({ created_at: "2026-03-08T12:00:00+00:00" }, now)).toBe(false);
    expect(isRecent({ created_at: "soon" }, now)).toBe(false);
  });

  it("colours and marks tiles", () => {
    expect(shelfAccent({ kind: "pinned", ref: "", label: "Pinned" }, [], "#548E8B")).toBe("#548E8B");
    expect(shelfAccent({ kind: "project", ref: "p9", label: "Dock" }, [{ ...project("p9", "Dock"), color: "#112233" }], "#000000")).toBe("#112233");
    expect([shelfMark("roofs"), shelfMark(""), shelfMark(" élan")]).toEqual(["R", "·", "É"]);
  });
});

describe("shelf counts at scale", () => {
  it("counts every shelf as listing it would", () => {
    const words = ["Roof", "roofs", "city", "Cities", "box", "boxes", "Owner's", "owners", "from AI", "deck"];
    const projects = [project("p1", "North"), project("p2", "South")];
    const notes = Array.from({ length: 60 }, (_, i) =>
      note({
        tags: [words[i % words.length], words[(i * 3) % words.length]],
        category: words[(i * 7) % words.length],
        project_id: i % 3 === 0 ? null : i % 3 === 1 ? "p1" : "p2",
        lens: i % 4 === 0 ? "sales" : null,
        pinned: i % 9 === 0,
        trashed: i % 11 === 0,
      }),
    );
    const holdings = placeHoldings([holding({ name: "North deck.png" }), holding({ name: "a.txt" }), holding({ name: "b.txt" })], projects);
    const shelves = computeShelves({ notes, projects, modes: [mode("sales", "Sales")], holdings });
    expect(shelves.filter((s) => s.kind === "cluster").length).toBeGreaterThan(2);
    for (const s of shelves) expect([s.id, s.count]).toEqual([s.id, shelfCount(s, notes, holdings)]);
  });
});
