// What the person is told when the system's opener ("plugin:shell|open") finds no program for a
// holding, an event's link or a sign-in page: the window answers the opener's own text, which the
// place they are looking at shows; an opening that worked shows nothing.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { openUrl } from "../account/signin";
import { resetStore } from "../core/store";
import { clearToast, readToasts } from "../core/toasts";
import { SearchOrAsk } from "../search/SearchOrAsk";
import { currentRoute } from "../shell/routes";
import { CalendarModal } from "../views/calendar/CalendarModal";
import { LibraryView } from "../views/library/LibraryView";
import { flush, installFakeCore, type FakeCore } from "./fakeCore";
import { noteItem } from "./records";

const FOLDER = "/home/u/Gutter plans";
const LINK = "https://cal.example.com/e/1";
/** What the window's opener answers when no program opens the target. */
const NOTHING_OPENED: Record<string, string> = {
  [FOLDER]: `No program could open the folder ${FOLDER}.`,
  [LINK]: `No program could open ${LINK}.`,
};

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
afterEach(cleanup);
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  resetStore();
  for (const t of readToasts()) clearToast(t.subsystem);
  core.answers.set("list_brains", () => [{ id: "b1", name: "Gutter plans", kind: "repo", source: FOLDER, status: "ready", node_count: 0 }]);
  core.answers.set("list_notes", () => [noteItem({ id: "n1", title: "Porch" })]);
});

/** The window's opener: it opens everything, or finds no program for anything. */
function opener(opens: boolean) {
  core.answers.set("plugin:shell|open", (args) => {
    if (!opens) throw NOTHING_OPENED[String(args.path)];
    return null;
  });
}

const settle = () =>
  act(async () => {
    await flush();
    await flush();
  });

const errorToasts = () => readToasts().filter((t) => t.tone === "error").map((t) => t.text);

/** Each place that opens something: it opens its target and answers the failures it then shows. */
const PLACES: Array<[string, string, () => Promise<string[]>]> = [
  [
    "a library holding",
    FOLDER,
    async () => {
      render(<LibraryView />);
      await settle();
      await act(async () => {
        fireEvent.click(document.querySelector('.library-tile[data-tile="unfiled"]') as Element);
        await flush();
      });
      fireEvent.click(await screen.findByText("Gutter plans", { selector: ".holding-row .library-row-title" }));
      await settle();
      return errorToasts();
    },
  ],
  [
    "a holding of the search box, which closes onto the library",
    FOLDER,
    async () => {
      let closed = 0;
      render(<SearchOrAsk onClosed={() => closed++} />);
      await settle();
      fireEvent.change(screen.getByRole("combobox"), { target: { value: "gutter" } });
      fireEvent.click(await screen.findByText("Gutter plans", { selector: ".omni-row.is-holding .omni-title" }));
      await settle();
      expect(closed).toBe(1);
      expect(currentRoute().view).toBe("library");
      return errorToasts();
    },
  ],
  [
    "an event's link in the calendar modal",
    LINK,
    async () => {
      core.answers.set("fetch_calendar", () => ({
        ok: true,
        reason: "ok",
        message: "1 item(s) nearby.",
        events: [{ id: "e1", title: "Roof call", start: "2026-03-05T09:30:00", end: "", allDay: false, people: [], url: LINK }],
      }));
      render(<CalendarModal sessionId="s1" onClose={() => {}} onSession={() => {}} onSettings={() => {}} />);
      await settle();
      await act(async () => {
        fireEvent.click(screen.getByRole("link", { name: "Open" }));
        await flush();
        await flush();
      });
      // The list stays for another try.
      expect(screen.getByText("Roof call")).toBeTruthy();
      return screen.queryAllByRole("alert").map((el) => el.textContent ?? "");
    },
  ],
];

describe("opening with the system's program", () => {
  it.each(PLACES)("%s: nothing opened shows the opener's text; an opening shows nothing", async (_place, target, open) => {
    opener(false);
    expect(await open()).toEqual([NOTHING_OPENED[target]]);
    expect(core.callsOf("plugin:shell|open")).toEqual([{ path: target }]);

    cleanup();
    for (const t of readToasts()) clearToast(t.subsystem);
    core.calls.length = 0;
    opener(true);
    expect(await open()).toEqual([]);
    expect(core.callsOf("plugin:shell|open")).toEqual([{ path: target }]);
  });

  it("a sign-in or connect link in the window: the opener's failure is the caller's, and no other window opens", async () => {
    const popup = vi.spyOn(window, "open").mockImplementation(() => null);
    try {
      opener(false);
      await expect(openUrl(LINK)).rejects.toBe(NOTHING_OPENED[LINK]);
      opener(true);
      await expect(openUrl(LINK)).resolves.toBeUndefined();
      expect(popup).not.toHaveBeenCalled();
    } finally {
      popup.mockRestore();
    }
  });
});
