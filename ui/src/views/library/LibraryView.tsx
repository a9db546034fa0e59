// The library: tiles of shelves and albums, and, when one is opened, its notes and holdings.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { assetUrl, errorText } from "../../core/bridge";
import { sameJson } from "../../core/loads";
import { listBrains, listLocalFileCatalog, retryFailedNotes, setOrganizerMode } from "../../core/commands";
import { reloadNotes, reloadNotesAtPause, reloadTrashed, setModes, useStoreSelect } from "../../core/store";
import { LIBRARY_OPEN_CHANNEL, openOrNotify } from "../../core/systemOpen";
import { notify } from "../../core/toasts";
import type { NoteListItem, OrganizerMode, ProjectRow } from "../../core/types";
import { CardMenu, ChipFold, type CardMenuItem } from "../../overlays/overlays";
import { useFrame } from "../../shell/frameContext";
import { navigate } from "../../shell/routes";
import { activateOnKey, ViewPage } from "../../shell/viewParts";
import { projectColour } from "../../theme/colours";
import { formatDuration, statusTone } from "../sessions/sessionRules";
import { folderHoldings, isDriveRoot, joinHoldings, localFileHoldings } from "./holdings";
import { useLibraryLinks, type OrganizeRoot } from "./libraryLinks";
import { lensesInUse, modesToast, readSwitch, rowMarks, SHOW_PINNED_KEY, SHOW_TRASH_KEY, writeSwitch } from "./libraryRules";
import {
  albumHoldings,
  computeAlbums,
  isRecent,
  placeHoldings,
  sharedStamp,
  shelfAccent,
  shelfHoldings,
  shelfMark,
  shelfNotes,
  sortShelfNotes,
  splitShelfTiles,
  type Album,
  type AlbumKind,
  type Holding,
  type Shelf,
} from "./shelfRules";
import { shelvesFor } from "./heldShelves";
import "./library.css";

const PAGE_ACCENT = "#548E8B";
/** What an empty place says while only the first notes are in. */
const LOADING = "Loading notes…";
const NO_CATALOGS = { drive: [] as Holding[], github: [] as Holding[], otherFiles: [] as Holding[], pickedRoots: [] as OrganizeRoot[] };

/** Opens a holding's address, file or folder; when nothing could open it, a toast says so. */
function openHolding(h: Holding) {
  if (h.openUrl) void openOrNotify(h.openUrl, LIBRARY_OPEN_CHANNEL);
}

// One formatter for every row: `toLocaleDateString` with options makes a new one per call, about a
// millisecond each, which a shelf of a thousand rows paid in full while it was scrolled.
const ROW_DATE = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });

function localDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : ROW_DATE.format(d);
}

function useHoldings(): { holdings: Holding[]; roots: OrganizeRoot[] } {
  const links = useLibraryLinks();
  const [raw, setRaw] = useState<Holding[][]>([[], [], [], [], []]);
  const [picked, setPicked] = useState<OrganizeRoot[]>([]);
  const loadCatalogs = links.loadCatalogHoldings;
  const after = links.afterHoldings;
  useEffect(() => {
    let gone = false;
    void (async () => {
      const brains = listBrains().then(folderHoldings, () => [] as Holding[]);
      const local = listLocalFileCatalog().then(localFileHoldings, () => localFileHoldings(null));
      const catalogs = loadCatalogs
        ? local
            .then((l) => loadCatalogs(l.machineId))
            .catch(() => NO_CATALOGS)
        : Promise.resolve(NO_CATALOGS);
      const [folders, mine, outside] = await Promise.all([brains, local, catalogs]);
      if (gone) return;
      // The same holdings again keep the lists held, so the shelves are not computed again for nothing.
      const next = [folders, outside.drive.filter((h) => !isDriveRoot(h)), outside.github, mine.holdings, outside.otherFiles];
      setRaw((held) => (sameJson(held, next) ? held : next));
      const roots = outside.pickedRoots ?? [];
      setPicked((held) => (sameJson(held, roots) ? held : roots));
      if (after) await after().catch(() => {});
    })();
    return () => {
      gone = true;
    };
  }, [loadCatalogs, after]);
  const holdings = useMemo(() => joinHoldings(raw), [raw]);
  const roots = useMemo<OrganizeRoot[]>(
    () => [...picked, ...raw[0].map((h) => ({ key: h.key, name: h.name, kind: "folder" as const }))],
    [raw, picked],
  );
  return { holdings, roots };
}

export function LibraryView() {
  // At start-up a large library draws from its first notes until the whole list is in.
  const storeNotes = useStoreSelect((s) => s.firstNotes ?? s.notes);
  const partial = useStoreSelect((s) => s.firstNotes !== null);
  const trashed = useStoreSelect((s) => s.trashed);
  const projects = useStoreSelect((s) => s.projects);
  const modes = useStoreSelect((s) => s.modes);
  const frame = useFrame();
  const { projectFilter, setProjectFilter } = frame;
  const links = useLibraryLinks();

  const [showPinned, toggleShowPinned] = useStoredSwitch(SHOW_PINNED_KEY, true);
  const [showTrash, toggleShowTrash] = useStoredSwitch(SHOW_TRASH_KEY, false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [lens, setLens] = useState("all");
  const [expanded, setExpanded] = useState(false);
  const [retrying, setRetrying] = useState(false);

  // The list is read again once the person pauses; one being read right now is fresh enough.
  useEffect(() => reloadNotesAtPause(), []);
  useEffect(() => {
    if (showTrash) void reloadTrashed();
  }, [showTrash]);

  // A refresh that brings the same notes again keeps the store's lists as they were (the same
  // objects), so a large library is not sorted into shelves and drawn again for nothing.
  const notes = useMemo(() => {
    if (trashed.length === 0) return storeNotes;
    const ids = new Set(storeNotes.map((n) => n.id));
    return [...storeNotes, ...trashed.filter((n) => !ids.has(n.id)).map((n) => ({ ...n, trashed: true }))];
  }, [storeNotes, trashed]);

  const { holdings: rawHoldings, roots } = useHoldings();
  const holdings = useMemo(() => placeHoldings(rawHoldings, projects), [rawHoldings, projects]);
  // Worked out ahead when the page was idle, or kept from the last opening, where the inputs are the same.
  const shelves = useMemo(() => shelvesFor({ notes, projects, modes, holdings }), [notes, projects, modes, holdings]);
  const albums = useMemo(() => computeAlbums(holdings, assetUrl), [holdings]);
  const tiles = useMemo(() => splitShelfTiles(shelves), [shelves]);

  const openShelf = openId ? shelves.find((s) => s.id === openId) ?? null : null;
  const openAlbum = openId && openId.startsWith("album:") ? albums.find((a) => a.id === openId) ?? null : null;
  const albumKind = openId && openId.startsWith("album:") ? (openId.slice(6) as AlbumKind) : null;

  const open = useCallback(
    (shelf: Shelf) => {
      setOpenId(shelf.id);
      setProjectFilter(shelf.kind === "project" ? shelf.ref : "all");
      setLens(shelf.kind === "lens" ? shelf.ref : "all");
    },
    [setProjectFilter],
  );
  const openAlbumTile = (album: Album) => {
    setOpenId(album.id);
    setProjectFilter("all");
  };
  const back = useCallback(() => {
    setOpenId(null);
    setLens("all");
    setExpanded(false);
    setProjectFilter("all");
  }, [setProjectFilter]);
  const openUnfiled = () => {
    setOpenId("unfiled");
    setLens("all");
    setProjectFilter("none");
  };

  const toggleMode = async (mode: OrganizerMode) => {
    try {
      const next = await setOrganizerMode(mode.id, !mode.enabled);
      const list = Array.isArray(next) ? next : [];
      setModes(list);
      notify("organizer", modesToast(list));
    } catch (e) {
      notify("organizer", errorText(e), "error");
    }
  };

  const noteShelfOpen = openId !== null && !openId.startsWith("album:");
  // A shelf that is open but has no tile (an empty unfiled shelf, a project without notes) still lists.
  const shelfForList = useMemo<Pick<Shelf, "kind" | "ref" | "label"> | null>(() => {
    if (!noteShelfOpen || openId === null) return null;
    if (openShelf) return openShelf;
    if (openId === "unfiled") return { kind: "unfiled", ref: "", label: "Unfiled" };
    if (openId.startsWith("project:")) {
      const ref = openId.slice("project:".length);
      return { kind: "project", ref, label: projects.find((p) => p.id === ref)?.name ?? "" };
    }
    return null;
  }, [noteShelfOpen, openId, openShelf, projects]);
  const inUse = useMemo(() => lensesInUse(notes), [notes]);

  const listed = useMemo(() => {
    if (!shelfForList) return null;
    const byLens = (n: NoteListItem) => lens === "all" || (n.lens ?? "").trim() === lens;
    const live = sortShelfNotes(shelfNotes(shelfForList, notes, false).filter(byLens), projects, showPinned);
    const gone = showTrash ? sortShelfNotes(shelfNotes(shelfForList, notes, true).filter(byLens), projects, false) : [];
    return { live, holdings: shelfHoldings(shelfForList, holdings), gone };
  }, [shelfForList, notes, lens, projects, showPinned, showTrash, holdings]);

  const openProject = shelfForList?.kind === "project" ? projects.find((p) => p.id === shelfForList.ref) ?? null : null;
  const chosenMode = lens !== "all" ? modes.find((m) => m.id === lens) : undefined;
  const lensLabel = lens !== "all" ? (chosenMode?.label ?? lens) : "";
  const contextStamp = openProject ? openProject.name : lensLabel || (listed ? sharedStamp(listed.live, projects, modes) : "");
  const hasFailed = (listed?.live ?? []).some((n) => n.status === "error") || (listed?.gone ?? []).some((n) => n.status === "error");

  const retry = async () => {
    setRetrying(true);
    try {
      const n = await retryFailedNotes();
      notify("organizer", `Retrying ${n} failed note(s)…`);
      await reloadNotes();
    } catch (e) {
      // A click handler's failure has no one else to tell: it is a toast, never a page error.
      notify("organizer", errorText(e), "error");
    } finally {
      setRetrying(false);
    }
  };

  const afterNoteChange = useCallback(() => {
    if (showTrash) void reloadTrashed();
  }, [showTrash]);
  const markContext = useMemo(
    () => ({ contextStamp, hiddenProject: openProject?.name ?? "", projects, modes }),
    [contextStamp, openProject, projects, modes],
  );
  const OrganizePanel = links.OrganizePanel;

  return (
    <ViewPage view="library" className="library-view" title="Library">
      {openId !== null ? (
        <div className="library-back-bar">
          <button type="button" className="ghost-btn" onClick={back}>
            Back
          </button>
          <span className="library-open-label">{openShelf?.label ?? openAlbum?.label ?? shelfForList?.label ?? ""}</span>
        </div>
      ) : null}
      {OrganizePanel ? <OrganizePanel roots={roots} shelfKind={openId === null ? null : albumKind ? "album" : (shelfForList?.kind ?? null)} /> : null}
      <div className="library-prefs">
        <SwitchChip label="Show pinned" on={showPinned} onToggle={toggleShowPinned} />
        <SwitchChip label="Show trash" on={showTrash} onToggle={toggleShowTrash} />
        {modes.length > 0 ? (
          <ChipFold label="Lenses" active={modes.some((m) => m.enabled)}>
            <LensSwitches modes={modes} onToggle={(m) => void toggleMode(m)} />
          </ChipFold>
        ) : null}
      </div>
      {noteShelfOpen && (inUse.length > 1 || projects.length > 0) ? (
        <ChipFold
          summary={
            projectFilter === "none" ? "No project" : openProject ? `● ${openProject.name}` : lensLabel || "Tags"
          }
          active={lens !== "all" || (openProject !== null && projectFilter !== "all")}
        >
          {inUse.length > 1 ? (
            <div className="chip-row" role="group" aria-label="Lenses in use">
              <button type="button" className={`project-chip${lens === "all" ? " active" : ""}`} onClick={() => setLens("all")}>
                Any lens
              </button>
              {inUse.map((l) => {
                const m = modes.find((x) => x.id === l);
                return (
                  <button key={l} type="button" className={`project-chip${lens === l ? " active" : ""}`} title={m?.description ?? ""} onClick={() => setLens(l)}>
                    {m?.label ?? l}
                  </button>
                );
              })}
            </div>
          ) : null}
          <ProjectChips
            projects={projects}
            notes={notes}
            partial={partial}
            filter={projectFilter}
            onAll={back}
            onNone={openUnfiled}
            onProject={(p) => {
              const shelf = shelves.find((s) => s.id === `project:${p.id}`);
              open(shelf ?? { id: `project:${p.id}`, kind: "project", label: p.name, count: 0, ref: p.id });
            }}
            onManage={links.openProjects}
          />
        </ChipFold>
      ) : null}
      {noteShelfOpen && hasFailed ? (
        <button type="button" className="btn library-retry" disabled={retrying} onClick={() => void retry()}>
          {retrying ? "Retrying…" : "Retry failed notes"}
        </button>
      ) : null}
      {openId === null ? (
        <LibraryHome
          tiles={tiles}
          partial={partial}
          expanded={expanded}
          onExpand={() => setExpanded(true)}
          albums={albums}
          projects={projects}
          onShelf={open}
          onAlbum={openAlbumTile}
        />
      ) : albumKind ? (
        <AlbumList holdings={albumHoldings(albumKind, holdings)} />
      ) : listed ? (
        <ShelfList
          key={`${openId ?? ""}|${lens}|${showTrash ? 1 : 0}|${showPinned ? 1 : 0}`}
          listed={listed}
          partial={partial}
          empty={
            partial ? LOADING : notes.some((n) => !n.trashed) && projectFilter !== "all" ? "No notes under this project yet." : "Nothing here yet."
          }
          markContext={markContext}
          onChange={afterNoteChange}
        />
      ) : (
        <p className="view-empty">Nothing here yet.</p>
      )}
    </ViewPage>
  );
}

/** A switch kept in the page's storage, and the function that flips it. */
function useStoredSwitch(key: string, fallback: boolean): [boolean, () => void] {
  const [on, setOn] = useState(() => readSwitch(key, fallback));
  const toggle = () => {
    writeSwitch(key, !on);
    setOn(!on);
  };
  return [on, toggle];
}

function SwitchChip({ label, on, onToggle }: { label: string; on: boolean; onToggle: () => void }) {
  return (
    <button type="button" className={`project-chip library-switch${on ? " active" : ""}`} aria-pressed={on} onClick={onToggle}>
      {label}
    </button>
  );
}

function LensSwitches({ modes, onToggle }: { modes: OrganizerMode[]; onToggle: (m: OrganizerMode) => void }) {
  if (modes.length === 0) return <p className="library-hint">No organizer modes available yet.</p>;
  return (
    <div className="lens-switches" role="group" aria-label="Organizer modes">
      {modes.map((m) => (
        <button key={m.id} type="button" className={`lens-switch${m.enabled ? " active" : ""}`} aria-pressed={m.enabled} onClick={() => onToggle(m)}>
          <span className="lens-switch-label">{m.label}</span>
          <span className="lens-switch-detail">{m.description}</span>
        </button>
      ))}
    </div>
  );
}

function ProjectChips({
  projects,
  notes,
  partial,
  filter,
  onAll,
  onNone,
  onProject,
  onManage,
}: {
  projects: ProjectRow[];
  notes: NoteListItem[];
  /** Only the first notes are in: the counts are not known yet. */
  partial: boolean;
  filter: string;
  onAll: () => void;
  onNone: () => void;
  onProject: (p: ProjectRow) => void;
  onManage?: () => void;
}) {
  const counts = useMemo(() => {
    const byProject = new Map<string, number>();
    for (const n of notes) {
      if (!n.trashed && n.project_id !== null) byProject.set(n.project_id, (byProject.get(n.project_id) ?? 0) + 1);
    }
    return byProject;
  }, [notes]);
  if (projects.length === 0 && !onManage) return null;
  const count = (id: string) => counts.get(id) ?? 0;
  return (
    <div className="chip-row" role="group" aria-label="Projects">
      <button type="button" className={`project-chip${filter === "all" ? " active" : ""}`} onClick={onAll}>
        All
      </button>
      {projects.map((p) => (
        <button
          key={p.id}
          type="button"
          className={`project-chip${filter === p.id ? " active" : ""}`}
          title={p.aliases.length > 0 ? `Also: ${p.aliases.join(", ")}` : p.name}
          onClick={() => onProject(p)}
        >
          <span className="project-dot" style={{ background: projectColour(p) }} aria-hidden="true" />
          {p.name} <span className="chip-count">{partial ? "…" : count(p.id)}</span>
        </button>
      ))}
      <button type="button" className={`project-chip${filter === "none" ? " active" : ""}`} onClick={onNone}>
        No project
      </button>
      {onManage ? (
        <button type="button" className="project-chip" title="Add or edit your projects" onClick={onManage}>
          {projects.length > 0 ? "⚙ Manage" : "＋ Projects"}
        </button>
      ) : null}
    </div>
  );
}

// ---- library home ------------------------------------------------------------------------------

function LibraryHome({
  tiles,
  partial,
  expanded,
  onExpand,
  albums,
  projects,
  onShelf,
  onAlbum,
}: {
  tiles: { visible: Shelf[]; overflow: Shelf[] };
  /** The tiles come from the first notes alone: their counts are not known yet. */
  partial: boolean;
  expanded: boolean;
  onExpand: () => void;
  albums: Album[];
  projects: ProjectRow[];
  onShelf: (s: Shelf) => void;
  onAlbum: (a: Album) => void;
}) {
  const shown = expanded ? [...tiles.visible, ...tiles.overflow] : tiles.visible;
  if (shown.length === 0 && albums.length === 0) return <p className="view-empty">{partial ? LOADING : "Nothing here yet."}</p>;
  return (
    <ul className="library-tiles" aria-label="Shelves" aria-busy={partial || undefined}>
      {shown.map((s) => (
        <ShelfTile key={s.id} shelf={s} partial={partial} projects={projects} onOpen={() => onShelf(s)} />
      ))}
      {!expanded && tiles.overflow.length > 0 ? (
        <Tile className="is-more" label="More" count={partial ? null : tiles.overflow.length} accent="var(--muted)" mark="…" onOpen={onExpand} />
      ) : null}
      {albums.map((a) => (
        <AlbumTile key={a.id} album={a} onOpen={() => onAlbum(a)} />
      ))}
    </ul>
  );
}

function Tile({
  label,
  count,
  accent,
  mark,
  dot,
  className = "",
  onOpen,
  children,
  id,
}: {
  label: string;
  /** Null while it is not known yet. */
  count: number | null;
  accent: string;
  mark?: string;
  dot?: string;
  className?: string;
  onOpen: () => void;
  children?: ReactNode;
  id?: string;
}) {
  return (
    <li
      className={`library-tile ${className}`.trim()}
      role="button"
      tabIndex={0}
      aria-label={count === null ? label : `${label}, ${count}`}
      data-tile={id}
      style={{ ["--tile-accent" as string]: accent }}
      onClick={onOpen}
      onKeyDown={activateOnKey(onOpen)}
    >
      {children ?? (
        <span className="tile-mark" aria-hidden="true">
          {mark}
        </span>
      )}
      <span className="tile-label" title={label}>
        {dot ? <span className="project-dot" style={{ background: dot }} aria-hidden="true" /> : null}
        <span className="tile-label-text">{label}</span>
      </span>
      <span className="tile-count">{count ?? "…"}</span>
    </li>
  );
}

function ShelfTile({ shelf, partial, projects, onOpen }: { shelf: Shelf; partial: boolean; projects: ProjectRow[]; onOpen: () => void }) {
  const accent = shelfAccent(shelf, projects, PAGE_ACCENT);
  return (
    <Tile
      id={shelf.id}
      className={`kind-${shelf.kind}`}
      label={shelf.label}
      count={partial ? null : shelf.count}
      accent={accent}
      mark={shelfMark(shelf.label)}
      dot={shelf.kind === "project" ? accent : undefined}
      onOpen={onOpen}
    />
  );
}

function AlbumTile({ album, onOpen }: { album: Album; onOpen: () => void }) {
  return (
    <Tile id={album.id} className="is-album" label={album.label} count={album.count} accent="var(--accent)" onOpen={onOpen}>
      <span className="album-stack" aria-hidden="true">
        {album.previews.length === 0 ? <span className="album-card" /> : album.previews.map((p) => <Preview key={p.key} preview={p} />)}
      </span>
    </Tile>
  );
}

function Preview({ preview }: { preview: Album["previews"][number] }) {
  const [failed, setFailed] = useState(false);
  return (
    <span className="album-card" style={{ ["--card-accent" as string]: preview.accent }}>
      {preview.thumb && !failed ? (
        <img src={preview.thumb} alt="" loading="lazy" onError={() => setFailed(true)} />
      ) : (
        <span className="album-glyph">{preview.glyph}</span>
      )}
    </span>
  );
}

// ---- open album and shelf ----------------------------------------------------------------------

function HoldingRow({ holding, index, measure }: { holding: Holding; index?: number; measure?: (el: Element | null) => void }) {
  const go = () => openHolding(holding);
  return (
    <li
      ref={measure}
      data-index={index}
      className="library-row holding-row"
      role="button"
      tabIndex={0}
      onClick={go}
      onKeyDown={activateOnKey(go)}
      data-holding={holding.key}
    >
      <span className="library-row-title">{holding.name}</span>
      <span className="library-row-meta">
        {holding.mark ? <span className="row-tag">{holding.mark}</span> : null}
        <span className="holding-meta">{holding.meta}</span>
      </span>
    </li>
  );
}

function AlbumList({ holdings }: { holdings: Holding[] }) {
  if (holdings.length === 0) return <p className="view-empty">Nothing here yet.</p>;
  return (
    <ul className="library-list" aria-label="Album">
      {holdings.map((h) => (
        <HoldingRow key={h.key} holding={h} />
      ))}
    </ul>
  );
}

type ShelfEntry = { note: NoteListItem; holding?: undefined } | { note?: undefined; holding: Holding };

/** Rows drawn beyond the visible ones, above and below. */
const OVERSCAN_ROWS = 4;
/** A row's height before it is measured. */
const ROW_ESTIMATE_PX = 72;
/** Rows drawn before the list has found where it scrolls. */
const FIRST_ROWS = 24;

/** The nearest ancestor that scrolls (the frame's main area). */
function scrollParent(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

/**
 * A shelf's rows. Only the rows in sight (and a few around them) are in the page, the rest stand in
 * as space above and below, measured as rows are drawn: a shelf can hold thousands of notes, and a
 * page holding every row grew slower with each one as it was scrolled. Where the page cannot measure
 * (no ResizeObserver), every row is drawn.
 */
function ShelfList({
  listed,
  partial,
  empty,
  markContext,
  onChange,
}: {
  listed: { live: NoteListItem[]; holdings: Holding[]; gone: NoteListItem[] };
  /** Only the first notes are in: more rows are on their way. */
  partial: boolean;
  empty: string;
  markContext: Parameters<typeof rowMarks>[1];
  onChange: () => void;
}) {
  const entries = useMemo<ShelfEntry[]>(
    () => [...listed.live.map((note) => ({ note })), ...listed.holdings.map((holding) => ({ holding })), ...listed.gone.map((note) => ({ note }))],
    [listed],
  );
  const [now] = useState(() => Date.now());
  const list = useRef<HTMLUListElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [place, setPlace] = useState({ margin: 0, gap: 0 });
  const canMeasure = typeof ResizeObserver !== "undefined";
  useLayoutEffect(() => {
    const ul = list.current;
    const parent = canMeasure ? scrollParent(ul) : null;
    setScroller(parent);
    if (!ul || !parent) return;
    // Where the list starts in the scrolled content, and the space between its rows.
    const measure = () => {
      const margin = ul.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop;
      const gap = parseFloat(getComputedStyle(ul).rowGap) || 0;
      setPlace((p) => (Math.abs(p.margin - margin) < 1 && p.gap === gap ? p : { margin, gap }));
    };
    measure();
    const watch = new ResizeObserver(measure);
    for (let el: Element | null = ul.previousElementSibling; el; el = el.previousElementSibling) watch.observe(el);
    if (ul.parentElement && ul.parentElement !== parent) {
      for (let el: Element | null = ul.parentElement.previousElementSibling; el; el = el.previousElementSibling) watch.observe(el);
    }
    return () => watch.disconnect();
  }, [canMeasure, entries.length === 0]);
  const rows = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_ESTIMATE_PX,
    overscan: OVERSCAN_ROWS,
    scrollMargin: place.margin,
    gap: place.gap,
    getItemKey: (i) => entryKey(entries[i]),
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
    enabled: scroller !== null,
  });
  if (entries.length === 0) return <p className="view-empty">{empty}</p>;
  let shown: number[];
  let pad: { paddingTop: number; paddingBottom: number } | undefined;
  if (!canMeasure) {
    shown = entries.map((_, i) => i);
  } else if (scroller === null) {
    // The first drawing, before the list knows where it scrolls: the rows a screen can hold.
    shown = entries.slice(0, FIRST_ROWS).map((_, i) => i);
  } else {
    const items = rows.getVirtualItems();
    shown = items.map((i) => i.index);
    const before = items.length > 0 ? items[0].start - place.margin : 0;
    const after = items.length > 0 ? rows.getTotalSize() - (items[items.length - 1].end - place.margin) : 0;
    pad = { paddingTop: Math.max(0, before), paddingBottom: Math.max(0, after) };
  }
  const measure = canMeasure && scroller !== null ? rows.measureElement : undefined;
  return (
    <ul ref={list} className="library-list" aria-label="Shelf" aria-busy={partial || undefined} data-count={entries.length} style={pad}>
      {shown.map((index) => {
        const e = entries[index];
        return e.note ? (
          <NoteRow key={entryKey(e)} note={e.note} now={now} markContext={markContext} onChange={onChange} index={index} measure={measure} />
        ) : (
          <HoldingRow key={entryKey(e)} holding={e.holding} index={index} measure={measure} />
        );
      })}
    </ul>
  );
}

function entryKey(e: ShelfEntry): string {
  return e.note ? `${e.note.trashed ? "trash" : "note"}:${e.note.id}` : `holding:${e.holding.key}`;
}

const NoteRow = memo(function NoteRow({
  note,
  now,
  markContext,
  onChange,
  index,
  measure,
}: {
  note: NoteListItem;
  now: number;
  markContext: Parameters<typeof rowMarks>[1];
  onChange: () => void;
  index?: number;
  measure?: (el: Element | null) => void;
}) {
  const frame = useFrame();
  const open = () => navigate({ view: "note", id: note.id });
  const run = (action: () => Promise<void>) => () => {
    action().then(onChange, (e) => notify("notes", `${errorText(e)} — try again in a moment.`, "error"));
  };
  const items: CardMenuItem[] = note.trashed
    ? [
        { label: "Restore", onSelect: run(() => frame.trashNote(note.id, false)) },
        { label: "Delete forever", danger: true, onSelect: run(() => frame.deleteNote(note.id)) },
      ]
    : [
        { label: "Open", onSelect: open },
        { label: note.pinned ? "Unpin" : "Pin", onSelect: run(() => frame.pinNote(note.id, !note.pinned)) },
        { label: "Trash", danger: true, onSelect: run(() => frame.trashNote(note.id, true)) },
      ];
  const marks = rowMarks(note, markContext);
  const project = marks.projectDot ? markContext.projects.find((p) => p.id === note.project_id) : undefined;
  const classes = ["library-row", "note-row", note.pinned ? "is-pinned" : "", note.trashed ? "is-trashed" : "", isRecent(note, now) ? "is-recent" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <li
      ref={measure}
      data-index={index}
      className={classes}
      role={note.trashed ? undefined : "button"}
      tabIndex={note.trashed ? undefined : 0}
      data-note={note.id}
      aria-label={note.title || "Untitled note"}
      onClick={note.trashed ? undefined : open}
      onKeyDown={note.trashed ? undefined : activateOnKey(open)}
    >
      <div className="library-row-head">
        <span className="library-row-title">{note.title || "Untitled note"}</span>
        <CardMenu items={items} />
      </div>
      <span className="library-row-meta">
        {note.status !== "ready" ? <span className={`badge tone-${statusTone(note.status)}`}>{note.status}</span> : null}
        {marks.stamp ? (
          <span className="row-tag row-stamp">
            {project ? <span className="project-dot" style={{ background: projectColour(project) }} aria-hidden="true" /> : null}
            {marks.stamp}
          </span>
        ) : null}
        {marks.tags.map((t) => (
          <span key={t} className="row-tag">
            {t}
          </span>
        ))}
        {note.duration_secs > 0 ? <span>{formatDuration(note.duration_secs)}</span> : null}
        <span>{localDate(note.created_at)}</span>
      </span>
    </li>
  );
});
