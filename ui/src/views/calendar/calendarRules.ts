// How a calendar event reads in the attach modal and on the live card.

import type { CalendarEvent, CalendarFetchResult } from "../../core/types";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function parsed(value: string): Date | null {
  if (value.trim() === "") return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

function clock(d: Date): string {
  return d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

/**
 * "Mar 5, 9:30 AM – 10:00 AM" in local time: the date only for an all-day event, one time when the
 * end is missing or at the same time, and the start text unchanged when it is not a date.
 */
export function eventTimeText(event: CalendarEvent): string {
  const startText = text(event.start);
  const start = parsed(startText);
  if (!start) return startText;
  const date = start.toLocaleDateString(undefined, { month: "short", day: "numeric" });
  if (event.allDay === true) return date;
  let out = `${date}, ${clock(start)}`;
  const endText = text(event.end);
  const end = parsed(endText);
  if (end && endText !== startText && end.getTime() !== start.getTime()) out += ` – ${clock(end)}`;
  return out;
}

/** The small line under an event's title: time, source, project, address and people, as present. */
export function eventMetaText(event: CalendarEvent): string {
  const parts = [eventTimeText(event), text(event.sourceName), text(event.projectName), text(event.address)];
  const people = (Array.isArray(event.people) ? event.people : []).map(text).filter((p) => p.trim() !== "");
  if (people.length > 0) parts.push(people.join(", "));
  return parts.filter((p, i) => i === 0 || p.trim() !== "").join(" · ");
}

/**
 * The address an event's "Open" link may go to: only an https address. Events come from outside
 * services, and the desktop opener would also open local files and programs.
 */
export function eventOpenUrl(event: CalendarEvent): string | null {
  const raw = text(event.url).trim();
  if (raw === "") return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  return url.protocol === "https:" && url.hostname !== "" ? url.href : null;
}

/** The answer when the events could not be loaded at all. */
export function failedFeed(error: string): CalendarFetchResult {
  return { ok: false, reason: "unreachable", message: `Couldn't load calendars. ${error}`.trim(), events: [] };
}

/** A reply that is not the expected form is treated like a failed load. */
export function readFeed(answer: unknown): CalendarFetchResult {
  if (!answer || typeof answer !== "object") return failedFeed("The calendar answer was empty.");
  const a = answer as Partial<CalendarFetchResult>;
  return {
    ok: a.ok === true,
    reason: text(a.reason),
    message: text(a.message),
    events: (Array.isArray(a.events) ? a.events : []).filter((e): e is CalendarEvent => !!e && typeof e === "object"),
  };
}

export type MessageTone = "fine" | "neutral" | "error";

/** The feed's message styling: fine when it worked, neutral when no account or key is set up, else an error. */
export function messageTone(result: Pick<CalendarFetchResult, "ok" | "reason">): MessageTone {
  if (result.ok) return "fine";
  if (result.reason === "no_account" || result.reason === "no_key") return "neutral";
  return "error";
}
