// What the Team block derives from the core's sync settings and the account's me record.

import type { SyncSettingsView } from "../../core/types";
import { sessionTeams, type MeRecord } from "../../account/client";

/** Teams that every PC of a kind joins by itself; nobody invites to them or leaves them on the account. */
export const AUTO_TEAM_IDS = ["harbor-lumen", "tarn"];

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function onTeam(sync: Partial<SyncSettingsView> | null): boolean {
  return sync?.has_token === true;
}

/** The team's name, else "Harbor Lumen Team" for that team, else the first 8 characters of its id. */
export function teamLabelOf(sync: Partial<SyncSettingsView> | null): string {
  const name = text(sync?.team_name).trim();
  if (name !== "") return name;
  const id = text(sync?.team_id);
  if (id === "harbor-lumen") return "Harbor Lumen Team";
  return Array.from(id).slice(0, 8).join("");
}

export function currentTeamId(sync: Partial<SyncSettingsView> | null, me: MeRecord | null): string {
  return text(sync?.team_id) || text(me?.team?.id);
}

export function isAutomaticTeam(sync: Partial<SyncSettingsView> | null, me: MeRecord | null): boolean {
  const syncId = text(sync?.team_id);
  const recId = text(me?.team?.id);
  if (AUTO_TEAM_IDS.includes(syncId) || AUTO_TEAM_IDS.includes(recId)) return true;
  const current = currentTeamId(sync, me);
  return current !== "" && (me?.teams ?? []).some((t) => t?.id === current && t.auto === true);
}

export function accountHasTeams(me: MeRecord | null): boolean {
  return sessionTeams(me).some((t) => text(t?.id) !== "") || text(me?.team?.id) !== "";
}

/** Where the core's own team service is: the stored base URL, else the web service's. */
export function syncBase(sync: Partial<SyncSettingsView> | null, accountHost: string): string {
  const stored = text(sync?.base_url).trim();
  return (stored !== "" ? stored : accountHost).replace(/\/+$/, "");
}

/** The status line and whether it reads as good news. */
export function statusLine(sync: Partial<SyncSettingsView> | null, me: MeRecord | null, signedIn: boolean): { text: string; ok: boolean } {
  if (onTeam(sync)) return { text: teamLabelOf(sync), ok: true };
  const recName = text(me?.team?.name).trim();
  if (recName !== "") return { text: recName, ok: true };
  return { text: signedIn ? "No team yet." : "This computer is not on a team.", ok: false };
}

/**
 * The account's team this computer could move onto: the record's team when it carries a token and an id
 * and this computer is not already on it.
 */
export function adoptableTeam(sync: Partial<SyncSettingsView> | null, me: MeRecord | null): { id: string; name: string; token: string } | null {
  const t = me?.team;
  const id = text(t?.id);
  const token = text(t?.token);
  if (id === "" || token === "") return null;
  if (onTeam(sync) && text(sync?.team_id) === id) return null;
  return { id, name: text(t?.name).trim(), token };
}
