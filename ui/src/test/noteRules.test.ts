import { describe, expect, it } from "vitest";
import type { OrganizerMode, ProjectRow } from "../core/types";
import {
  actionCard,
  noteStamps,
  sectionOrder,
  shownTags,
  statusLine,
  suggestions,
  withoutTag,
  withTag,
} from "../views/notes/noteRules";

describe("status line", () => {
  const cases: Array<[string, string, number | null, string | null]> = [
    // status, message, confidence → line
    ["ready", "Organized · mind map 40%", 40, "mind map 40%"],
    ["ready", "Organized · mind map 40%", 90, null],
    ["ready", "Updated from chat", 40, "Updated from chat"],
    ["ready", "", 84.6, null],
    ["ready", "", 84.4, "mind map 84%"],
    ["ready", "  RESTORED ", 30, "mind map 30%"],
    ["ready", "Mind Map   55 %", 55, "mind map 55%"],
    ["ready", "", 0.4, null],
    ["ready", "", null, null],
    ["summarizing", "", 0, null],
    ["summarizing", "Summarizing", 20, "mind map 20%"],
    ["summarizing", "Waiting for the model", 20, "Waiting for the model"],
    ["summarizing", "organized 3 topics", 20, "mind map 20%"],
    ["error", "The model gave no answer", 40, "The model gave no answer"],
    ["error", "Ready", 40, null],
    ["error", "", 40, null],
  ];
  for (const [status, status_message, mind_map_confidence, line] of cases) {
    it(`${status} "${status_message}" at ${mind_map_confidence} → ${line}`, () => {
      expect(statusLine({ status, status_message, mind_map_confidence })).toBe(line);
    });
  }
});

describe("stamps and tags", () => {
  const projects: ProjectRow[] = [{ id: "p1", name: "Roofing", aliases: [], color: "", noteCount: 1 }];
  const modes: OrganizerMode[] = [{ id: "lens-meet", label: "Meetings", description: "", enabled: true }];
  const note = (over: Record<string, unknown>) => ({ project_id: null, lens: null, category: "", tags: [] as string[], ...over });

  it("tags Roofing and roofings under project Roofing show only the project stamp", () => {
    const n = note({ project_id: "p1", tags: ["Roofing", "roofings"] });
    const stamps = noteStamps(n, projects, modes);
    expect(stamps.map((s) => s.text)).toEqual(["Roofing"]);
    expect(stamps[0].project?.id).toBe("p1");
    expect(shownTags(n.tags, stamps)).toEqual([]);
  });

  const cases: Array<[string, Record<string, unknown>, string[], string[]]> = [
    ["lens label, category and tags without repeats", { lens: "lens-meet", category: "work", tags: ["Idea", "ideas", "work", "from AI"] }, ["Meetings", "work"], ["Idea"]],
    ["an unknown lens shows as written; a hidden category is dropped", { lens: "odd", category: " From ai ", tags: ["city", "cities", "box", "boxes"] }, ["odd"], ["city", "box"]],
    ["a stamp like an earlier one is shown once", { project_id: "p1", category: "roofing's", tags: ["Mary's", "marys", " "] }, ["Roofing"], ["Mary's"]],
    ["an unknown project gives no stamp", { project_id: "gone", category: "", tags: ["a"] }, [], ["a"]],
  ];
  for (const [name, over, stamps, tags] of cases) {
    it(name, () => {
      const n = note(over);
      const s = noteStamps(n, projects, modes);
      expect(s.map((x) => x.text)).toEqual(stamps);
      expect(shownTags(n.tags, s)).toEqual(tags);
    });
  }

  it("removing a tag removes every tag like it; adding one like a present tag changes nothing", () => {
    expect(withoutTag(["Roofing", "roofings", "idea"], "roofing")).toEqual(["idea"]);
    expect(withTag(["Follow-ups"], " FOLLOW-UP ")).toBeNull();
    expect(withTag(["idea"], "  Bug ")).toEqual(["idea", "bug"]);
    expect(withTag(["idea"], "   ")).toBeNull();
  });

  it("suggests the fixed tags not like an applied tag or a stamp", () => {
    expect(suggestions(["Ideas", "bugs"], [{ text: "Decision" }])).toEqual(["important", "follow-up", "reference"]);
  });
});

describe("sections and tasks", () => {
  it("put the focus tab first, then the others in their fixed order", () => {
    expect(sectionOrder("chat")).toEqual(["chat", "summary", "transcript", "actions", "mindmap"]);
    expect(sectionOrder("mindmap")).toEqual(["mindmap", "summary", "transcript", "actions", "chat"]);
    expect(sectionOrder(undefined)).toEqual(["summary", "transcript", "actions", "mindmap", "chat"]);
    expect(sectionOrder("nonsense")[0]).toBe("summary");
  });

  it("give the task modal the note's card for an action", () => {
    const n = { id: "n1", title: "Roof", project_id: null };
    expect(actionCard(n, { text: "Call", done: true })).toEqual({
      kind: "",
      noteId: "n1",
      noteTitle: "Roof",
      projectId: "",
      text: "Call",
      done: true,
      status: "done",
      owner: "",
    });
    expect(actionCard({ ...n, project_id: "p" }, { text: "Call", done: false, status: "doing" })).toMatchObject({ projectId: "p", status: "doing" });
    expect(actionCard(n, { text: "Call", done: false }).status).toBe("todo");
  });
});
