import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeCore, type FakeCore } from "../../test/fakeCore";
import type { CalendarEvent, SessionDetail } from "../../core/types";
import { CalendarModal } from "./CalendarModal";
import { eventMetaText, eventOpenUrl, eventTimeText, messageTone } from "./calendarRules";

const ev = (over: Partial<CalendarEvent> & Record<string, unknown>): CalendarEvent => ({
  id: "e",
  kind: "",
  title: "Roof call",
  start: "2026-03-05T09:30:00",
  end: "2026-03-05T10:00:00",
  allDay: false,
  people: [],
  source: "",
  sourceName: "",
  ...over,
});

const time = (iso: string) => new Date(iso).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
const day = (iso: string) => new Date(iso).toLocaleDateString(undefined, { month: "short", day: "numeric" });

describe("event texts", () => {
  it.each<[string, Partial<CalendarEvent>, string]>([
    ["start and end", {}, `${day("2026-03-05T09:30:00")}, ${time("2026-03-05T09:30:00")} – ${time("2026-03-05T10:00:00")}`],
    ["all day shows the date only", { allDay: true, start: "2026-03-05", end: "2026-03-06" }, day("2026-03-05")],
    ["an end equal to the start shows one time", { end: "2026-03-05T09:30:00" }, `${day("2026-03-05T09:30:00")}, ${time("2026-03-05T09:30:00")}`],
    ["the same moment written otherwise shows one time", { start: "2026-03-05T09:30:00Z", end: "2026-03-05T10:30:00+01:00" }, `${day("2026-03-05T09:30:00Z")}, ${time("2026-03-05T09:30:00Z")}`],
    ["an unparsable end is left out", { end: "later" }, `${day("2026-03-05T09:30:00")}, ${time("2026-03-05T09:30:00")}`],
    ["an unparsable start shows as given", { start: "next Tuesday-ish", end: "" }, "next Tuesday-ish"],
  ])("%s", (_name, over, expected) => {
    expect(eventTimeText(ev(over))).toBe(expected);
  });

  it("adds source, project, address and people when present", () => {
    const e = ev({ allDay: true, start: "2026-03-05", sourceName: "Work", projectName: "North", address: "1 Main St", people: ["Dana", "", "Lee"] });
    expect(eventMetaText(e)).toBe(`${day("2026-03-05")} · Work · North · 1 Main St · Dana, Lee`);
    expect(eventMetaText(ev({ allDay: true, start: "2026-03-05", projectName: null }))).toBe(day("2026-03-05"));
  });

  it.each<[string, string | null]>([
    ["https://cal.example.com/e/1", "https://cal.example.com/e/1"],
    ["file:///etc/passwd", null],
    ["/etc/passwd", null],
    ["http://cal.example.com/e/1", null],
    ["javascript:alert(1)", null],
    ["  ", null],
  ])("Open link for %s → %s", (url, expected) => {
    expect(eventOpenUrl(ev({ url }))).toBe(expected);
  });

  it.each<[boolean, string, string]>([
    [true, "", "fine"],
    [false, "no_account", "neutral"],
    [false, "no_key", "neutral"],
    [false, "unreachable", "error"],
  ])("message of ok=%s reason=%s is %s", (ok, reason, tone) => {
    expect(messageTone({ ok, reason })).toBe(tone);
  });
});

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  core.reset(() => ({ ok: null }));
});
afterEach(cleanup);

const SESSION = { id: "s1", status: "live", calendar: null } as unknown as SessionDetail;

async function openModal() {
  const onClose = vi.fn();
  const onSession = vi.fn();
  const onSettings = vi.fn();
  render(<CalendarModal sessionId="s1" onClose={onClose} onSession={onSession} onSettings={onSettings} />);
  await act(async () => {});
  return { onClose, onSession, onSettings };
}

describe("calendar modal", () => {
  it("lists None first and the events, with Open links only for https addresses", async () => {
    core.answers.set("fetch_calendar", () => ({
      ok: true,
      reason: "",
      message: "2 events near now.",
      events: [ev({ id: "a", title: "<b>Roof</b> call", url: "https://cal.example.com/a" }), ev({ id: "b", title: "Passwd", url: "file:///etc/passwd" })],
    }));
    core.answers.set("remember_context_names", () => true);
    await openModal();
    const rows = screen.getAllByRole("listitem");
    expect(rows[0].textContent).toContain("None — not on the calendar");
    expect(rows[1].querySelector(".calendar-row-title")?.textContent).toBe("<b>Roof</b> call");
    expect(rows[1].querySelectorAll("b")).toHaveLength(0);
    expect(screen.getAllByRole("link", { name: "Open" }).map((a) => a.getAttribute("href"))).toEqual(["https://cal.example.com/a"]);
    expect(screen.getByText("2 events near now.").className).toContain("tone-fine");
  });

  it("None attaches no event and closes", async () => {
    core.answers.set("fetch_calendar", () => ({ ok: false, reason: "no_key", message: "Paste your key.", events: [] }));
    core.answers.set("attach_calendar", () => SESSION);
    const { onClose, onSession } = await openModal();
    expect(screen.getByText("Paste your key.").className).toContain("tone-neutral");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "None" }));
    });
    expect(core.callsOf("attach_calendar")).toEqual([{ sessionId: "s1", event: null }]);
    expect(onSession).toHaveBeenCalledWith(SESSION);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a feed the core cannot serve reads as a failed load, and a failed save keeps the list", async () => {
    core.fallback = (cmd) => ({ err: `Command ${cmd} not found` });
    const { onClose } = await openModal();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load calendars. Command fetch_calendar not found");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /None — not on the calendar/ }));
    });
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save that choice: Command attach_calendar not found");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "None" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
