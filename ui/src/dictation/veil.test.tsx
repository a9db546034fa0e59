import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { controlKey, controlLabel, DevFeedbackVeil, type DevFeedbackBody } from "./DevFeedbackVeil";

let sent: DevFeedbackBody[];
let send: (b: DevFeedbackBody) => Promise<unknown>;
let clock = 0;

beforeEach(() => {
  cleanup();
  sent = [];
  send = async (b) => void sent.push(b);
  clock = 1000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});
afterEach(() => vi.restoreAllMocks());

function page(developer = true) {
  render(
    <div>
      <button type="button" id="save-btn" data-dev="note.save">
        Save <b>note</b>
      </button>
      <button type="button" id="other">
        Other
      </button>
      <DevFeedbackVeil me={{ developer }} send={(b) => send(b)} />
    </div>,
  );
}

/** Taps the element `n` times, `gap` ms apart. */
function tap(el: Element, n: number, gap: number) {
  for (let i = 0; i < n; i++) {
    if (i > 0) clock += gap;
    fireEvent.pointerUp(el);
  }
}

describe("developer feedback veil", () => {
  it.each([
    ["five taps within 700 ms open the card", 5, 150, true],
    ["four taps do not", 4, 100, false],
    ["five taps over 800 ms do not", 5, 200, false],
  ])("%s", (_n, n, gap, opens) => {
    page();
    tap(screen.getByText("note").closest("button")!, n, gap);
    expect(screen.queryByRole("dialog") !== null).toBe(opens);
    if (opens) expect(screen.getByRole("dialog", { name: "note.save — Save note" })).toBeTruthy();
  });

  it("taps alternating between two controls never open it, and without the mark nothing listens", () => {
    page();
    const a = screen.getByRole("button", { name: /Save/ });
    const b = screen.getByRole("button", { name: "Other" });
    for (let i = 0; i < 6; i++) {
      clock += 50;
      fireEvent.pointerUp(i % 2 ? b : a);
    }
    expect(screen.queryByRole("dialog")).toBeNull();
    cleanup();
    page(false);
    tap(screen.getByRole("button", { name: "Other" }), 5, 10);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keys a control by data-dev before its id, then id, aria-label, title, tag and class", () => {
    const el = (html: string) => {
      const d = document.createElement("div");
      d.innerHTML = html;
      return d.firstElementChild!;
    };
    expect(controlKey(el('<button data-dev="x.y" id="z">A</button>'))).toBe("x.y");
    expect(controlKey(el('<button data-dev="  " id="z">A</button>'))).toBe("z");
    expect(controlKey(el('<a aria-label=" Open ">A</a>'))).toBe("Open");
    expect(controlKey(el('<span class="chip big">A</span>'))).toBe("span.chip");
    expect(controlKey(el("<span>A</span>"))).toBe("span");
    expect(controlLabel(el('<button id="go">go</button>'))).toBe("go");
    expect(controlLabel(el(`<button id="go">${"w ".repeat(60)}</button>`))).toBe(`go — ${"w ".repeat(40)}`);
  });

  it("asks for a note, sends the card, and shows a failure's message", async () => {
    page();
    tap(screen.getByRole("button", { name: "Other" }), 5, 10);
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(screen.getByText("Type what is wrong.")).toBeTruthy();
    send = async () => {
      throw new Error("The web service is down.");
    };
    fireEvent.change(screen.getByRole("textbox", { name: "What is wrong" }), { target: { value: "  Misaligned  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(screen.getByText("The web service is down.")).toBeTruthy();
    send = async (b) => void sent.push(b);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(sent).toEqual([{ selector: "other", label: "other — Other", href: window.location.href, note: "Misaligned" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
