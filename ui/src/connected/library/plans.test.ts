import { describe, expect, it } from "vitest";
import { buildOrganizePlans, extensionOf, fileType, parseChoice, type LibraryEntry } from "./plans";

const root = (store: string, rootId: string, rootName = rootId): LibraryEntry => ({
  store,
  rootId,
  rootName,
  path: rootName,
  name: rootName,
  kind: "dir",
});
const file = (store: string, rootId: string, path: string, name = path.split("/").pop() ?? path): LibraryEntry => ({
  store,
  rootId,
  rootName: rootId,
  path,
  name,
  kind: "file",
});
const files = (store: string, rootId: string, names: string[]) => names.map((n) => file(store, rootId, n));
const numbered = (n: number, ext = "ts") => Array.from({ length: n }, (_, i) => `f${i}.${ext}`);

describe("organize plans", () => {
  const cases: Array<{ name: string; entries: LibraryEntry[]; kinds: string[]; check?: (plans: ReturnType<typeof buildOrganizePlans>) => void }> = [
    {
      name: "Drive: two PDFs form a group, the single picture does not",
      entries: [root("drive", "d1", "Work"), ...files("drive", "d1", ["a.pdf", "b.pdf", "c.png"])],
      kinds: ["alignment", "drive-by-type"],
      check: (plans) => {
        expect(plans[0]).toMatchObject({ id: "alignment:drive:d1", name: "Add alignment.md to Work", steps: [{ op: "write", path: "alignment.md", seed: "alignment" }] });
        expect(plans[1]).toMatchObject({ id: "drive-by-type:d1", name: "Group loose Drive files by type in Work" });
        expect(plans[1].steps).toEqual([
          { op: "mkdir", path: "PDFs" },
          { op: "move", from: "a.pdf", to: "PDFs/a.pdf" },
          { op: "move", from: "b.pdf", to: "PDFs/b.pdf" },
        ]);
      },
    },
    {
      name: "Drive: groups in type-name order; fewer than 3 loose files give no grouping",
      entries: [...files("drive", "d2", ["x.mp3", "y.wav", "p.jpg", "q.PNG"]), ...files("drive", "d3", ["a.pdf", "b.pdf"])],
      kinds: ["alignment", "drive-by-type", "alignment"],
      check: (plans) => expect(plans[1].steps.filter((s) => s.op === "mkdir").map((s) => (s as { path: string }).path)).toEqual(["Audio", "Images"]),
    },
    {
      name: "GitHub with .fenlow/alignment.md has no alignment plan",
      entries: [root("github", "ada/engine"), file("github", "ada/engine", ".fenlow/alignment.md", "alignment.md")],
      kinds: [],
    },
    {
      name: "GitHub README.md and 8 files: no repo-root plan",
      entries: [root("github", "ada/engine"), ...files("github", "ada/engine", [".fenlow/alignment.md", "README.md", ...numbered(8)])],
      kinds: [],
    },
    {
      name: "GitHub README.md and 9 files: one repo-root plan",
      entries: [root("github", "ada/engine"), ...files("github", "ada/engine", [".fenlow/alignment.md", "README.md", ...numbered(9)])],
      kinds: ["repo-root"],
      check: (plans) => expect(plans[0]).toMatchObject({ id: "repo-root:ada/engine", steps: [{ op: "mkdir", path: "docs" }] }),
    },
    {
      name: "GitHub: files in folders, dot files and never-loose names do not count",
      entries: [...files("github", "r", ["alignment.md", "src/a.ts", "src/b.ts", ".env", "LICENSE", "package.json", "Cargo.toml", ...numbered(7)])],
      kinds: [],
    },
    {
      name: "a folder with exactly 6 loose files gets a folder-group plan",
      entries: [root("folder", "b1", "Desk"), ...files("folder", "b1", ["alignment.md", ...numbered(6, "txt")])],
      kinds: ["folder-group"],
      check: (plans) =>
        expect(plans[0].steps).toEqual([{ op: "mkdir", path: "files" }, ...numbered(6, "txt").map((n) => ({ op: "move", from: n, to: `files/${n}` }))]),
    },
    {
      name: "a folder with 5 loose files, and a backslash path, gets none",
      entries: [...files("folder", "b2", ["alignment.md", ...numbered(5)]), file("folder", "b2", "sub\\deep.txt", "deep.txt")],
      kinds: [],
    },
    {
      name: "machine roots are skipped",
      entries: files("machine", "m1", numbered(12)),
      kinds: [],
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      const plans = buildOrganizePlans(c.entries);
      expect(plans.map((p) => p.kind)).toEqual(c.kinds);
      c.check?.(plans);
    });

  it("reads extensions and types by the last dot", () => {
    expect([extensionOf("a.tar.GZ"), extensionOf(".bashrc"), extensionOf("notes."), extensionOf("plain")]).toEqual(["gz", "", "", ""]);
    expect([fileType("x.HEIC"), fileType("y.csv"), fileType("z.7z"), fileType("w.exe")]).toEqual(["Images", "Sheets", "Archives", "Other"]);
  });

  it("reads a stored choice tolerantly", () => {
    expect(parseChoice(null)).toEqual({ organize: null, askDismissed: false, declinedIds: [] });
    expect(parseChoice("{not json")).toEqual({ organize: null, askDismissed: false, declinedIds: [] });
    expect(parseChoice('{"organize":"yes","askDismissed":true,"declinedIds":[" a ","a","",3,"b"]}')).toEqual({
      organize: null,
      askDismissed: true,
      declinedIds: ["a", "b"],
    });
  });
});
