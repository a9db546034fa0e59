// How the library sorts notes and outside holdings into shelves and albums. Plain functions of the
// store's notes, projects and organizer modes and of the holdings catalog: the library view, the home
// dashboard's Library card and the note view's tag marks all read them.

import type { NoteListItem, OrganizerMode, ProjectRow } from "../../core/types";
import { nameColour, projectColour } from "../../theme/colours";

// ---------------------------------------------------------------------------------------------
// Tags

/** The key tags are compared by: trimmed, lower case, apostrophes removed. */
export function tagKey(tag: string | null | undefined): string {
  return (tag ?? "").trim().toLowerCase().replace(/['’]/g, "");
}

function pluralOf(one: string, other: string): boolean {
  if (other === one + "s" || other === one + "es") return true;
  return one.endsWith("y") && other === one.slice(0, -1) + "ies";
}

/** Two tag keys name the same thing: equal, or one is the other's plural ("roof"/"roofs", "box"/"boxes", "city"/"cities"). */
export function keysAlike(a: string, b: string): boolean {
  if (a === "" || b === "") return false;
  return a === b || pluralOf(a, b) || pluralOf(b, a);
}

/** Tag likeness of two tags as written. An empty tag is like nothing. */
export function tagsAlike(a: string | null | undefined, b: string | null | undefined): boolean {
  return keysAlike(tagKey(a), tagKey(b));
}

/** Tags the organizer adds about itself; never shown. */
export function isHiddenTag(tag: string | null | undefined): boolean {
  return (tag ?? "").trim().toLowerCase() === "from ai";
}

/** Keeps the first of each group of alike tags, trimmed; blanks dropped. */
export function dedupeTags(tags: readonly (string | null | undefined)[]): string[] {
  const kept: string[] = [];
  for (const raw of tags) {
    const tag = (raw ?? "").trim();
    if (tag === "") continue;
    if (kept.some((k) => tagsAlike(k, tag))) continue;
    kept.push(tag);
  }
  return kept;
}

// ---------------------------------------------------------------------------------------------
// Records

/** An item the user keeps outside the notes: a folder brain, a Drive item, a repository, a file. */
export interface Holding {
  key: string;
  name: string;
  /** A short source tag: "Drive", "GitHub" or empty. */
  mark: string;
  /** A path, a full repository name or a content type. */
  meta: string;
  kind: "folder" | "drive" | "repo" | "file" | "dir";
  id: string;
  /** The text the placement rule searches. */
  path: string;
  /** Where a click opens it; a local path only for files of this computer. */
  openUrl?: string;
  /** Set by `placeHoldings`. */
  projectId?: string;
}

export type ShelfKind = "pinned" | "project" | "lens" | "cluster" | "unfiled";

export interface Shelf {
  id: string;
  kind: ShelfKind;
  label: string;
  count: number;
  /** The project id, lens id or cluster key the shelf stands for. */
  ref: string;
}

export type AlbumKind = "images" | "pdf" | "video" | "audio";

export interface AlbumPreview {
  key: string;
  name: string;
  ext: string;
  accent: string;
  thumb?: string;
  glyph: string;
}

export interface Album {
  id: string;
  kind: AlbumKind;
  label: string;
  count: number;
  previews: AlbumPreview[];
}

export const MAX_PROJECT_SHELVES = 6;
export const MIN_GROUP_NOTES = 2;
export const CLUSTER_MAX_SHARE = 0.8;
export const MIN_UNFILED = 2;
export const MAX_SHELF_TILES = 7;
export const RECENT_MS = 48 * 3600 * 1000;

type ShelfNote = Pick<NoteListItem, "id" | "title" | "created_at" | "project_id" | "lens" | "tags" | "category" | "pinned" | "trashed"> &
  Partial<NoteListItem>;
type ShelfProject = Pick<ProjectRow, "id" | "name"> & Partial<ProjectRow>;
type ShelfMode = Pick<OrganizerMode, "id" | "label"> & Partial<OrganizerMode>;

const collator = new Intl.Collator(undefined);
const localeCompare = (a: string, b: string) => collator.compare(a, b);

function projectOf(note: ShelfNote): string {
  return (note.project_id ?? "").trim();
}

function lensOf(note: ShelfNote): string {
  return (note.lens ?? "").trim();
}

/** A note's stamp: its project's name, else its lens's label, else its category. */
export function noteStamp(note: ShelfNote, projects: readonly ShelfProject[], modes: readonly ShelfMode[]): string {
  const pid = projectOf(note);
  const project = pid ? projects.find((p) => p.id === pid) : undefined;
  const name = (project?.name ?? "").trim();
  if (name) return name;
  const lens = lensOf(note);
  if (lens) {
    const label = (modes.find((m) => m.id === lens)?.label ?? lens).trim();
    if (label) return label;
  }
  return (note.category ?? "").trim();
}

// ---------------------------------------------------------------------------------------------
// Holdings

/** Lower-case letters and digits only. */
export function reduceForPlacement(text: string): string {
  const lower = text.toLowerCase();
  // Plain ASCII text (most names and paths) skips the Unicode pattern.
  if (/^[\x00-\x7f]*$/.test(lower)) return lower.replace(/[^a-z0-9]/g, "");
  return lower.replace(/[^\p{L}\p{N}]/gu, "");
}

export const MIN_PLACEMENT_CHARS = 4;

/** Gives each holding the first project whose name or an alias (4 characters or more, reduced) occurs in its name and path. */
export function placeHoldings<H extends Holding>(holdings: readonly H[], projects: readonly ShelfProject[]): H[] {
  const needles = projects
    .filter((p) => (p.id ?? "") !== "")
    .map((p) => ({
      id: p.id,
      words: [p.name, ...(p.aliases ?? [])].map((w) => reduceForPlacement(w ?? "")).filter((w) => [...w].length >= MIN_PLACEMENT_CHARS),
    }));
  return holdings.map((h) => {
    const hay = reduceForPlacement(`${h.name} ${h.path}`);
    const hit = needles.find((n) => n.words.some((w) => hay.includes(w)));
    return { ...h, projectId: hit ? hit.id : "" };
  });
}

const IMAGE_EXTS = ["png", "jpg", "jpeg", "heic", "heif", "gif", "webp", "bmp", "svg", "tif", "tiff", "avif"];
const VIDEO_EXTS = ["mp4", "mov", "avi", "mkv", "webm", "m4v", "wmv"];
const AUDIO_EXTS = ["mp3", "wav", "m4a", "aac", "ogg", "flac", "wma", "aiff"];
const THUMB_EXTS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif"];

/** The lower-case extension of the last path part of a name ("" when it has none). */
export function extensionOf(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  return dot > 0 || (dot === 0 && last.length > 1) ? last.slice(dot + 1).toLowerCase() : "";
}

/** What album a holding belongs in; folders and repositories have none. */
export function holdingFileKind(h: Pick<Holding, "kind" | "name" | "meta">): AlbumKind | null {
  if (h.kind === "folder" || h.kind === "repo" || h.kind === "dir") return null;
  const type = (h.meta ?? "").trim().toLowerCase();
  if (type.startsWith("image/")) return "images";
  if (type === "application/pdf") return "pdf";
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("audio/")) return "audio";
  const ext = extensionOf(h.name);
  if (IMAGE_EXTS.includes(ext)) return "images";
  if (ext === "pdf") return "pdf";
  if (VIDEO_EXTS.includes(ext)) return "video";
  if (AUDIO_EXTS.includes(ext)) return "audio";
  return null;
}

const ALBUM_ORDER: readonly AlbumKind[] = ["images", "pdf", "video", "audio"];
const ALBUM_LABELS: Record<AlbumKind, string> = { images: "Images", pdf: "PDF", video: "Video", audio: "Audio" };

/** The thumbnail address of a Drive file, 200 pixels wide. */
export function driveThumbnail(id: string): string {
  return `https://drive.google.com/thumbnail?id=${encodeURIComponent(id)}&sz=w200`;
}

function previewGlyph(kind: AlbumKind, ext: string): string {
  if (kind === "images") {
    if (ext === "heic" || ext === "heif") return "HEIC";
    if (ext === "svg") return "SVG";
    if (ext === "gif") return "GIF";
    return "";
  }
  if (kind === "pdf") return "PDF";
  if (kind === "video") return "▶";
  return "♪";
}

/**
 * Holdings grouped by file kind (images, PDF, video, audio; only kinds that occur), each with its
 * count and its first three as previews. `localAsset` turns a local path into an address the page
 * can load.
 */
export function computeAlbums(holdings: readonly Holding[], localAsset: (path: string) => string): Album[] {
  const groups = new Map<AlbumKind, Holding[]>();
  for (const h of holdings) {
    const kind = holdingFileKind(h);
    if (!kind) continue;
    const list = groups.get(kind);
    if (list) list.push(h);
    else groups.set(kind, [h]);
  }
  return ALBUM_ORDER.filter((k) => groups.has(k)).map((kind) => {
    const list = groups.get(kind)!;
    return {
      id: `album:${kind}`,
      kind,
      label: ALBUM_LABELS[kind],
      count: list.length,
      previews: list.slice(0, 3).map((h) => {
        const ext = extensionOf(h.name);
        const preview: AlbumPreview = { key: h.key, name: h.name, ext, accent: nameColour(h.name), glyph: previewGlyph(kind, ext) };
        if (kind === "images" && THUMB_EXTS.includes(ext)) {
          if (h.kind === "drive" && h.id) preview.thumb = driveThumbnail(h.id);
          else if (h.kind === "file" && h.openUrl) preview.thumb = localAsset(h.openUrl);
        }
        return preview;
      }),
    };
  });
}

/** The holdings of one album. */
export function albumHoldings(kind: AlbumKind, holdings: readonly Holding[]): Holding[] {
  return holdings.filter((h) => holdingFileKind(h) === kind);
}

// ---------------------------------------------------------------------------------------------
// Shelves

export interface ShelfInput {
  notes: readonly ShelfNote[];
  projects: readonly ShelfProject[];
  modes: readonly ShelfMode[];
  /** Placed holdings (see `placeHoldings`). */
  holdings?: readonly Holding[];
}

const KIND_RANK: Record<ShelfKind, number> = { pinned: 0, project: 1, lens: 2, cluster: 3, unfiled: 4 };

function noteHasTagAlike(note: ShelfNote, key: string): boolean {
  if (keysAlike(tagKey(note.category), key)) return true;
  return (note.tags ?? []).some((t) => keysAlike(tagKey(t), key));
}

/**
 * The shelves of a library, ordered for the tiles: pinned, projects (at most 6), lenses, clusters of
 * shared tags, unfiled; within a kind by count, then label.
 */
export function computeShelves({ notes: all, projects, modes, holdings = [] }: ShelfInput): Shelf[] {
  const notes = all.filter((n) => !n.trashed);
  const shelves: Shelf[] = [];

  const pinned = notes.filter((n) => n.pinned).length;
  if (pinned > 0) shelves.push({ id: "pinned", kind: "pinned", label: "Pinned", count: pinned, ref: "" });

  const byProject = new Map<string, number>();
  for (const n of notes) {
    const pid = projectOf(n);
    if (pid) byProject.set(pid, (byProject.get(pid) ?? 0) + 1);
  }
  for (const h of holdings) {
    if (h.projectId) byProject.set(h.projectId, (byProject.get(h.projectId) ?? 0) + 1);
  }
  const seenProjects = new Set<string>();
  projects
    .filter((p) => {
      if (!p.id || seenProjects.has(p.id)) return false;
      seenProjects.add(p.id);
      return (byProject.get(p.id) ?? 0) > 0;
    })
    .map((p) => ({ p, count: byProject.get(p.id) ?? 0 }))
    .sort((a, b) => b.count - a.count || localeCompare(a.p.name ?? "", b.p.name ?? ""))
    .slice(0, MAX_PROJECT_SHELVES)
    .forEach(({ p, count }) => shelves.push({ id: `project:${p.id}`, kind: "project", label: p.name ?? "", count, ref: p.id }));

  const byLens = new Map<string, number>();
  for (const n of notes) {
    const lens = lensOf(n);
    if (lens) byLens.set(lens, (byLens.get(lens) ?? 0) + 1);
  }
  [...byLens.entries()]
    .filter(([, count]) => count >= MIN_GROUP_NOTES)
    .sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .forEach(([lens, count]) => {
      const label = (modes.find((m) => m.id === lens)?.label ?? "").trim() || lens;
      shelves.push({ id: `lens:${lens}`, kind: "lens", label, count, ref: lens });
    });

  const population = notes.length + holdings.length;
  if (population >= 2) {
    const reserved = [
      ...projects.flatMap((p) => [p.name, ...(p.aliases ?? [])]),
      ...modes.flatMap((m) => [m.label, m.id]),
    ]
      .map((w) => tagKey(w))
      .filter((k) => k !== "");
    const reservedSeen = new Map<string, boolean>();
    const counts = new Map<string, { label: string; count: number }>();
    // A library repeats the same tags over and over: each is reduced to its key once.
    const shownKeys = new Map<string, string>();
    const shownKey = (raw: string | null | undefined): string => {
      const text = raw ?? "";
      let key = shownKeys.get(text);
      if (key === undefined) {
        key = isHiddenTag(text) ? "" : tagKey(text);
        shownKeys.set(text, key);
      }
      return key;
    };
    for (const n of notes) {
      const seen = new Set<string>();
      for (const raw of [...(n.tags ?? []), n.category ?? ""]) {
        const key = shownKey(raw);
        if (key === "" || seen.has(key)) continue;
        let isReserved = reservedSeen.get(key);
        if (isReserved === undefined) {
          isReserved = reserved.some((r) => keysAlike(r, key));
          reservedSeen.set(key, isReserved);
        }
        if (isReserved) continue;
        seen.add(key);
        const held = counts.get(key);
        if (held) held.count += 1;
        else counts.set(key, { label: (raw ?? "").trim(), count: 1 });
      }
    }
    const ceiling = Math.floor(CLUSTER_MAX_SHARE * population);
    [...counts.entries()]
      .filter(([, c]) => c.count >= MIN_GROUP_NOTES && c.count <= ceiling)
      .sort((a, b) => b[1].count - a[1].count || localeCompare(a[1].label, b[1].label))
      .forEach(([key, c]) => {
        shelves.push({ id: `cluster:${key}`, kind: "cluster", label: c.label, count: 0, ref: key });
      });
  }

  const unfiled = notes.filter((n) => !projectOf(n)).length + holdings.filter((h) => !h.projectId).length;
  if (unfiled >= MIN_UNFILED) shelves.push({ id: "unfiled", kind: "unfiled", label: "Unfiled", count: unfiled, ref: "" });

  // Counts by the same rules as `shelfCount`, from indexes built once (a library can hold
  // thousands of notes and a hundred clusters).
  const index = clusterIndex(notes);
  for (const s of shelves) {
    if (s.kind === "project") s.count = byProject.get(s.ref) ?? 0;
    else if (s.kind === "lens") s.count = byLens.get(s.ref) ?? 0;
    else if (s.kind === "cluster") s.count = index(s.ref);
  }
  return orderShelves(shelves);
}

/** The keys that may be alike `key`: itself, its plurals and its singulars. */
function alikeCandidates(key: string): string[] {
  const out = [key, key + "s", key + "es"];
  if (key.endsWith("y")) out.push(key.slice(0, -1) + "ies");
  if (key.endsWith("s")) out.push(key.slice(0, -1));
  if (key.endsWith("es")) out.push(key.slice(0, -2));
  if (key.endsWith("ies")) out.push(key.slice(0, -3) + "y");
  return out.filter((c) => keysAlike(c, key));
}

/** Counts, for a cluster key, the notes with a tag or category alike it. */
function clusterIndex(notes: readonly ShelfNote[]): (key: string) => number {
  const byKey = new Map<string, number[]>();
  const keys = new Map<string, string>();
  const keyOf = (raw: string | null | undefined): string => {
    const text = raw ?? "";
    let key = keys.get(text);
    if (key === undefined) {
      key = tagKey(text);
      keys.set(text, key);
    }
    return key;
  };
  notes.forEach((n, i) => {
    const own = new Set<string>();
    own.add(keyOf(n.category));
    for (const t of n.tags ?? []) own.add(keyOf(t));
    for (const k of own) {
      if (k === "") continue;
      const list = byKey.get(k);
      if (list) list.push(i);
      else byKey.set(k, [i]);
    }
  });
  return (key) => {
    const lists: number[][] = [];
    for (const c of new Set(alikeCandidates(key))) {
      const list = byKey.get(c);
      if (list) lists.push(list);
    }
    // A note is in a key's list once: one list alone needs no union.
    if (lists.length === 1) return lists[0].length;
    const hit = new Set<number>();
    for (const list of lists) for (const i of list) hit.add(i);
    return hit.size;
  };
}

/** How many items a shelf holds (its notes that are not trashed and its holdings). */
export function shelfCount(shelf: Pick<Shelf, "kind" | "ref">, all: readonly ShelfNote[], holdings: readonly Holding[] = []): number {
  const notes = all.filter((n) => !n.trashed);
  return shelfNotes(shelf, notes, false).length + shelfHoldings(shelf, holdings).length;
}

/** Tile order: kind, then count (most first), then label. */
export function orderShelves(shelves: readonly Shelf[]): Shelf[] {
  return [...shelves].sort((a, b) => KIND_RANK[a.kind] - KIND_RANK[b.kind] || b.count - a.count || localeCompare(a.label, b.label));
}

/** Up to 7 tiles show; with more, the first 6 show and the rest wait behind a "More" tile. */
export function splitShelfTiles<S>(shelves: readonly S[]): { visible: S[]; overflow: S[] } {
  if (shelves.length <= MAX_SHELF_TILES) return { visible: [...shelves], overflow: [] };
  return { visible: shelves.slice(0, MAX_SHELF_TILES - 1), overflow: shelves.slice(MAX_SHELF_TILES - 1) };
}

/** The shelf's notes: over the live notes, or in trash mode over the trashed ones (a pinned shelf then gives them all). */
export function shelfNotes<N extends ShelfNote>(shelf: Pick<Shelf, "kind" | "ref">, all: readonly N[], trashMode: boolean): N[] {
  const notes = all.filter((n) => Boolean(n.trashed) === trashMode);
  switch (shelf.kind) {
    case "pinned":
      return trashMode ? notes : notes.filter((n) => n.pinned);
    case "unfiled":
      return notes.filter((n) => !projectOf(n));
    case "lens":
      return notes.filter((n) => lensOf(n) === shelf.ref);
    case "project":
      return notes.filter((n) => projectOf(n) === shelf.ref);
    case "cluster":
      return notes.filter((n) => noteHasTagAlike(n, shelf.ref));
    default:
      return [];
  }
}

export function shelfHoldings(shelf: Pick<Shelf, "kind" | "ref">, holdings: readonly Holding[]): Holding[] {
  if (shelf.kind === "unfiled") return holdings.filter((h) => !h.projectId);
  if (shelf.kind === "project") return holdings.filter((h) => h.projectId === shelf.ref);
  return [];
}

/** A tile's colour: the project's, the page's accent for Pinned, else the palette colour of the label. */
export function shelfAccent(shelf: Pick<Shelf, "kind" | "ref" | "label">, projects: readonly ShelfProject[], pageAccent: string): string {
  if (shelf.kind === "project") {
    const p = projects.find((x) => x.id === shelf.ref);
    return projectColour({ color: p?.color ?? null, name: p?.name ?? shelf.label });
  }
  if (shelf.kind === "pinned") return pageAccent;
  return nameColour(shelf.label);
}

/** A tile's mark: the label's first letter in upper case ("·" when empty). */
export function shelfMark(label: string): string {
  const first = [...label.trim()][0];
  return first ? first.toUpperCase() : "·";
}

/** Shelf order of notes: pinned first (when asked), then by project name (no project last), then newest first. */
export function sortShelfNotes<N extends ShelfNote>(notes: readonly N[], projects: readonly ShelfProject[], pinnedFirst: boolean): N[] {
  const names = new Map(projects.map((p) => [p.id, p.name ?? ""]));
  const projectName = (n: N): string | null => {
    const pid = projectOf(n);
    return pid && names.has(pid) ? names.get(pid)! : null;
  };
  return [...notes].sort((a, b) => {
    if (pinnedFirst && Boolean(a.pinned) !== Boolean(b.pinned)) return a.pinned ? -1 : 1;
    const pa = projectName(a);
    const pb = projectName(b);
    if (pa !== pb) {
      if (pa === null) return 1;
      if (pb === null) return -1;
      const c = localeCompare(pa, pb);
      if (c !== 0) return c;
    }
    const ta = a.created_at ?? "";
    const tb = b.created_at ?? "";
    return ta < tb ? 1 : ta > tb ? -1 : 0;
  });
}

/** The stamp every note of a shelf shares (2 notes or more, all alike the first one's), else "". */
export function sharedStamp(notes: readonly ShelfNote[], projects: readonly ShelfProject[], modes: readonly ShelfMode[]): string {
  if (notes.length < 2) return "";
  const first = noteStamp(notes[0], projects, modes);
  if (first === "") return "";
  return notes.every((n) => tagsAlike(first, noteStamp(n, projects, modes))) ? first : "";
}

/** Created less than 48 hours before `now`. */
export function isRecent(note: Pick<NoteListItem, "created_at">, now: number): boolean {
  const t = Date.parse(note.created_at ?? "");
  return Number.isFinite(t) && now - t < RECENT_MS;
}
