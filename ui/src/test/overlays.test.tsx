import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { CardMenu, ModalFrame, OverlayGate, placeAboveAnchor, placeBesideAnchor, railGeometry, TabStrip } from "../overlays/overlays";
import { stubMatchMedia } from "./matchMedia";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function reducedMotion(on: boolean) {
  stubMatchMedia((q) => on && q.includes("reduce"));
}

describe("placeAboveAnchor", () => {
  const win = { width: 1000, height: 800 };
  it("opens above the anchor, 6 px over it", () => {
    expect(placeAboveAnchor({ left: 100, top: 700 }, { width: 176, height: 140 }, win)).toEqual({ left: 100, bottom: 106 });
  });
  it("keeps the right margin", () => {
    expect(placeAboveAnchor({ left: 950, top: 700 }, { width: 176, height: 140 }, win).left).toBe(1000 - 8 - 176);
  });
  it("pushes a menu anchored near the top down so its top stays 8 px inside", () => {
    const p = placeAboveAnchor({ left: 10, top: 20 }, { width: 176, height: 140 }, win);
    expect(800 - p.bottom - 140).toBe(8);
  });
  it("never goes below 8 px, even in a tiny window", () => {
    expect(placeAboveAnchor({ left: -50, top: 5 }, { width: 500, height: 500 }, { width: 100, height: 100 })).toEqual({ left: 8, bottom: 8 });
  });
  it("keeps the Think pop-over's unmeasured size inside a 390 px window", () => {
    const p = placeAboveAnchor({ left: 230, top: 780 }, { width: 280, height: 320 }, { width: 390, height: 844 });
    expect(p.left).toBe(390 - 8 - 280);
    expect(844 - p.bottom - 320).toBeGreaterThanOrEqual(8);
  });
});

describe("placeBesideAnchor", () => {
  const win = { width: 1000, height: 800 };
  const cases: Array<[string, { top: number; right: number }, { left: number; top: number }]> = [
    ["right of the anchor, level with its top", { top: 100, right: 200 }, { left: 208, top: 100 }],
    ["moved left to keep the right margin", { top: 100, right: 900 }, { left: 1000 - 8 - 280, top: 100 }],
    ["moved up to keep the bottom margin", { top: 700, right: 200 }, { left: 208, top: 800 - 8 - 320 }],
    ["never past the top or left margin", { top: -40, right: -500 }, { left: 8, top: 8 }],
  ];
  it.each(cases)("%s", (_, anchor, expected) => {
    expect(placeBesideAnchor(anchor, { width: 280, height: 320 }, win)).toEqual(expected);
  });
});

describe("railGeometry", () => {
  it("shows no thumb for 1 px of scroll, a 16 px thumb at least for a very long area", () => {
    expect(railGeometry(0, 301, 300, 300).on).toBe(false);
    expect(railGeometry(0, 400, 300, 4).on).toBe(false);
    const long = railGeometry(0, 100000, 300, 300);
    expect(long.thumbHeight).toBe(16);
    const end = railGeometry(99700, 100000, 300, 300);
    expect(end.thumbTop).toBeCloseTo(284);
    expect(railGeometry(50, 600, 300, 300)).toEqual({ on: true, thumbHeight: 150, thumbTop: 25 });
  });
});

describe("CardMenu", () => {
  it("asks Sure? before a destructive item acts, and forgets it when closed", () => {
    const removed = vi.fn();
    const opened = vi.fn();
    render(
      <div onClick={opened}>
        <CardMenu items={[{ label: "Pin", onSelect: () => {} }, { label: "Delete forever", danger: true, onSelect: removed }]} />
      </div>,
    );
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete forever" }));
    expect(removed).not.toHaveBeenCalled();
    expect(screen.getByRole("menuitem", { name: "Sure?" })).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    act(() => void 0);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(screen.getAllByRole("menuitem", { name: "Delete forever" }).length).toBeGreaterThan(0);
    fireEvent.click(screen.getAllByRole("menuitem", { name: "Delete forever" }).at(-1)!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Sure?" }));
    expect(removed).toHaveBeenCalledTimes(1);
    expect(opened).not.toHaveBeenCalled();
  });
});

function Host({ locked = false, withButtons = true }: { locked?: boolean; withButtons?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button">outside</button>
      <OverlayGate open={open}>
        <ModalFrame onClose={() => setOpen(false)} label="Test modal" locked={locked}>
          {withButtons ? (
            <>
              <button type="button">first</button>
              <button type="button">last</button>
            </>
          ) : (
            <p>Plain text</p>
          )}
        </ModalFrame>
      </OverlayGate>
    </>
  );
}

describe("ModalFrame", () => {
  // jsdom lays nothing out; give every element one box so that it counts as shown.
  let boxes: { mockRestore(): void } | null = null;
  beforeAll(() => {
    boxes = vi
      .spyOn(Element.prototype, "getClientRects")
      .mockImplementation(() => [{ x: 0, y: 0, width: 10, height: 10 }] as unknown as DOMRectList);
  });
  afterAll(() => boxes?.mockRestore());

  it("keeps Tab inside and closes on Escape; with motion it leaves over 180 ms", () => {
    reducedMotion(false);
    vi.useFakeTimers();
    render(<Host />);
    const modal = screen.getByRole("dialog", { name: "Test modal" });
    expect(document.activeElement).toBe(modal);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement?.textContent).toBe("last");
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("first");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.querySelector(".overlay-gate.is-leaving")).not.toBeNull();
    act(() => vi.advanceTimersByTime(180));
    expect(document.querySelector(".overlay-gate")).toBeNull();
  });

  it("with reduced motion it is removed at once", () => {
    reducedMotion(true);
    render(<Host />);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.querySelector(".overlay-gate")).toBeNull();
  });

  it("a locked modal ignores Escape and the backdrop", () => {
    reducedMotion(true);
    render(<Host locked />);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".graph-modal-backdrop")!);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("a modal with nothing to focus keeps the focus on itself", () => {
    reducedMotion(true);
    render(<Host withButtons={false} />);
    const modal = screen.getByRole("dialog");
    fireEvent.keyDown(modal, { key: "Tab" });
    expect(document.activeElement).toBe(modal);
    fireEvent.mouseDown(document.querySelector(".graph-modal-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("TabStrip", () => {
  it("marks the active tab and reports presses", () => {
    const change = vi.fn();
    render(<TabStrip tabs={[["summary", "Summary"], ["transcript", "Transcript"]] as const} active="summary" onChange={change} label="Sections" />);
    expect(screen.getByRole("tab", { name: "Summary" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Transcript" }));
    expect(change).toHaveBeenCalledWith("transcript");
  });
});
