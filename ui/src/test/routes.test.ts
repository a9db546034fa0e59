import { beforeEach, describe, expect, it } from "vitest";
import { canGoForward, currentRoute, goBack, goForward, navigate, resetRoutes } from "../shell/routes";
import { flexRowContentWidth, matchShortcut, minimumSize, minSizeApplier, modifierLabel, type Shortcut } from "../shell/shortcuts";

beforeEach(() => resetRoutes());

describe("route history", () => {
  it("A → B → C, back twice, go to D, back → A; forward is empty", () => {
    navigate({ view: "library" });
    navigate({ view: "tasks" });
    navigate({ view: "dictation" });
    goBack();
    goBack();
    expect(currentRoute().view).toBe("library");
    navigate({ view: "signals" });
    expect(canGoForward()).toBe(false);
    goForward();
    expect(currentRoute().view).toBe("signals");
    goBack();
    expect(currentRoute().view).toBe("library");
  });

  it("tab changes make no entries", () => {
    navigate({ view: "note", id: "n1" });
    navigate({ view: "note", id: "n1", tab: "transcript" });
    navigate({ view: "note", id: "n1", tab: "summary" });
    goBack();
    expect(currentRoute()).toEqual({ view: "home" });
  });

  it("the same view with another id is a new entry; back at the start stays", () => {
    navigate({ view: "note", id: "a" });
    navigate({ view: "note", id: "b" });
    goBack();
    expect(currentRoute()).toEqual({ view: "note", id: "a" });
    goBack();
    goBack();
    expect(currentRoute()).toEqual({ view: "home" });
  });
});

describe("shortcuts", () => {
  const hits: string[] = [];
  const entries: Shortcut[] = [
    { key: "k", mod: true, whileTyping: true, run: () => hits.push("ask") },
    { key: "3", mod: true, run: () => hits.push("graph") },
    { key: "arrowleft", alt: true, whileTyping: true, run: () => hits.push("back") },
    { key: "backspace", run: () => hits.push("bs") },
  ];
  const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}, typing = false) =>
    matchShortcut(entries, { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }, typing)?.run();

  it("match by key, modifier, Alt and typing", () => {
    hits.length = 0;
    press("K", { ctrlKey: true }, true);
    press("k", { metaKey: true });
    press("k");
    press("3", { ctrlKey: true }, true);
    press("3", { ctrlKey: true, altKey: true });
    press("ArrowLeft", { altKey: true }, true);
    press("Backspace", {}, true);
    press("Backspace");
    press("Backspace", { ctrlKey: true });
    expect(hits).toEqual(["ask", "ask", "back", "bs"]);
  });

  it("names the modifier by platform", () => {
    expect(modifierLabel("MacIntel")).toBe("⌘");
    expect(modifierLabel("iPad")).toBe("⌘");
    expect(modifierLabel("Linux x86_64")).toBe("Ctrl");
  });
});

describe("minimum window size", () => {
  it("follows the title bar, and in the narrow layout the nav row", () => {
    expect(minimumSize({ windowWidth: 1180, titleScrollWidth: 300, titleHeight: 50, nav: { scrollWidth: 700, height: 60 } })).toEqual({ width: 390, height: 844 });
    expect(minimumSize({ windowWidth: 1180, titleScrollWidth: 512.2, titleHeight: 50, nav: null })).toEqual({ width: 513, height: 844 });
    expect(minimumSize({ windowWidth: 800, titleScrollWidth: 300, titleHeight: 50, nav: { scrollWidth: 700, height: 60 } })).toEqual({ width: 700, height: 844 });
    expect(minimumSize({ windowWidth: 860, titleScrollWidth: 300, titleHeight: 400, nav: { scrollWidth: 200, height: 300.5 } })).toEqual({ width: 390, height: 861 });
  });

  it("measures a row by what its content needs, not by its own width", () => {
    const row = document.createElement("div");
    row.style.cssText = "display: flex; column-gap: 8px; padding-left: 10px; padding-right: 12px; width: 1180px";
    const fixed = document.createElement("div");
    fixed.style.cssText = "flex-shrink: 0; margin-right: 4px";
    fixed.getBoundingClientRect = () => ({ width: 100 }) as DOMRect;
    const grows = document.createElement("div");
    grows.style.cssText = "flex-shrink: 1; min-width: 40px";
    grows.getBoundingClientRect = () => ({ width: 900 }) as DOMRect;
    const hidden = document.createElement("div");
    hidden.style.cssText = "display: none; flex-shrink: 0";
    hidden.getBoundingClientRect = () => ({ width: 500 }) as DOMRect;
    row.append(fixed, grows, hidden);
    document.body.append(row);
    expect(flexRowContentWidth(row)).toBe(10 + 12 + 8 + 100 + 4 + 40);
    row.remove();
  });

  it("sets the same size only once", () => {
    const applied: Array<[number, number]> = [];
    const apply = minSizeApplier((w, h) => applied.push([w, h]));
    apply({ width: 700, height: 844 });
    apply({ width: 700, height: 844 });
    apply({ width: 390, height: 844 });
    expect(applied).toEqual([
      [700, 844],
      [390, 844],
    ]);
  });
});
