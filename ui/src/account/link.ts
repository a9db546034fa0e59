// Lends the account to the rest of the page: the frame's one me record (links.ts) follows the
// signed-in person, and the core-facing calendar helpers reach the web service through here.

import { registerAccountLink } from "../core/commands";
import type { CalendarFetchResult } from "../core/types";
import { setMeRecord } from "../shell/links";
import {
  addConnectedCalendar,
  displayName,
  fetchCalendarWindow,
  fetchMe,
  hasAccount,
  listConnectedCalendars,
  onMeChange,
  removeConnectedCalendar,
  type MeRecord,
} from "./client";

/** The frame's view of a me record (nobody for null). */
export function frameRecord(me: MeRecord | null) {
  if (!me?.person?.id) return null;
  const name = displayName(me);
  return {
    id: me.person.id,
    name: name === "Me" ? "" : name,
    avatarUrl: (me.person.photo ?? "").trim(),
    developer: me.dev === true,
  };
}

let started = false;
let generation = 0;

async function reload(): Promise<void> {
  const mine = ++generation;
  try {
    const me = await fetchMe();
    if (mine === generation) setMeRecord(frameRecord(me));
  } catch {
    // the service is away: the frame keeps what it showed
  }
}

/** Once per page: registers the account link and keeps the frame's me record current. */
export function startAccountLink(): void {
  if (started) return;
  started = true;
  registerAccountLink({
    hasAccount: async () => hasAccount(),
    fetchCalendarWindow: () => fetchCalendarWindow() as Promise<CalendarFetchResult>,
    listConnectedCalendars,
    addConnectedCalendar: (c) => addConnectedCalendar(c as { url: string; name?: string }),
    removeConnectedCalendar,
  });
  onMeChange(() => void reload());
  void reload();
}
