import { describe, expect, it } from "vitest";
import type { OrganizerMode, ProjectRow } from "../../core/types";
import { folderHoldings, isDriveRoot, localFileHoldings } from "./holdings";
import { lensesInUse, modesToast, rowMarks, type MarkContext } from "./libraryRules";
import { projectRow } from "../../test/records";

const projects: ProjectRow[] = [projectRow("p1", "North")];
const modes: OrganizerMode[] = [
  { id: "sales", label: "Sales", description: "", enabled: true },
  { id: "hr", label: "People", description: "", enabled: false },
];
const ctx = (over: Partial<MarkContext> = {}): MarkContext => ({ contextStamp: "", hiddenProject: "", projects, modes, ...over });
const n = (over: Partial<{ project_id: string | null; lens: string | null; category: string; tags: string[] }>) => ({
  project_id: null,
  lens: null,
  category: "",
  tags: [] as string[],
  ...over,
});

describe("row marks", () => {
  it.each<[string, ReturnType<typeof n>, Partial<MarkContext>, { stamp: string; projectDot: boolean; tags: string[] }]>([
    ["a shared Roofing stamp hides the category and its tags", n({ category: "Roofing", tags: ["roofing", "Gutter"] }), { contextStamp: "Roofing" }, { stamp: "", projectDot: false, tags: ["Gutter"] }],
    ["the project name with its dot", n({ project_id: "p1", tags: ["north", "Budget", "budgets"] }), {}, { stamp: "North", projectDot: true, tags: ["Budget"] }],
    ["an open project shelf shows the lens instead", n({ project_id: "p1", lens: "sales", tags: ["North"] }), { hiddenProject: "North", contextStamp: "North" }, { stamp: "Sales", projectDot: false, tags: [] }],
    ["the chosen lens hides itself", n({ lens: "sales", category: "x" }), { contextStamp: "Sales" }, { stamp: "", projectDot: false, tags: [] }],
    ["a hidden category and hidden tags", n({ category: "From AI", tags: ["from ai", "Roof"] }), {}, { stamp: "", projectDot: false, tags: ["Roof"] }],
    ["an unknown lens shows its id", n({ lens: "legal" }), {}, { stamp: "legal", projectDot: false, tags: [] }],
  ])("%s", (_name, note, over, expected) => {
    expect(rowMarks(note, ctx(over))).toEqual(expected);
  });

  it("says which lenses are on", () => {
    expect(modesToast(modes)).toBe("Organizer modes: Sales");
    expect(modesToast(modes.map((m) => ({ ...m, enabled: true })))).toBe("Organizer modes: Sales + People");
    expect(modesToast(modes.map((m) => ({ ...m, enabled: false })))).toBe("Organizer modes: none (general organizing)");
  });

  it("lists the lenses in use once, leaving trashed notes out", () => {
    expect(lensesInUse([{ lens: "sales", trashed: false }, { lens: " sales ", trashed: false }, { lens: "hr", trashed: true }, { lens: null, trashed: false }])).toEqual(["sales"]);
  });
});

describe("holdings of this computer", () => {
  it("makes folder holdings of repository brains with a source", () => {
    const brains = [
      { id: "b1", name: "Site", kind: "repo", source: "/home/me/site", status: "ready", node_count: 1 },
      { id: "b2", name: "Notes", kind: "notes", source: "", status: "ready", node_count: 1 },
      { id: "b3", name: "Empty", kind: "repo", source: " ", status: "ready", node_count: 1 },
    ];
    expect(folderHoldings(brains)).toEqual([
      { key: "folder:b1", name: "Site", mark: "", meta: "/home/me/site", kind: "folder", id: "b1", path: "Site /home/me/site", openUrl: "/home/me/site" },
    ]);
  });

  it("reads the local file catalog and refuses what it cannot read", () => {
    const catalog = localFileHoldings({
      machine_id: "m1",
      machine_name: "",
      files: [{ path: "/home/me/North/plan.pdf", kind: "pdf", brain: "North site" }, { path: "" }, null, { kind: "x" }],
    });
    expect(catalog.machineName).toBe("This computer");
    expect(catalog.holdings).toEqual([
      { key: "file:m1:/home/me/North/plan.pdf", name: "plan.pdf", mark: "", meta: "/home/me/North/plan.pdf", kind: "file", id: "/home/me/North/plan.pdf", path: "/home/me/North/plan.pdf North site", openUrl: "/home/me/North/plan.pdf" },
    ]);
    expect(localFileHoldings("nonsense").holdings).toEqual([]);
  });

  it.each([
    ["root", "Anything", true],
    ["x", "Shared with me", true],
    ["x", "My Drive ", true],
    ["x", "Drive notes", false],
  ])("Drive entry %s %s is a root: %s", (id, name, root) => {
    expect(isDriveRoot({ id, name })).toBe(root);
  });
});
