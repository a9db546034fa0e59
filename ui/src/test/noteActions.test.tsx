import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeCore, type FakeCore } from "./fakeCore";
import { deleteNote, pinNote, registerNoteBackup, trashNote, useProjectFilter, PROJECT_FILTER_KEY } from "../shell/noteActions";
import { currentRoute, navigate, resetRoutes } from "../shell/routes";
import { clearToast, readToasts } from "../core/toasts";
import { resetStore, setStore } from "../core/store";

let core: FakeCore;
const pushed: string[] = [];
const removed: string[] = [];
beforeAll(() => {
  core = installFakeCore();
  registerNoteBackup({ pushNote: (id) => void pushed.push(id), deleteRemoteNote: (id) => void removed.push(id) });
});
beforeEach(() => {
  core.calls.length = 0;
  core.fallback = () => ({ ok: [] });
  pushed.length = 0;
  removed.length = 0;
  resetRoutes();
  resetStore();
  for (const t of readToasts()) clearToast(t.subsystem);
});

describe("note actions", () => {
  it("pin reloads the notes", async () => {
    await pinNote("n1", true);
    expect(core.calls.map((c) => c.cmd)).toEqual(["set_note_pinned", "list_notes"]);
    expect(core.callsOf("set_note_pinned")).toEqual([{ id: "n1", pinned: true }]);
  });

  it("trashing the note in view tells, backs up, reloads and goes back", async () => {
    navigate({ view: "library" });
    navigate({ view: "note", id: "n1" });
    await trashNote("n1", true);
    expect(readToasts().map((t) => [t.subsystem, t.text])).toEqual([["notes", "Note moved to trash"]]);
    expect(pushed).toEqual(["n1"]);
    expect(currentRoute().view).toBe("library");
    await trashNote("n2", false);
    expect(readToasts().map((t) => t.text)).toEqual(["Note restored"]);
    expect(currentRoute().view).toBe("library");
  });

  it("delete for ever removes the backup copy first and lets a failure through", async () => {
    navigate({ view: "note", id: "n1" });
    await deleteNote("n1");
    expect(removed).toEqual(["n1"]);
    expect(readToasts().map((t) => t.text)).toEqual(["Note deleted forever"]);
    expect(currentRoute().view).toBe("home");
    core.answers.set("delete_note_forever", () => {
      throw "Note not found.";
    });
    await expect(deleteNote("gone")).rejects.toBe("Note not found.");
  });
});

describe("project filter", () => {
  it("is kept in local storage and falls back to all when its project is gone", () => {
    localStorage.removeItem(PROJECT_FILTER_KEY);
    const { result } = renderHook(() => useProjectFilter());
    expect(result.current[0]).toBe("all");
    act(() => result.current[1]("p1"));
    expect(localStorage.getItem(PROJECT_FILTER_KEY)).toBe("p1");
    act(() => setStore({ projects: [{ id: "p1", name: "Roof", aliases: [], color: "", noteCount: 0 }] }));
    expect(result.current[0]).toBe("p1");
    act(() => setStore({ projects: [{ id: "p2", name: "Deck", aliases: [], color: "", noteCount: 0 }] }));
    expect(result.current[0]).toBe("all");
    act(() => result.current[1]("none"));
    expect(result.current[0]).toBe("none");
  });
});
