// The projects modal against the window bridge's contract (test/fakeCore).
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { flush, installFakeCore, type FakeCore } from "../../test/fakeCore";
import type { ProjectRow } from "../../core/types";
import { DISARM_MS, parseAliases, ProjectsModal } from "./ProjectsModal";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  cleanup();
  core.reset((cmd) => ({ err: `Command ${cmd} not found` }));
});
afterEach(() => vi.useRealTimers());

const project = (over: Partial<ProjectRow> = {}): ProjectRow => ({
  id: "p1",
  name: "KelpWise",
  aliases: ["the kelp app", "kelpwise"],
  color: "",
  brainId: null,
  noteCount: 1,
  scope: "mine",
  ...over,
});

async function show(projects: ProjectRow[], changed = () => {}) {
  render(<ProjectsModal projects={projects} onClose={() => {}} onChanged={changed} />);
  await act(flush);
  return screen.getByRole("dialog", { name: "Projects" });
}

describe("projects modal", () => {
  it("parses alias text at commas, trimming and dropping blanks", () => {
    expect(parseAliases(" a, ,b ,")).toEqual(["a", "b"]);
    expect(parseAliases("")).toEqual([]);
  });

  it("adds a project with parsed aliases and clears the form", async () => {
    let changed = 0;
    core.answers.set("add_project", (a) => ({ ...project(), id: "p9", name: String(a.name) }));
    const dlg = await show([], () => changed++);
    expect(within(dlg).getByText("No projects yet — add your first one below.")).toBeTruthy();
    const add = within(dlg).getByRole("button", { name: "Add project" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(within(dlg).getByPlaceholderText("KelpWise"), { target: { value: "  Harbor  " } });
    fireEvent.change(within(dlg).getByPlaceholderText("the kelp app, kelpwise"), { target: { value: " a, ,b ," } });
    fireEvent.keyDown(within(dlg).getByPlaceholderText("the kelp app, kelpwise"), { key: "Enter" });
    await act(flush);
    expect(core.callsOf("add_project")).toEqual([{ name: "Harbor", aliases: ["a", "b"], scope: "mine" }]);
    expect(changed).toBe(1);
    expect((within(dlg).getByPlaceholderText("KelpWise") as HTMLInputElement).value).toBe("");
  });

  it("shows the fixed text when adding fails", async () => {
    core.answers.set("add_project", () => {
      throw "no such table: projects";
    });
    const dlg = await show([]);
    fireEvent.change(within(dlg).getByPlaceholderText("KelpWise"), { target: { value: "Harbor" } });
    fireEvent.click(within(dlg).getByRole("button", { name: "Add project" }));
    await act(flush);
    expect(within(dlg).getByRole("alert").textContent).toBe(
      "Couldn't save that — the projects feature may still be setting up. Try again in a moment.",
    );
  });

  it("offers Save changes only for a real change, and saves name, aliases and brain", async () => {
    core.answers.set("list_brains", () => [{ id: "notes", name: "My Notes", kind: "notes", source: "", status: "ready", node_count: 3 }]);
    core.answers.set("update_project", () => project());
    const dlg = await show([project()]);
    const aliases = within(dlg).getByPlaceholderText("the kelp app, kelpwise…");
    fireEvent.change(aliases, { target: { value: "the kelp app,kelpwise " } });
    expect(within(dlg).queryByRole("button", { name: "Save changes" })).toBeNull();
    fireEvent.change(aliases, { target: { value: " a, ,b ," } });
    fireEvent.change(within(dlg).getByRole("combobox"), { target: { value: "notes" } });
    fireEvent.click(within(dlg).getByRole("button", { name: "Save changes" }));
    await act(flush);
    expect(core.callsOf("update_project")).toEqual([{ id: "p1", name: "KelpWise", aliases: ["a", "b"], brainId: "notes" }]);

    fireEvent.change(within(dlg).getByLabelText("Project name"), { target: { value: "   " } });
    fireEvent.click(within(dlg).getByRole("button", { name: "Save changes" }));
    await act(flush);
    expect(within(dlg).getByRole("alert").textContent).toBe("The project needs a name.");
    expect(core.callsOf("update_project")).toHaveLength(1);
  });

  it("keeps a saved row busy until the reloaded list carries the save, never offering Save changes again", async () => {
    core.answers.set("update_project", () => project({ aliases: ["a"] }));
    let reloaded: () => void = () => {};
    const reload = () => new Promise<void>((r) => (reloaded = r));
    const { rerender } = render(<ProjectsModal projects={[project()]} onClose={() => {}} onChanged={reload} />);
    await act(flush);
    fireEvent.change(screen.getByPlaceholderText("the kelp app, kelpwise…"), { target: { value: "a" } });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await act(flush);
    expect(core.callsOf("update_project")).toHaveLength(1);
    // Saved in the core, the list not read yet: the row still says it is saving.
    expect(screen.queryByRole("button", { name: "Save changes" })).toBeNull();
    expect(screen.getByRole("button", { name: "Saving…" })).toBeTruthy();
    rerender(<ProjectsModal projects={[project({ aliases: ["a"] })]} onClose={() => {}} onChanged={reload} />);
    await act(async () => {
      reloaded();
      await flush();
    });
    expect(screen.queryByRole("button", { name: /Save changes|Saving…/ })).toBeNull();
  });

  it("a failed reload after a save shows no error", async () => {
    core.answers.set("update_project", () => project({ aliases: ["a"] }));
    await show([project()], () => Promise.reject("database is locked"));
    fireEvent.change(screen.getByPlaceholderText("the kelp app, kelpwise…"), { target: { value: "a" } });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await act(flush);
    expect(core.callsOf("update_project")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("with list_brains failing, Linked brain offers None and My Notes", async () => {
    const dlg = await show([project({ noteCount: 2 })]);
    const options = within(dlg).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["None", "My Notes"]);
    expect(within(dlg).getByText("2 notes")).toBeTruthy();
  });

  it("asks twice before deleting; one press disarms after 3 s", async () => {
    vi.useFakeTimers();
    core.answers.set("remove_project", () => null);
    render(<ProjectsModal projects={[project()]} onClose={() => {}} onChanged={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const del = () => screen.getByTitle("Delete this project (notes stay, they just lose the label)");
    fireEvent.click(del());
    expect(del().textContent).toBe("sure?");
    expect(del().className).toContain("arm");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DISARM_MS);
    });
    expect(del().textContent).toBe("×");
    fireEvent.click(del());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_000);
    });
    fireEvent.click(del());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(core.callsOf("remove_project")).toEqual([{ id: "p1" }]);
  });
});
