// The Drive picker's tree: the catalog's folders and files under three fixed top nodes, the search
// that keeps matching branches, and the pick set (a picked folder covers everything inside it).

export interface DriveItem {
  id: string;
  name: string;
  kind: string; // "dir" or "file"
  parent: string; // an id, or empty
}

export interface DriveNode extends DriveItem {
  children: DriveNode[];
}

export const ROOT_ID = "root";
export const SHARED_ID = "shared";
export const SHARED_WITH_ME_ID = "shared-with-me";
const FIXED: Record<string, string> = {
  [ROOT_ID]: "My Drive",
  [SHARED_ID]: "Shared drives",
  [SHARED_WITH_ME_ID]: "Shared with me",
};
const FIXED_ORDER = [ROOT_ID, SHARED_ID, SHARED_WITH_ME_ID];

export const isFixed = (id: string) => id in FIXED;
export const isFolder = (n: { kind: string }) => n.kind === "dir";

function compareNodes(a: DriveNode, b: DriveNode): number {
  const fa = FIXED_ORDER.indexOf(a.id);
  const fb = FIXED_ORDER.indexOf(b.id);
  if (fa >= 0 || fb >= 0) {
    if (fa < 0) return 1;
    if (fb < 0) return -1;
    return fa - fb;
  }
  if (isFolder(a) !== isFolder(b)) return isFolder(a) ? -1 : 1;
  return a.name.localeCompare(b.name);
}

/** Reads the catalog's items, dropping entries without an id; later duplicates of an id are ignored. */
export function readDriveItems(raw: unknown): DriveItem[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const items: DriveItem[] = [];
  for (const r of raw) {
    if (!r || typeof r !== "object") continue;
    const o = r as Record<string, unknown>;
    const id = typeof o.id === "string" ? o.id : "";
    if (id === "" || seen.has(id)) continue;
    seen.add(id);
    items.push({
      id,
      name: typeof o.name === "string" ? o.name : "",
      kind: o.kind === "dir" ? "dir" : "file",
      parent: typeof o.parent === "string" ? o.parent : "",
    });
  }
  return items;
}

export interface DriveTree {
  /** The top level: "root", "shared" and (with a folder child) "shared-with-me". */
  top: DriveNode[];
  /** Every node by id. */
  byId: Map<string, DriveNode>;
  /** The parent each node was placed under (the fixed nodes have none). */
  parentOf: Map<string, string>;
}

/**
 * Builds the tree. An item goes under its parent when the parent is in the catalog, else under
 * "My Drive"; so does an item without a parent. A parent chain that loops back on itself is cut
 * there and the item placed under "My Drive", so every node is reachable from the top.
 */
export function buildDriveTree(items: DriveItem[]): DriveTree {
  const byId = new Map<string, DriveNode>();
  for (const it of items) byId.set(it.id, { ...it, name: isFixed(it.id) ? FIXED[it.id] : it.name, children: [] });
  for (const id of [ROOT_ID, SHARED_ID]) {
    if (!byId.has(id)) byId.set(id, { id, name: FIXED[id], kind: "dir", parent: "", children: [] });
  }
  const parentOf = new Map<string, string>();
  for (const node of byId.values()) {
    if (isFixed(node.id)) continue;
    const wanted = node.parent !== "" && node.parent !== node.id && byId.has(node.parent) ? node.parent : ROOT_ID;
    parentOf.set(node.id, wanted);
  }
  // Cut loops: walk each chain; a node met twice on its own way up goes under "My Drive".
  for (const id of parentOf.keys()) {
    const path = new Set<string>([id]);
    let cur = parentOf.get(id);
    while (cur !== undefined && !isFixed(cur)) {
      if (path.has(cur)) {
        parentOf.set(cur, ROOT_ID);
        break;
      }
      path.add(cur);
      cur = parentOf.get(cur);
    }
  }
  for (const [id, parent] of parentOf) byId.get(parent)!.children.push(byId.get(id)!);
  for (const node of byId.values()) node.children.sort(compareNodes);
  const top = [byId.get(ROOT_ID)!, byId.get(SHARED_ID)!];
  const swm = byId.get(SHARED_WITH_ME_ID);
  if (swm && swm.children.some(isFolder)) top.push(swm);
  return { top, byId, parentOf };
}

/**
 * The tree as the search shows it: a node whose name holds the text keeps its whole subtree; any
 * other node stays only with its matching branches. An empty text keeps everything.
 */
export function filterDriveTree(top: DriveNode[], search: string): DriveNode[] {
  const q = search.trim().toLowerCase();
  if (q === "") return top;
  const keep = (n: DriveNode): DriveNode | null => {
    if (n.name.toLowerCase().includes(q)) return n;
    const children = n.children.map(keep).filter((c): c is DriveNode => c !== null);
    return children.length > 0 ? { ...n, children } : null;
  };
  return top.map(keep).filter((n): n is DriveNode => n !== null);
}

/** The children a node shows: all while searching; the fixed nodes otherwise only their folders. */
export function visibleChildren(node: DriveNode, searching: boolean): DriveNode[] {
  if (searching || !isFixed(node.id)) return node.children;
  return node.children.filter(isFolder);
}

function ancestors(tree: DriveTree, id: string): string[] {
  const out: string[] = [];
  let cur = tree.parentOf.get(id);
  while (cur !== undefined) {
    out.push(cur);
    cur = tree.parentOf.get(cur);
  }
  return out;
}

/** True when a folder above the node is picked (the node itself then cannot be toggled). */
export function coveredByAncestor(tree: DriveTree, picked: readonly string[], id: string): boolean {
  return ancestors(tree, id).some((a) => picked.includes(a));
}

export function isPicked(tree: DriveTree, picked: readonly string[], id: string): boolean {
  return picked.includes(id) || coveredByAncestor(tree, picked, id);
}

/**
 * Toggles one node: a picked node leaves the set; a node inside a picked folder stays as it is;
 * any other node joins the set (at its end, keeping the order of picking) and every pick below it
 * leaves.
 */
export function togglePick(tree: DriveTree, picked: readonly string[], id: string): string[] {
  if (picked.includes(id)) return picked.filter((p) => p !== id);
  if (coveredByAncestor(tree, picked, id)) return [...picked];
  return [...picked.filter((p) => !ancestors(tree, p).includes(id)), id];
}

/**
 * Where "Save to Drive" puts a file: the first picked folder (in picking order), else the first
 * folder of the catalog other than "root" and "shared", else nowhere in particular.
 */
export function uploadParent(items: DriveItem[], picked: readonly string[]): string {
  const folder = new Set(items.filter(isFolder).map((i) => i.id));
  const first = picked.find((p) => folder.has(p));
  if (first !== undefined) return first;
  return items.find((i) => isFolder(i) && i.id !== ROOT_ID && i.id !== SHARED_ID)?.id ?? "";
}

/** A file's bytes as standard base64. */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) bin += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(bin);
}
