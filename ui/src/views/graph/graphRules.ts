// The mind map's rules: reading brain graphs, building the drawn graph with its colours and sizes,
// search and project highlights, the detail card's texts and naming a brain after a path.

import { DARK_BASE, EMPTY_NAME_COLOUR, mixColour, nameColour, projectColour } from "../../theme/colours";
import type { BrainRow, NoteListItem, ProjectRow } from "../../core/types";

export interface BrainNodeIn {
  id: string;
  label: string;
  kind: string;
  refId: string;
  summary: string;
  tags: string[];
  group: string;
  confidence: number | null;
}

export interface LinkIn {
  src: string;
  dst: string;
  label: string;
  strength: number;
}

export interface BrainGraphIn {
  nodes: BrainNodeIn[];
  links: LinkIn[];
}

export type LinkKind = "note" | "tag" | "idea";

export interface DrawnNode {
  id: string;
  rawId: string;
  brainId: string;
  brainName: string;
  label: string;
  kind: string;
  refId: string;
  /** The note a note or idea belongs to (empty for other nodes). */
  noteId: string;
  category: string;
  pinned: boolean;
  tags: string[];
  summary: string;
  confidence: number | null;
  ideaCount: number;
  degree: number;
  createdAt: string;
  ownerLabel: string;
  projectId: string;
  radius: number;
  color: string;
  colorBright: string;
  /** Counts of the node's links in its brain, for the detail card. */
  counts: { containsOut: number; importsOut: number; importsIn: number; other: number };
  x?: number;
  y?: number;
  z?: number;
  [key: string]: unknown;
}

export interface DrawnLink {
  source: string;
  target: string;
  kind: LinkKind;
  label: string;
  strength: number;
  [key: string]: unknown;
}

export interface DrawnGraph {
  nodes: DrawnNode[];
  links: DrawnLink[];
}

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : []);
const numberOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** A link's strength as drawn: 0 to 1 from whatever scale the brain used. */
export function linkStrength(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v) || v <= 0) return 0.4;
  if (v <= 1) return v;
  if (v <= 10) return v / 10;
  return Math.min(1, v / 100);
}

function readNode(v: unknown): BrainNodeIn | null {
  if (!isObject(v)) return null;
  const id = text(v.id);
  if (id === "") return null;
  return {
    id,
    label: text(v.label),
    kind: text(v.kind),
    refId: text(v.refId ?? v.ref_id),
    summary: text(v.summary),
    tags: textList(v.tags),
    group: text(v.group),
    confidence: numberOrNull(v.confidence),
  };
}

function readLink(v: unknown): LinkIn | null {
  if (!isObject(v)) return null;
  const src = text(v.src ?? v.source);
  const dst = text(v.dst ?? v.target);
  if (src === "" || dst === "") return null;
  return { src, dst, label: text(v.label), strength: typeof v.strength === "number" ? v.strength : NaN };
}

/** A brain graph as the core sent it; null when it has no node and link lists. */
export function readBrainGraph(raw: unknown): BrainGraphIn | null {
  if (!isObject(raw) || !Array.isArray(raw.nodes) || !Array.isArray(raw.links)) return null;
  return {
    nodes: raw.nodes.map(readNode).filter((n): n is BrainNodeIn => n !== null),
    links: raw.links.map(readLink).filter((l): l is LinkIn => l !== null),
  };
}

/** The notes brain built from the knowledge-graph tree and the note links. */
export function notesGraphFromTree(tree: unknown, noteLinks: unknown): BrainGraphIn {
  const graph: BrainGraphIn = { nodes: [], links: [] };
  const nodeOfNote = new Map<string, string>();
  const children = isObject(tree) && Array.isArray(tree.children) ? tree.children : [];
  const seen = new Set<string>();
  for (const child of children) {
    if (!isObject(child) || child.kind !== "note") continue;
    const noteId = text(child.note_id);
    const id = text(child.id);
    if (noteId === "" || id === "" || seen.has(id)) continue;
    seen.add(id);
    nodeOfNote.set(noteId, id);
    graph.nodes.push({
      id,
      label: text(child.label),
      kind: "note",
      refId: noteId,
      summary: text(child.summary),
      tags: textList(child.tags),
      group: "",
      confidence: numberOrNull(child.confidence),
    });
    // Every descendant is an idea of this note.
    const stack: Array<{ parent: string; node: unknown }> = (Array.isArray(child.children) ? child.children : []).map((n) => ({ parent: id, node: n }));
    while (stack.length > 0) {
      const { parent, node } = stack.shift()!;
      if (!isObject(node)) continue;
      const ideaId = text(node.id);
      if (ideaId === "" || seen.has(ideaId)) continue;
      seen.add(ideaId);
      graph.nodes.push({ id: ideaId, label: text(node.label), kind: "idea", refId: noteId, summary: text(node.summary), tags: textList(node.tags), group: "", confidence: null });
      graph.links.push({ src: parent, dst: ideaId, label: "idea", strength: 0.5 });
      if (Array.isArray(node.children)) for (const c of node.children) stack.push({ parent: ideaId, node: c });
    }
  }
  for (const raw of Array.isArray(noteLinks) ? noteLinks : []) {
    const l = readLink(raw);
    if (!l) continue;
    const a = nodeOfNote.get(l.src);
    const b = nodeOfNote.get(l.dst);
    if (!a || !b || a === b) continue;
    graph.links.push({ src: a, dst: b, label: l.label || "related", strength: l.strength });
  }
  return graph;
}

export function brainColour(brainId: string): string {
  return nameColour(`brain:${brainId}`);
}

function extensionOf(name: string): string {
  const m = /\.([A-Za-z0-9]{1,8})$/.exec(name);
  return m ? m[1].toLowerCase() : "";
}

export function noteRadius(ideaCount: number, degree: number): number {
  return 4 + Math.min(11, 0.45 * ideaCount + 1.1 * degree);
}

export interface BuildInput {
  graphs: ReadonlyArray<{ brain: BrainRow; graph: BrainGraphIn }>;
  notes: ReadonlyMap<string, NoteListItem>;
  projects: ReadonlyArray<ProjectRow>;
  /** Drawn ids of the note nodes whose ideas are shown. */
  expanded: ReadonlySet<string>;
  tagLinks: boolean;
  /** The node objects of the last build, reused by id so nodes keep their places. */
  previous?: ReadonlyMap<string, DrawnNode>;
  /** Randomness for where a new idea starts (tests pass a fixed one). */
  random?: () => number;
}

const pairKey = (a: string, b: string) => (a < b ? `${a}\u0000${b}` : `${b}\u0000${a}`);

export function buildGraph(input: BuildInput): DrawnGraph {
  const random = input.random ?? Math.random;
  const several = input.graphs.length > 1;
  const projects = new Map(input.projects.map((p) => [p.id, p]));
  const nodes: DrawnNode[] = [];
  const links: DrawnLink[] = [];
  const linked = new Set<string>();
  const placed = new Map<string, DrawnNode>();

  const reuse = (id: string): DrawnNode => {
    const held = input.previous?.get(id);
    return held ?? ({ id } as DrawnNode);
  };

  for (const { brain, graph } of input.graphs) {
    const prefix = `${brain.id}:`;
    const byId = new Map(graph.nodes.map((n) => [n.id, n]));
    const isIdea = (id: string) => byId.get(id)?.kind === "idea";
    const ideaChildren = new Map<string, string[]>();
    const degree = new Map<string, number>();
    const counts = new Map<string, DrawnNode["counts"]>();
    const countOf = (id: string) => {
      let c = counts.get(id);
      if (!c) counts.set(id, (c = { containsOut: 0, importsOut: 0, importsIn: 0, other: 0 }));
      return c;
    };
    for (const l of graph.links) {
      if (l.label === "idea") {
        const list = ideaChildren.get(l.src) ?? [];
        list.push(l.dst);
        ideaChildren.set(l.src, list);
        continue;
      }
      if (l.src === l.dst) continue;
      degree.set(l.src, (degree.get(l.src) ?? 0) + 1);
      degree.set(l.dst, (degree.get(l.dst) ?? 0) + 1);
      if (l.label === "contains") countOf(l.src).containsOut++;
      else if (l.label === "imports") {
        countOf(l.src).importsOut++;
        countOf(l.dst).importsIn++;
      } else {
        countOf(l.src).other++;
        countOf(l.dst).other++;
      }
    }
    const descendants = (id: string): Array<{ id: string; parent: string; depth: number }> => {
      const out: Array<{ id: string; parent: string; depth: number }> = [];
      const seen = new Set<string>([id]);
      const queue = (ideaChildren.get(id) ?? []).map((c) => ({ id: c, parent: id, depth: 0 }));
      while (queue.length > 0) {
        const next = queue.shift()!;
        if (seen.has(next.id) || !byId.has(next.id)) continue;
        seen.add(next.id);
        out.push(next);
        for (const c of ideaChildren.get(next.id) ?? []) queue.push({ id: c, parent: next.id, depth: next.depth + 1 });
      }
      return out;
    };

    const tint = several ? brainColour(brain.id) : "";
    const tagCarriers = new Map<string, string[]>();
    for (const raw of graph.nodes) {
      if (raw.kind === "idea") continue;
      const n = reuse(prefix + raw.id);
      const deg = degree.get(raw.id) ?? 0;
      let color: string;
      let radius: number;
      let category = raw.group;
      let tags = [...raw.tags];
      let summary = raw.summary;
      let label = raw.label;
      let pinned = false;
      let createdAt = "";
      let projectId = "";
      let ideaCount = 0;
      if (raw.kind === "note") {
        const note = input.notes.get(raw.refId);
        category = note?.category ?? raw.group;
        pinned = note?.pinned === true;
        createdAt = note?.created_at ?? "";
        projectId = note?.project_id ?? "";
        const project = projectId ? projects.get(projectId) : undefined;
        color = project ? projectColour(project) : nameColour(category);
        if (pinned) color = mixColour(color, "#ffffff", 0.22);
        for (const t of note?.tags ?? []) if (!tags.includes(t)) tags.push(t);
        summary = raw.summary || note?.summary_preview || "";
        label = raw.label || note?.title || "Untitled";
        ideaCount = descendants(raw.id).length;
        radius = noteRadius(ideaCount, deg);
      } else if (raw.kind === "dir") {
        color = mixColour(nameColour(raw.group || "folder"), DARK_BASE, 0.35);
        radius = 5 + Math.min(10, 0.35 * deg);
      } else if (raw.kind === "file") {
        color = nameColour(raw.group || extensionOf(raw.label));
        radius = 3.5 + Math.min(9, 0.7 * deg);
      } else {
        color = mixColour(nameColour(raw.group), DARK_BASE, 0.3);
        radius = 2.4 + Math.min(4, 0.3 * deg);
      }
      if (several) color = mixColour(color, tint, 0.28);
      tags = tags.filter((t, i) => tags.indexOf(t) === i);
      Object.assign(n, {
        rawId: raw.id,
        brainId: brain.id,
        brainName: brain.name,
        label,
        kind: raw.kind,
        refId: raw.refId,
        noteId: raw.kind === "note" ? raw.refId : "",
        category,
        pinned,
        tags,
        summary,
        confidence: raw.kind === "note" ? raw.confidence : null,
        ideaCount,
        degree: deg,
        createdAt,
        ownerLabel: "",
        projectId,
        radius,
        color,
        colorBright: mixColour(color, "#ffffff", 0.3),
        counts: counts.get(raw.id) ?? { containsOut: 0, importsOut: 0, importsIn: 0, other: 0 },
      });
      nodes.push(n);
      placed.set(n.id, n);
      for (const t of tags) {
        const list = tagCarriers.get(t) ?? [];
        list.push(n.id);
        tagCarriers.set(t, list);
      }
    }

    for (const l of graph.links) {
      if (l.label === "idea" || l.src === l.dst || isIdea(l.src) || isIdea(l.dst)) continue;
      const a = prefix + l.src;
      const b = prefix + l.dst;
      if (!placed.has(a) || !placed.has(b)) continue;
      const key = pairKey(a, b);
      if (linked.has(key)) continue;
      linked.add(key);
      links.push({ source: a, target: b, kind: l.label === "contains" ? "tag" : "note", label: l.label || "related", strength: linkStrength(l.strength) });
    }

    if (input.tagLinks) {
      for (const [tag, carriers] of tagCarriers) {
        if (carriers.length < 2 || carriers.length > 8) continue;
        for (let i = 0; i < carriers.length; i++) {
          for (let j = i + 1; j < carriers.length; j++) {
            const key = pairKey(carriers[i], carriers[j]);
            if (linked.has(key)) continue;
            linked.add(key);
            links.push({ source: carriers[i], target: carriers[j], kind: "tag", label: `#${tag}`, strength: 0.3 });
          }
        }
      }
    }

    for (const raw of graph.nodes) {
      if (raw.kind !== "note") continue;
      const note = placed.get(prefix + raw.id);
      if (!note || !input.expanded.has(note.id)) continue;
      const ideaColour = mixColour(note.color || EMPTY_NAME_COLOUR, DARK_BASE, 0.45);
      for (const d of descendants(raw.id)) {
        const id = prefix + d.id;
        if (placed.has(id)) continue;
        const idea = byId.get(d.id)!;
        const held = input.previous?.get(id);
        const n = reuse(id);
        if (!held) {
          const parent = placed.get(prefix + d.parent);
          if (parent && typeof parent.x === "number") {
            n.x = parent.x + (random() * 2 - 1) * 10;
            n.y = (parent.y ?? 0) + (random() * 2 - 1) * 10;
            n.z = parent.z ?? 0;
          }
        }
        Object.assign(n, {
          rawId: d.id,
          brainId: brain.id,
          brainName: brain.name,
          label: idea.label,
          kind: "idea",
          refId: idea.refId || raw.refId,
          noteId: raw.refId,
          category: note.category,
          pinned: false,
          tags: idea.tags,
          summary: idea.summary,
          confidence: null,
          ideaCount: 0,
          degree: 0,
          createdAt: note.createdAt,
          ownerLabel: note.label,
          projectId: note.projectId,
          radius: Math.max(1.8, 3 - 0.5 * d.depth),
          color: ideaColour,
          colorBright: mixColour(ideaColour, "#ffffff", 0.3),
          counts: { containsOut: 0, importsOut: 0, importsIn: 0, other: 0 },
        });
        nodes.push(n);
        placed.set(id, n);
        links.push({ source: prefix + d.parent, target: id, kind: "idea", label: "idea", strength: 0.5 });
      }
    }
  }
  return { nodes, links };
}

const endId = (end: unknown): string => (typeof end === "string" ? end : isObject(end) ? text(end.id) : "");

export function neighboursOf(links: ReadonlyArray<{ source: unknown; target: unknown }>): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  const add = (a: string, b: string) => {
    let s = out.get(a);
    if (!s) out.set(a, (s = new Set()));
    s.add(b);
  };
  for (const l of links) {
    const a = endId(l.source);
    const b = endId(l.target);
    add(a, b);
    add(b, a);
  }
  return out;
}

/** The nodes to highlight for a search and a project filter, or null when neither is active. */
export function highlightOf(
  nodes: ReadonlyArray<DrawnNode>,
  query: string,
  projectId: string | null,
): Set<string> | null {
  const q = query.trim().toLowerCase();
  let found: Set<string> | null = null;
  if (q !== "") {
    found = new Set(
      nodes
        .filter((n) => n.label.toLowerCase().includes(q) || n.refId.toLowerCase().includes(q) || n.tags.some((t) => t.toLowerCase().includes(q)))
        .map((n) => n.id),
    );
  }
  if (projectId) {
    const inProject = new Set(nodes.filter((n) => (n.kind === "note" || n.kind === "idea") && n.projectId === projectId).map((n) => n.id));
    found = found ? new Set([...found].filter((id) => inProject.has(id))) : inProject;
  }
  return found;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function shortDate(iso: string): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
}

/** The line under the detail card's label. */
export function detailText(node: DrawnNode): string {
  if (node.kind === "idea") return `Part of “${node.ownerLabel}”`;
  if (node.kind === "note") {
    return [plural(node.ideaCount, "idea", "ideas"), plural(node.degree, "link", "links"), shortDate(node.createdAt)].filter((p) => p !== "").join(" · ");
  }
  const c = node.counts;
  const parts: string[] = [];
  if (c.containsOut > 0) parts.push(`contains ${c.containsOut}`);
  if (c.importsOut > 0) parts.push(`imports ${c.importsOut}`);
  if (c.importsIn > 0) parts.push(`imported by ${c.importsIn}`);
  if (c.other > 0) parts.push(`${c.other} other ${c.other === 1 ? "link" : "links"}`);
  return parts.join(" · ");
}

const words = (s: string) =>
  s
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "")
    .join(" ");

/** Whether the summary says something the label does not. */
export function summaryAddsSomething(label: string, summary: string): boolean {
  const l = words(label);
  const s = words(summary);
  if (s === "" || s === l) return false;
  if (s.startsWith(l) && s.length - l.length <= 16) return false;
  if (l.startsWith(s)) return false;
  return true;
}

/** The name a new brain takes from a dropped or typed path. */
export function brainNameFromPath(path: string): string {
  const parts = path
    .trim()
    .split(/[\\/]+/)
    .filter((p) => p !== "");
  if (parts.length === 0) return "";
  const last = parts[parts.length - 1];
  const m = /^(.*)\.([A-Za-z0-9]{1,8})$/.exec(last);
  if (m) {
    if (parts.length > 1 && !/^[A-Za-z]:$/.test(parts[parts.length - 2])) return parts[parts.length - 2];
    return m[1] || last;
  }
  return last;
}

/** A label as drawn: at most 35 characters and "…" when longer than 36. */
export function labelText(label: string): string {
  const chars = Array.from(label);
  return chars.length > 36 ? `${chars.slice(0, 35).join("")}…` : label;
}
