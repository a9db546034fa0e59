// The search-or-ask box's rules: the holdings it offers besides notes, how they match a query, and
// the conversation it keeps while open.

import type { BrainRow } from "../core/types";

export const MAX_ROWS = 8;
export const MEMORY_KEEP = 12;
export const HISTORY_SENT = 8;
export const SEARCH_PAUSE_MS = 160;

export type HoldingAction =
  | { kind: "library" }
  | { kind: "open"; target: string };

export interface Holding {
  id: string;
  title: string;
  sub: string;
  go: HoldingAction;
}

export interface MemoryEntry {
  role: "user" | "assistant";
  text: string;
}

/** A path's last part: back slashes read as slashes, empty parts dropped; the whole path when none. */
export function lastPart(path: string): string {
  const parts = String(path ?? "")
    .replace(/\\/g, "/")
    .split("/")
    .filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : String(path ?? "");
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const record = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export function brainHoldings(brains: readonly BrainRow[] | unknown): Holding[] {
  return list(brains)
    .map(record)
    .filter((b) => b.kind === "repo" && text(b.source).trim() !== "")
    .map((b) => ({ id: `folder:${text(b.id)}`, title: text(b.name), sub: text(b.source), go: { kind: "open", target: text(b.source) } }));
}

export function localFileHoldings(catalog: unknown): Holding[] {
  return list(record(catalog).files)
    .map(record)
    .filter((f) => text(f.path) !== "")
    .map((f) => ({ id: `local:${text(f.path)}`, title: lastPart(text(f.path)), sub: text(f.path), go: { kind: "open", target: text(f.path) } }));
}

/** Files the account knows on this and other machines: [{machine_name, path}]. */
export function accountFileHoldings(files: unknown): Holding[] {
  const rows = Array.isArray(files) ? files : list(record(files).files);
  return rows
    .map(record)
    .filter((f) => text(f.path) !== "")
    .map((f) => ({
      id: `file:${text(f.machine_name)}:${text(f.path)}`,
      title: lastPart(text(f.path)),
      sub: [text(f.machine_name), text(f.path)].filter((p) => p !== "").join(" · "),
      go: { kind: "library" } as HoldingAction,
    }));
}

/** The Drive catalog: a list of items {id, name}, or {items: […]}. */
export function driveHoldings(catalog: unknown): Holding[] {
  const rows = Array.isArray(catalog) ? catalog : list(record(catalog).items);
  return rows
    .map(record)
    .filter((i) => text(i.id) !== "")
    .map((i) => ({ id: `drive:${text(i.id)}`, title: text(i.name), sub: "Drive", go: { kind: "library" } as HoldingAction }));
}

/** The GitHub catalog {repos: [{full_name}], picks: [full_name] | null}: only the picked ones when there is a pick. */
export function githubHoldings(catalog: unknown): Holding[] {
  const c = record(catalog);
  const repos = (Array.isArray(catalog) ? catalog : list(c.repos)).map(record).filter((r) => text(r.full_name) !== "");
  const picks = list(c.picks).filter((p): p is string => typeof p === "string");
  const offered = picks.length > 0 ? repos.filter((r) => picks.includes(text(r.full_name))) : repos;
  return offered.map((r) => ({
    id: `gh:${text(r.full_name)}`,
    title: text(r.full_name),
    sub: "GitHub",
    go: { kind: "open", target: `https://github.com/${text(r.full_name)}` } as HoldingAction,
  }));
}

/** The first eight holdings whose title and sub, joined by a space and lower-cased, contain the query. */
export function matchHoldings(holdings: readonly Holding[], query: string): Holding[] {
  const q = query.toLowerCase();
  const out: Holding[] = [];
  for (const h of holdings) {
    if (`${h.title} ${h.sub}`.toLowerCase().includes(q)) {
      out.push(h);
      if (out.length === MAX_ROWS) break;
    }
  }
  return out;
}

/** The memory after one answered question, keeping its last twelve entries. */
export function remember(memory: readonly MemoryEntry[], question: string, answer: string): MemoryEntry[] {
  return [...memory, { role: "user" as const, text: question }, { role: "assistant" as const, text: answer }].slice(-MEMORY_KEEP);
}

/** The part of the memory an ask sends along. */
export function historyOf(memory: readonly MemoryEntry[]): MemoryEntry[] {
  return memory.slice(-HISTORY_SENT);
}

/** "Sources: A · B", or empty without citations. */
export function sourcesLine(citations: ReadonlyArray<{ title: string }>): string {
  return citations.length > 0 ? `Sources: ${citations.map((c) => c.title).join(" · ")}` : "";
}

// ---- holding sources ---------------------------------------------------------------------------

/** What the account lends the box once signed in; without it those sources are empty. */
export interface AccountHoldings {
  listAccountFiles(query: string): Promise<unknown>;
  googleDriveCatalog(): Promise<unknown>;
  githubRepoCatalog(): Promise<unknown>;
}

let account: AccountHoldings | null = null;

export function registerAccountHoldings(link: AccountHoldings | null): void {
  account = link;
}

export function accountHoldings(): AccountHoldings | null {
  return account;
}
