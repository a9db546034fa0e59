// The library's holdings from the sources this computer has: folder brains and the local file catalog.

import type { BrainRow } from "../../core/types";
import type { Holding } from "./shelfRules";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** Every repository brain with a source folder, as a folder holding that opens the folder. */
export function folderHoldings(brains: readonly BrainRow[]): Holding[] {
  return brains
    .filter((b) => b && b.kind === "repo" && text(b.source).trim() !== "")
    .map((b) => ({
      key: `folder:${b.id}`,
      name: text(b.name),
      mark: "",
      meta: b.source,
      kind: "folder" as const,
      id: b.id,
      path: `${text(b.name)} ${b.source}`,
      openUrl: b.source,
    }));
}

/** The last segment of a path. */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export interface LocalCatalog {
  machineId: string;
  machineName: string;
  holdings: Holding[];
}

/** This computer's file catalog (`list_local_file_catalog`); anything unreadable gives no files. */
export function localFileHoldings(answer: unknown): LocalCatalog {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const machineId = text(a.machine_id);
  const machineName = text(a.machine_name).trim() || "This computer";
  const machine = machineId || machineName;
  const files = Array.isArray(a.files) ? a.files : [];
  const holdings: Holding[] = [];
  for (const f of files) {
    if (!f || typeof f !== "object") continue;
    const file = f as Record<string, unknown>;
    const path = text(file.path);
    if (path.trim() === "") continue;
    holdings.push({
      key: `file:${machine}:${path}`,
      name: lastSegment(path),
      mark: "",
      meta: path,
      kind: text(file.kind) === "dir" ? "dir" : "file",
      id: path,
      path: `${path} ${text(file.brain)}`.trim(),
      openUrl: path,
    });
  }
  return { machineId, machineName, holdings };
}

const DRIVE_ROOT_IDS = new Set(["root", "shared", "shared-with-me"]);
const DRIVE_ROOT_NAMES = new Set(["my drive", "shared drives", "shared with me"]);

/** Drive's own top entries, which are places rather than items. */
export function isDriveRoot(h: Pick<Holding, "id" | "name">): boolean {
  return DRIVE_ROOT_IDS.has(h.id) || DRIVE_ROOT_NAMES.has(h.name.trim().toLowerCase());
}

/** All holdings in the library's order, each key once. */
export function joinHoldings(groups: readonly Holding[][]): Holding[] {
  const seen = new Set<string>();
  const out: Holding[] = [];
  for (const group of groups) {
    for (const h of group) {
      if (seen.has(h.key)) continue;
      seen.add(h.key);
      out.push(h);
    }
  }
  return out;
}
