// What the library shows of the web service's catalogs (Drive items, GitHub repositories, files
// other machines reported) and the entries of each root that the organize plans are made from.

import { useSyncExternalStore } from "react";
import { listLocalFileCatalog } from "../../core/commands";
import {
  githubIndex,
  githubRepoCatalog,
  googleDriveCatalog,
  isSignedIn,
  listAccountFiles,
} from "../../account/client";
import type { Holding } from "../../views/library/shelfRules";
import type { OrganizeRoot } from "../../views/library/libraryLinks";
import type { LibraryEntry, OrganizeRootRef } from "./plans";
import { refreshIntegrationBrains } from "../sync";

interface DriveItem {
  id: string;
  name: string;
  kind: "dir" | "file";
  parent: string;
}

interface MachineFile {
  path: string;
  kind: "dir" | "file";
  brain: string;
}

interface Catalogs {
  drive: DriveItem[];
  machineFiles: MachineFile[];
  trees: Array<{ repo: string; nodes: Array<Record<string, unknown>> }>;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const records = (v: unknown): Array<Record<string, unknown>> =>
  (Array.isArray(v) ? v : []).filter((x): x is Record<string, unknown> => !!x && typeof x === "object" && !Array.isArray(x));

let held: Catalogs = { drive: [], machineFiles: [], trees: [] };
const listeners = new Set<() => void>();

function change(next: Partial<Catalogs>): void {
  held = { ...held, ...next };
  listeners.forEach((l) => l());
}

export function useCatalogs(): Catalogs {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => held,
    () => held,
  );
}

const machineFile = (f: Record<string, unknown>): MachineFile => ({
  path: text(f.path),
  kind: text(f.kind) === "dir" ? "dir" : "file",
  brain: text(f.brain),
});

function lastSegment(path: string): string {
  const parts = path.replace(/\\/g, "/").split("/").filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

const driveUrl = (item: DriveItem) =>
  item.kind === "dir"
    ? `https://drive.google.com/drive/folders/${encodeURIComponent(item.id)}`
    : `https://drive.google.com/file/d/${encodeURIComponent(item.id)}/view`;

async function driveCatalog(): Promise<{ items: DriveItem[]; picked: string[] }> {
  if (!isSignedIn()) return { items: [], picked: [] };
  try {
    const a = await googleDriveCatalog();
    const items = records(a.items)
      .map((i) => ({ id: text(i.id), name: text(i.name), kind: text(i.kind) === "dir" ? ("dir" as const) : ("file" as const), parent: text(i.parent) }))
      .filter((i) => i.id !== "");
    return { items, picked: (Array.isArray(a.picked) ? a.picked : []).filter((x): x is string => typeof x === "string") };
  } catch {
    return { items: [], picked: [] };
  }
}

async function repoCatalog(): Promise<string[]> {
  if (!isSignedIn()) return [];
  try {
    const a = await githubRepoCatalog();
    const all = records(a.repos).map((r) => text(r.full_name).trim()).filter((r) => r !== "");
    const picked = (Array.isArray(a.picked) ? a.picked : []).filter((x): x is string => typeof x === "string").map((x) => x.trim());
    return picked.length > 0 ? all.filter((r) => picked.includes(r)) : all;
  } catch {
    return [];
  }
}

async function otherMachineFiles(): Promise<Array<Record<string, unknown>>> {
  try {
    return records((await listAccountFiles()).files);
  } catch {
    return [];
  }
}

async function localFiles(): Promise<MachineFile[]> {
  try {
    const a = await listLocalFileCatalog();
    const files = a && typeof a === "object" ? (a as Record<string, unknown>).files : [];
    return records(files).map(machineFile);
  } catch {
    return [];
  }
}

/** The library's catalog holdings, and the picked Drive folders and repositories as plan roots. */
export async function loadCatalogHoldings(thisMachineId: string) {
  const [drive, repos, others, mine] = await Promise.all([driveCatalog(), repoCatalog(), otherMachineFiles(), localFiles()]);
  const elsewhere = others.filter((f) => text(f.machine_id) === "" || text(f.machine_id) !== thisMachineId);
  change({
    drive: drive.items,
    machineFiles: [...mine, ...elsewhere.map(machineFile)],
  });

  const driveHoldings: Holding[] = drive.items.map((i) => ({
    key: `drive:${i.id}`,
    name: i.name,
    mark: "Drive",
    meta: "",
    kind: "drive",
    id: i.id,
    path: i.name,
    openUrl: driveUrl(i),
  }));
  const github: Holding[] = repos.map((full) => ({
    key: `gh:${full}`,
    name: lastSegment(full),
    mark: "GitHub",
    meta: full,
    kind: "repo",
    id: full,
    path: full,
    openUrl: `https://github.com/${full}`,
  }));
  const otherFiles: Holding[] = [];
  for (const f of elsewhere) {
    const path = text(f.path);
    if (path.trim() === "") continue;
    const machine = text(f.machine_id) || text(f.machine_name);
    otherFiles.push({
      key: `file:${machine}:${path}`,
      name: lastSegment(path),
      mark: "",
      meta: path,
      kind: text(f.kind) === "dir" ? "dir" : "file",
      id: path,
      path: `${path} ${text(f.brain)}`.trim(),
    });
  }
  const pickedRoots: OrganizeRoot[] = [
    ...drive.picked
      .map((id) => drive.items.find((i) => i.id === id))
      .filter((i): i is DriveItem => !!i)
      .map((i) => ({ key: `drive:${i.id}`, name: i.name, kind: "drive" as const })),
    ...repos.map((full) => ({ key: `gh:${full}`, name: full, kind: "repo" as const })),
  ];
  return { drive: driveHoldings, github, otherFiles, pickedRoots };
}

/** After the holdings: the GitHub tree entries for the plans, then the integration brains. */
export async function afterHoldings(): Promise<void> {
  try {
    const index = await githubIndex();
    change({
      trees: records(index.trees).map((t) => ({ repo: text(t.repo).trim(), nodes: records(t.nodes) })),
    });
  } catch {
    change({ trees: [] });
  }
  await refreshIntegrationBrains();
}

/** The library's root keys read as plan roots. */
export function rootRefs(roots: readonly OrganizeRoot[]): OrganizeRootRef[] {
  const out: OrganizeRootRef[] = [];
  for (const r of roots) {
    const colon = r.key.indexOf(":");
    const id = colon >= 0 ? r.key.slice(colon + 1) : r.key;
    const store = r.kind === "drive" ? "drive" : r.kind === "repo" ? "github" : "folder";
    out.push({ store, id, name: r.name });
  }
  return out;
}

/** Every root itself, then its items, as the plans read them. */
export function entriesOf(roots: readonly OrganizeRootRef[], catalogs: Catalogs): LibraryEntry[] {
  const out: LibraryEntry[] = [];
  for (const root of roots) {
    const base = { store: root.store, rootId: root.id, rootName: root.name };
    out.push({ ...base, path: root.name, name: root.name, kind: "dir" });
    if (root.store === "drive") {
      for (const i of catalogs.drive) if (i.parent === root.id) out.push({ ...base, path: i.name, name: i.name, kind: i.kind });
    } else if (root.store === "folder") {
      for (const f of catalogs.machineFiles) {
        if (f.brain === "" || (f.brain !== root.id && f.brain !== root.name)) continue;
        const name = lastSegment(f.path);
        out.push({ ...base, path: name, name, kind: f.kind });
      }
    } else {
      const tree = catalogs.trees.find((t) => t.repo === root.id);
      for (const n of tree?.nodes ?? []) {
        const label = text(n.label);
        const ref = text(n.refId);
        const kind = text(n.kind);
        if (kind === "repo" || ref === root.id || (ref === "" && label === root.id)) continue;
        out.push({ ...base, path: ref !== "" ? ref : label, name: label, kind: kind === "dir" || kind === "folder" ? "dir" : "file" });
      }
    }
  }
  return out;
}
