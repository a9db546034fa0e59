import { describe, expect, it } from "vitest";
import {
  accountFileHoldings,
  brainHoldings,
  driveHoldings,
  githubHoldings,
  historyOf,
  lastPart,
  localFileHoldings,
  matchHoldings,
  remember,
  sourcesLine,
  type MemoryEntry,
} from "../search/searchRules";

describe("holdings", () => {
  it("a path's last part reads back slashes as slashes and drops empty parts", () => {
    const cases: Array<[string, string]> = [
      ["C:\\Users\\dana\\Roof.pdf", "Roof.pdf"],
      ["/home/dana/notes/", "notes"],
      ["plain", "plain"],
      ["///", "///"],
      ["", ""],
    ];
    for (const [path, last] of cases) expect(lastPart(path), path).toBe(last);
  });

  it("come from each source in its own form", () => {
    expect(
      brainHoldings([
        { id: "repo::a", name: "Site", kind: "repo", source: "/src/site", status: "ready", node_count: 1 },
        { id: "repo::b", name: "No source", kind: "repo", source: " ", status: "ready", node_count: 1 },
        { id: "notes", name: "Notes", kind: "notes", source: "/x", status: "ready", node_count: 1 },
      ]),
    ).toEqual([{ id: "folder:repo::a", title: "Site", sub: "/src/site", go: { kind: "open", target: "/src/site" } }]);
    expect(localFileHoldings({ files: [{ path: "/d/Quote.pdf" }, { path: "" }] })).toEqual([
      { id: "local:/d/Quote.pdf", title: "Quote.pdf", sub: "/d/Quote.pdf", go: { kind: "open", target: "/d/Quote.pdf" } },
    ]);
    expect(accountFileHoldings([{ machine_name: "Laptop", path: "D:\\a\\b.txt" }, { machine_name: "", path: "/c.txt" }]).map((h) => [h.id, h.title, h.sub])).toEqual([
      ["file:Laptop:D:\\a\\b.txt", "b.txt", "Laptop · D:\\a\\b.txt"],
      ["file::/c.txt", "c.txt", "/c.txt"],
    ]);
    expect(driveHoldings([{ id: "d1", name: "Budget" }]).map((h) => [h.id, h.title, h.sub])).toEqual([["drive:d1", "Budget", "Drive"]]);
  });

  it("GitHub offers only the picked repositories when there is a pick, else all", () => {
    const repos = [{ full_name: "a/one" }, { full_name: "a/two" }, { full_name: "a/three" }];
    expect(githubHoldings({ repos, picks: ["a/one", "a/three"] }).map((h) => h.id)).toEqual(["gh:a/one", "gh:a/three"]);
    expect(githubHoldings({ repos, picks: [] }).map((h) => h.title)).toEqual(["a/one", "a/two", "a/three"]);
    expect(githubHoldings({ repos })[1].go).toEqual({ kind: "open", target: "https://github.com/a/two" });
  });

  it("match on title and sub together, lower-cased, first eight in source order", () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ id: `h${i}`, title: `Roof ${i}`, sub: i % 2 ? "Drive" : "GitHub", go: { kind: "library" as const } }));
    expect(matchHoldings(many, "roof").map((h) => h.id)).toEqual(["h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"]);
    expect(matchHoldings(many, "3 drive").map((h) => h.id)).toEqual(["h3"]);
    expect(matchHoldings(many, "gutter")).toEqual([]);
  });
});

describe("conversation", () => {
  it("keeps twelve entries and sends eight", () => {
    let memory: MemoryEntry[] = [];
    for (let i = 1; i <= 7; i++) memory = remember(memory, `q${i}`, `a${i}`);
    expect(memory).toHaveLength(12);
    expect(memory[0]).toEqual({ role: "user", text: "q2" });
    expect(historyOf(memory)).toHaveLength(8);
    expect(historyOf(memory)[0]).toEqual({ role: "user", text: "q4" });
  });

  it("names its sources", () => {
    expect(sourcesLine([{ title: "A" }, { title: "B" }])).toBe("Sources: A · B");
    expect(sourcesLine([])).toBe("");
  });
});
