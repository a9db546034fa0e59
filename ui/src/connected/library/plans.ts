// Small tidy-up plans for the places the library shows (picked Drive folders, picked GitHub
// repositories, folder brains), and the person's answer to the offer, kept in local storage.

export type PlanStore = "drive" | "github" | "folder";

export interface OrganizeRootRef {
  store: PlanStore;
  id: string;
  name: string;
  path?: string;
}

export interface LibraryEntry {
  store: string;
  rootId: string;
  rootName: string;
  path: string;
  name: string;
  kind: "dir" | "file";
}

export type OrganizeStep =
  | { op: "write"; path: string; seed: "alignment" }
  | { op: "mkdir"; path: string }
  | { op: "move"; from: string; to: string };

export interface OrganizePlan {
  id: string;
  store: string;
  rootId: string;
  name: string;
  detail: string;
  kind: "alignment" | "drive-by-type" | "repo-root" | "folder-group";
  steps: OrganizeStep[];
}

export interface OrganizeChoice {
  organize: boolean | null;
  askDismissed: boolean;
  declinedIds: string[];
}

export const ORGANIZE_KEY = "fenlow.library.organize";

const NEVER_LOOSE = new Set([
  "alignment.md",
  ".gitignore",
  "license",
  "license.md",
  "readme.md",
  "package.json",
  "package-lock.json",
  "cargo.toml",
  "cargo.lock",
]);

const TYPES: Array<[string, string[]]> = [
  ["Images", ["png", "jpg", "jpeg", "gif", "webp", "heic", "svg"]],
  ["PDFs", ["pdf"]],
  ["Docs", ["doc", "docx", "txt", "md", "rtf"]],
  ["Sheets", ["xls", "xlsx", "csv"]],
  ["Slides", ["ppt", "pptx"]],
  ["Audio", ["mp3", "wav", "m4a", "ogg"]],
  ["Video", ["mp4", "mov", "webm"]],
  ["Archives", ["zip", "7z", "rar"]],
];

/** The lower-cased text after the last dot; none for no dot, a leading dot or a trailing dot. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return "";
  return name.slice(dot + 1).toLowerCase();
}

export function fileType(name: string): string {
  const ext = extensionOf(name);
  for (const [type, exts] of TYPES) if (exts.includes(ext)) return type;
  return "Other";
}

const slashed = (p: string) => p.replace(/\\/g, "/");

function isFilingRules(e: LibraryEntry): boolean {
  if (e.name.toLowerCase() === "alignment.md") return true;
  const p = slashed(e.path).toLowerCase();
  return p === "alignment.md" || p.endsWith("/alignment.md") || p.endsWith("/.fenlow/alignment.md");
}

function isLoose(e: LibraryEntry): boolean {
  if (e.kind !== "file") return false;
  const where = slashed(e.path !== "" ? e.path : e.name).replace(/^\/+/, "");
  if (where.includes("/")) return false;
  if (e.name.startsWith(".")) return false;
  return !NEVER_LOOSE.has(e.name.toLowerCase());
}

const source = (e: LibraryEntry) => (e.path !== "" ? e.path : e.name);

/** The plans of one root. */
export function planRoot(store: string, rootId: string, rootName: string, entries: readonly LibraryEntry[]): OrganizePlan[] {
  const plans: OrganizePlan[] = [];
  if (!entries.some(isFilingRules)) {
    const file = store === "github" ? ".fenlow/alignment.md" : "alignment.md";
    plans.push({
      id: `alignment:${store}:${rootId}`,
      store,
      rootId,
      name: `Add alignment.md to ${rootName}`,
      detail: `Write ${file} in this root so agents index the same filing rules.`,
      kind: "alignment",
      steps: [{ op: "write", path: file, seed: "alignment" }],
    });
  }
  const loose = entries.filter(isLoose);
  if (store === "drive" && loose.length >= 3) {
    const groups = new Map<string, LibraryEntry[]>();
    for (const e of loose) {
      const type = fileType(e.name);
      groups.set(type, [...(groups.get(type) ?? []), e]);
    }
    const steps: OrganizeStep[] = [];
    let moves = 0;
    for (const type of [...groups.keys()].sort((a, b) => a.localeCompare(b))) {
      const files = groups.get(type) ?? [];
      if (files.length < 2) continue;
      steps.push({ op: "mkdir", path: type });
      for (const f of files) {
        steps.push({ op: "move", from: source(f), to: `${type}/${f.name}` });
        moves++;
      }
    }
    if (moves > 0)
      plans.push({
        id: `drive-by-type:${rootId}`,
        store,
        rootId,
        name: `Group loose Drive files by type in ${rootName}`,
        detail: "Make type folders and move loose files into them. Nothing is deleted.",
        kind: "drive-by-type",
        steps,
      });
  }
  if (store === "github" && loose.length > 8)
    plans.push({
      id: `repo-root:${rootId}`,
      store,
      rootId,
      name: `Group the repo root of ${rootName}`,
      detail: "Too many files at the root. Move extras into named folders after you apply.",
      kind: "repo-root",
      steps: [{ op: "mkdir", path: "docs" }],
    });
  if (store === "folder" && loose.length >= 6)
    plans.push({
      id: `folder-group:${rootId}`,
      store,
      rootId,
      name: `Group loose files in ${rootName}`,
      detail: "Put loose files into a files folder. Stays inside the connected root.",
      kind: "folder-group",
      steps: [{ op: "mkdir", path: "files" }, ...loose.map((e) => ({ op: "move" as const, from: source(e), to: `files/${e.name}` }))],
    });
  return plans;
}

/** The plans of every root, grouped by store and root in the order the entries first name them. */
export function buildOrganizePlans(entries: readonly LibraryEntry[]): OrganizePlan[] {
  const groups = new Map<string, LibraryEntry[]>();
  for (const e of entries) {
    const key = `${e.store}\u0000${e.rootId}`;
    const held = groups.get(key);
    if (held) held.push(e);
    else groups.set(key, [e]);
  }
  const plans: OrganizePlan[] = [];
  for (const group of groups.values()) {
    const first = group[0];
    if (first.store === "machine") continue;
    plans.push(...planRoot(first.store, first.rootId, first.rootName, group));
  }
  return plans;
}

// ---- the person's choice ------------------------------------------------------------------------------

const distinctIds = (v: unknown): string[] => {
  const out: string[] = [];
  for (const x of Array.isArray(v) ? v : []) {
    if (typeof x !== "string") continue;
    const t = x.trim();
    if (t !== "" && !out.includes(t)) out.push(t);
  }
  return out;
};

/** A stored choice; anything missing or unreadable gives the undecided one. */
export function parseChoice(raw: string | null): OrganizeChoice {
  let v: unknown = null;
  try {
    v = raw === null ? null : JSON.parse(raw);
  } catch {
    v = null;
  }
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  return {
    organize: o.organize === true || o.organize === false ? o.organize : null,
    askDismissed: o.askDismissed === true,
    declinedIds: distinctIds(o.declinedIds),
  };
}

/** The choice a snapshot of the web service holds. */
export function choiceFromSnapshot(s: Record<string, unknown>): OrganizeChoice {
  return {
    organize: s.organize === true || s.organize === false ? s.organize : null,
    askDismissed: s.ask_dismissed === true,
    declinedIds: distinctIds(s.declined_ids),
  };
}

/** The old ids, then the new ones not already there. */
export function withDeclined(old: readonly string[], more: readonly string[]): string[] {
  const out = [...old];
  for (const id of more) if (!out.includes(id)) out.push(id);
  return out;
}
