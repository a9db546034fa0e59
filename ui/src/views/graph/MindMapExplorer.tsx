// The mind-map page: one brain, or every ready brain, as a 3D force graph, with search, the project
// filter, the detail card of the selected node, the force controls, and connecting and disconnecting
// folder brains. The drawing itself is the renderer, loaded on demand.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { errorText, listen } from "../../core/bridge";
import {
  addRepoBrain,
  getBrainGraph,
  getKnowledgeGraph,
  getNoteLinks,
  listBrains,
  listNotes,
  listProjects,
  notesBrainFallback,
  removeBrain,
} from "../../core/commands";
import type { BrainRow, NoteListItem, ProjectRow } from "../../core/types";
import { ModalFrame } from "../../overlays/overlays";
import { navigate } from "../../shell/routes";
import { mixColour, projectColour } from "../../theme/colours";
import { fileCatalogHeartbeat, syncDriveBrain } from "./account";
import {
  brainColour,
  brainNameFromPath,
  buildGraph,
  detailText,
  highlightOf,
  neighboursOf,
  notesGraphFromTree,
  readBrainGraph,
  summaryAddsSomething,
  type BrainGraphIn,
  type DrawnNode,
} from "./graphRules";
import "./graph.css";

// The drawing (three.js, most of the view's weight) is fetched as soon as the explorer itself is
// loaded, alongside the graph's data, not only once the view has measured its size.
let drawing: Promise<typeof import("./MindMap3D")> | null = null;
const loadDrawing = () => (drawing ??= import("./MindMap3D"));
const MindMap3D = lazy(loadDrawing);
void loadDrawing().catch(() => {});

export const BRAIN_KEY = "fenlow.brain";
export const VIEW_DISTANCE_KEY = "fenlow.graph.viewDistance";
const BRAIN_POLL_MS = 3000;
const GRAPH_POLL_MS = 8000;
const ARM_MS = 3000;

/** The page events of the desktop shell's drag-and-drop of files onto the window. */
export const DROP_EVENTS = {
  enter: "window-drag-enter",
  over: "window-drag-over",
  leave: "window-drag-leave",
  drop: "window-drag-drop",
} as const;

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // the choice lasts for this page only
  }
}

export function storedViewDistance(raw: string | null): number {
  const v = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0.4;
}

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const on = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return visible;
}

interface Loaded {
  graphs: Array<{ brain: BrainRow; graph: BrainGraphIn }>;
  notes: NoteListItem[];
  projects: ProjectRow[];
}

function signature(data: Loaded): string {
  return JSON.stringify([
    data.graphs.map((g) => [g.brain.id, g.brain.name, g.graph]),
    data.notes.map((n) => [n.id, n.category, n.pinned, n.title, n.tags, n.created_at, n.project_id]),
    data.projects,
  ]);
}

async function graphOf(brain: BrainRow): Promise<BrainGraphIn> {
  const graph = readBrainGraph(await getBrainGraph(brain.id));
  if (graph) return graph;
  if (brain.id === "notes") {
    const [tree, links] = await Promise.all([getKnowledgeGraph(), getNoteLinks()]);
    return notesGraphFromTree(tree, links);
  }
  return { nodes: [], links: [] };
}

function pillStyle(colour: string): CSSProperties {
  return { background: `${colour}1c`, borderColor: `${colour}55`, color: mixColour(colour, "#ffffff", 0.35) };
}

const FORCES = [
  { key: "centerForce", label: "Center force", min: 0, max: 0.3, step: 0.01, show: (v: number) => v.toFixed(2) },
  { key: "repelForce", label: "Repel force", min: 20, max: 600, step: 10, show: (v: number) => String(v) },
  { key: "linkDistance", label: "Link distance", min: 20, max: 200, step: 5, show: (v: number) => String(v) },
] as const;

type ForceKey = (typeof FORCES)[number]["key"];

export default function MindMapExplorer() {
  const visible = usePageVisible();
  const [brains, setBrains] = useState<BrainRow[] | null>(null);
  const [chosen, setChosenState] = useState(() => readStored(BRAIN_KEY) || "notes");
  const [data, setData] = useState<Loaded | null>(null);
  const [error, setError] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [tagLinks, setTagLinks] = useState(true);
  const [query, setQuery] = useState("");
  const [projectId, setProjectId] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [hoveredId, setHoveredId] = useState<string | null>(null);
  const [forces, setForces] = useState<Record<ForceKey, number>>({ centerForce: 0.05, repelForce: 180, linkDistance: 70 });
  const [viewDistance, setViewDistance] = useState(() => storedViewDistance(readStored(VIEW_DISTANCE_KEY)));
  const [controlsOpen, setControlsOpen] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [connectOpen, setConnectOpen] = useState(false);
  const [recovering, setRecovering] = useState(false);
  const [viewKey, setViewKey] = useState(0);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const page = useRef<HTMLElement>(null);
  const shownSig = useRef("");
  const previous = useRef(new Map<string, DrawnNode>());
  const lastSelected = useRef<DrawnNode | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const setChosen = useCallback((id: string) => {
    setChosenState(id);
    writeStored(BRAIN_KEY, id);
  }, []);

  // ---- brains --------------------------------------------------------------------------------

  const reloadBrains = useCallback(async () => {
    const list = await listBrains();
    if (!alive.current) return;
    const rows = Array.isArray(list) && list.length > 0 ? list : [notesBrainFallback()];
    setBrains((held) => (held && JSON.stringify(held) === JSON.stringify(rows) ? held : rows));
  }, []);

  useEffect(() => {
    void syncDriveBrain().then(reloadBrains);
  }, [reloadBrains]);

  const indexing = brains?.some((b) => b.status === "indexing") ?? false;
  useEffect(() => {
    if (!indexing || !visible) return;
    const t = setInterval(() => void reloadBrains(), BRAIN_POLL_MS);
    return () => clearInterval(t);
  }, [indexing, visible, reloadBrains]);

  useEffect(() => {
    if (!brains) return;
    if ((chosen === "all" && brains.length < 2) || (chosen !== "all" && !brains.some((b) => b.id === chosen))) setChosen("notes");
  }, [brains, chosen, setChosen]);

  // ---- graph data ----------------------------------------------------------------------------

  const shownBrains = useMemo(() => {
    if (!brains) return [];
    if (chosen === "all") {
      const ready = brains.filter((b) => b.status === "ready");
      return ready.length > 0 ? ready : [brains.find((b) => b.id === "notes") ?? notesBrainFallback()];
    }
    const one = brains.find((b) => b.id === chosen);
    return one ? [one] : [];
  }, [brains, chosen]);

  const reloadGraphs = useCallback(async () => {
    if (shownBrains.length === 0) return;
    try {
      const withNotes = shownBrains.some((b) => b.id === "notes");
      const [graphs, notes, projects] = await Promise.all([
        Promise.all(shownBrains.map(async (brain) => ({ brain, graph: await graphOf(brain) }))),
        withNotes ? listNotes().catch(() => [] as NoteListItem[]) : Promise.resolve([] as NoteListItem[]),
        listProjects(),
      ]);
      if (!alive.current) return;
      const next: Loaded = { graphs, notes: Array.isArray(notes) ? notes : [], projects: Array.isArray(projects) ? projects : [] };
      const sig = signature(next);
      setError("");
      if (sig === shownSig.current) return;
      shownSig.current = sig;
      setData(next);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, [shownBrains]);

  useEffect(() => {
    void reloadGraphs();
  }, [reloadGraphs]);

  useEffect(() => {
    if (!visible) return;
    void reloadGraphs();
    // The brains are listed again too: another process (vorda --mcp) may add or remove one.
    const t = setInterval(() => {
      void reloadGraphs();
      void reloadBrains();
    }, GRAPH_POLL_MS);
    return () => clearInterval(t);
  }, [visible, reloadGraphs, reloadBrains]);

  // ---- the drawn graph -----------------------------------------------------------------------

  const notesById = useMemo(() => new Map((data?.notes ?? []).map((n) => [n.id, n])), [data]);
  const drawn = useMemo(() => {
    if (!data) return { nodes: [], links: [] };
    const g = buildGraph({ graphs: data.graphs, notes: notesById, projects: data.projects, expanded, tagLinks, previous: previous.current });
    previous.current = new Map(g.nodes.map((n) => [n.id, n]));
    return g;
  }, [data, notesById, expanded, tagLinks]);
  const byId = useMemo(() => new Map(drawn.nodes.map((n) => [n.id, n])), [drawn]);
  const neighbours = useMemo(() => neighboursOf(drawn.links), [drawn]);
  const notesShown = shownBrains.some((b) => b.id === "notes");
  const projects = data?.projects ?? [];
  const project = notesShown && projectId ? projectId : null;
  const highlighted = useMemo(() => highlightOf(drawn.nodes, query, project), [drawn, query, project]);
  const several = shownBrains.length > 1;
  const noteNodes = drawn.nodes.filter((n) => n.kind === "note");
  const allExpanded = noteNodes.length > 0 && noteNodes.every((n) => expanded.has(n.id));

  const selected = selectedId ? byId.get(selectedId) ?? null : null;
  if (selected) lastSelected.current = selected;
  const card = selected ?? lastSelected.current;

  // ---- size ----------------------------------------------------------------------------------

  useEffect(() => {
    const el = page.current;
    if (!el) return;
    const measure = () => setSize({ width: Math.floor(el.clientWidth), height: Math.floor(el.clientHeight) });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // ---- actions -------------------------------------------------------------------------------

  const onNodeClick = useCallback((node: DrawnNode) => {
    setSelectedId(node.id);
    if (node.kind === "note") {
      setExpanded((held) => {
        const next = new Set(held);
        if (next.has(node.id)) next.delete(node.id);
        else next.add(node.id);
        return next;
      });
    }
  }, []);
  const onNodeHover = useCallback((id: string | null) => setHoveredId(id), []);
  const onBackgroundClick = useCallback(() => setSelectedId(null), []);
  const onContextLost = useCallback(() => {
    setRecovering(true);
    setViewKey((k) => k + 1);
  }, []);
  const onReady = useCallback(() => setRecovering(false), []);

  const toggleIdeas = () => setExpanded(allExpanded ? new Set() : new Set(noteNodes.map((n) => n.id)));

  useEffect(() => {
    if (!armed) return;
    const t = setTimeout(() => setArmed(null), ARM_MS);
    return () => clearTimeout(t);
  }, [armed]);

  const disconnect = async (brain: BrainRow) => {
    if (armed !== brain.id) {
      setArmed(brain.id);
      return;
    }
    setArmed(null);
    try {
      await removeBrain(brain.id);
      if (chosen === brain.id) setChosen("notes");
    } catch {
      setError("Couldn't disconnect that brain — try again in a moment.");
    }
    await reloadBrains();
  };

  const connected = async (row: BrainRow) => {
    void fileCatalogHeartbeat();
    setConnectOpen(false);
    // The new brain is listed before it is chosen, so the choice is not taken back as unknown.
    if (row.id) setBrains((held) => (held && !held.some((b) => b.id === row.id) ? [...held, row] : held));
    if (row.id) setChosen(row.id);
    await reloadBrains();
  };

  // ---- status line ---------------------------------------------------------------------------

  const chosenBrain = chosen === "all" ? null : shownBrains[0] ?? null;
  let status = "";
  if (!data) status = "Loading graph…";
  else if (drawn.nodes.length === 0) {
    if (chosenBrain?.status === "indexing") status = `Indexing “${chosenBrain.name}”… the graph appears as files are processed.`;
    else if (chosenBrain?.status === "error") status = `Something went wrong indexing “${chosenBrain.name}”. Try disconnecting and connecting it again.`;
    else if (chosenBrain && chosenBrain.kind !== "notes" && chosenBrain.id !== "notes") status = "Nothing in this brain yet.";
    else status = "No organized notes yet — go live and your graph will grow here.";
  }

  // The status line and the drawing's own loading line share one spot: the status line wins.
  const viewLoading = status ? null : <p className="graph-status">Loading 3D view…</p>;

  const projectOf = (node: DrawnNode) => (node.projectId ? projects.find((p) => p.id === node.projectId) : undefined);

  return (
    <section ref={page} className="view-graph" data-view="graph" aria-label="Mind map">
      <div className="graph-canvas" onContextMenu={(e) => e.preventDefault()}>
        {size.width > 0 && size.height > 0 ? (
          <Suspense fallback={viewLoading}>
            <MindMap3D
              key={viewKey}
              width={size.width}
              height={size.height}
              data={drawn}
              refitKey={chosen}
              viewDistance={viewDistance}
              hoveredId={hoveredId}
              selectedId={selectedId}
              neighbours={neighbours}
              highlighted={highlighted}
              centerForce={forces.centerForce}
              repelForce={forces.repelForce}
              linkDistance={forces.linkDistance}
              onNodeClick={onNodeClick}
              onNodeHover={onNodeHover}
              onBackgroundClick={onBackgroundClick}
              onContextLost={onContextLost}
              onReady={onReady}
            />
          </Suspense>
        ) : (
          viewLoading
        )}
      </div>

      <div className="graph-top">
        <input
          className="graph-search"
          type="search"
          placeholder="Search notes and tags…"
          aria-label="Search notes and tags"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              setQuery("");
            }
          }}
        />
        {notesShown && projects.length > 0 ? (
          <label className="graph-project" title="Filter notes by project">
            <span
              className="graph-dot"
              style={{ background: project ? projectColour(projects.find((p) => p.id === project) ?? { name: "" }) : "rgba(255,255,255,.25)" }}
            />
            <select aria-label="Filter notes by project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
              <option value="">All projects</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <div className="graph-brains" role="group" aria-label="Brains">
          {brains && brains.length > 1 ? (
            <button type="button" className={`brain-chip${chosen === "all" ? " is-on" : ""}`} aria-pressed={chosen === "all"} onClick={() => setChosen("all")}>
              <span className="brain-name">All</span>
            </button>
          ) : null}
          {(brains ?? []).map((b) => (
            <span key={b.id} className={`brain-chip${chosen === b.id ? " is-on" : ""}`} title={b.source || b.name}>
              <button type="button" className="brain-pick" aria-pressed={chosen === b.id} onClick={() => setChosen(b.id)}>
                {b.status === "ready" ? <span className="graph-dot" style={{ background: brainColour(b.id) }} /> : null}
                <span className="brain-name">{b.name}</span>
                {b.status === "indexing" ? <span className="brain-state">indexing…</span> : b.status === "error" ? <span className="brain-state is-bad">error</span> : null}
              </button>
              {b.id !== "notes" ? (
                <button
                  type="button"
                  className={`brain-drop${armed === b.id ? " is-armed" : ""}`}
                  title="Disconnect this brain"
                  aria-label={armed === b.id ? `Disconnect ${b.name}: sure?` : `Disconnect ${b.name}`}
                  onClick={() => void disconnect(b)}
                >
                  {armed === b.id ? "sure?" : "×"}
                </button>
              ) : null}
            </span>
          ))}
          <button type="button" className="brain-chip brain-add" onClick={() => setConnectOpen(true)}>
            + Connect
          </button>
        </div>
      </div>

      <aside className="graph-side">
        {controlsOpen ? (
          <div className="graph-card graph-controls">
            <div className="graph-controls-head">
              <span className="graph-section">Forces</span>
              <button type="button" className="graph-link" onClick={() => setControlsOpen(false)}>
                Hide controls
              </button>
            </div>
            {FORCES.map((f) => (
              <label key={f.key} className="graph-slider">
                <span>
                  {f.label} <output>{f.show(forces[f.key])}</output>
                </span>
                <input
                  type="range"
                  min={f.min}
                  max={f.max}
                  step={f.step}
                  value={forces[f.key]}
                  onChange={(e) => setForces((held) => ({ ...held, [f.key]: Number(e.target.value) }))}
                />
              </label>
            ))}
            <span className="graph-section">Display</span>
            <label className="graph-slider">
              <span>
                View distance <output>{viewDistance >= 0.98 ? "max" : `${Math.round(viewDistance * 100)}%`}</output>
              </span>
              <input
                type="range"
                min={0}
                max={1}
                step={0.05}
                value={viewDistance}
                onChange={(e) => {
                  const v = storedViewDistance(e.target.value);
                  setViewDistance(v);
                  writeStored(VIEW_DISTANCE_KEY, String(v));
                }}
              />
            </label>
            {noteNodes.length > 0 ? (
              <label className="graph-check">
                <input type="checkbox" checked={allExpanded} onChange={toggleIdeas} /> Show ideas
              </label>
            ) : null}
            <label className="graph-check">
              <input type="checkbox" checked={tagLinks} onChange={(e) => setTagLinks(e.target.checked)} /> Tag links
            </label>
          </div>
        ) : (
          <button type="button" className="graph-gear" title="Graph controls" aria-label="Graph controls" onClick={() => setControlsOpen(true)}>
            <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" strokeWidth="1.7" aria-hidden="true">
              <circle cx="12" cy="12" r="3" />
              <path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1" />
            </svg>
          </button>
        )}
      </aside>

      {card ? (
        <aside className={`graph-card graph-detail${selected ? "" : " is-leaving"}`} aria-label="Selected node" aria-hidden={!selected}>
          <div className="graph-pills">
            <span className="graph-pill">{card.kind}</span>
            {several ? (
              <span className="graph-pill" style={pillStyle(brainColour(card.brainId))}>
                {card.brainName}
              </span>
            ) : null}
            {(card.kind === "note" || card.kind === "idea") && projectOf(card) ? (
              <span className="graph-pill" style={pillStyle(projectColour(projectOf(card)!))}>
                {projectOf(card)!.name}
              </span>
            ) : null}
            {card.category ? (
              <span className="graph-pill" style={pillStyle(card.color)}>
                {card.category}
              </span>
            ) : null}
            {card.confidence !== null ? (
              <span
                className="graph-ring"
                title="Mind-map confidence"
                style={{ background: `conic-gradient(var(--accent-hi) ${Math.max(0, Math.min(100, card.confidence))}%, rgba(255,255,255,.12) 0)` }}
              >
                <span>{Math.round(card.confidence)}</span>
              </span>
            ) : null}
            {card.pinned ? <span className="graph-pill">pinned</span> : null}
          </div>
          <h2 className="graph-label">{card.label}</h2>
          {card.kind === "file" || card.kind === "dir" || card.kind === "symbol" ? <p className="graph-path">{card.refId}</p> : null}
          {summaryAddsSomething(card.label, card.summary) ? <p className="graph-summary">{card.summary}</p> : null}
          {detailText(card) ? <p className="graph-meta">{detailText(card)}</p> : null}
          {card.tags.length > 0 ? (
            <p className="graph-tags">
              {card.tags.map((t) => (
                <span key={t}>#{t}</span>
              ))}
            </p>
          ) : null}
          <LinksOf node={card} links={drawn.links} byId={byId} onPick={(id) => setSelectedId(id)} />
          {(card.kind === "note" || card.kind === "idea") && card.noteId ? (
            <button type="button" className="think-action primary" onClick={() => navigate({ view: "note", id: card.noteId })}>
              Open note
            </button>
          ) : null}
        </aside>
      ) : null}

      {status ? <p className="graph-status">{status}</p> : null}
      {recovering ? <p className="graph-status graph-recover">Recovering view…</p> : null}
      {error ? (
        <p className="graph-error" role="alert">
          {error}
        </p>
      ) : null}
      <p className="graph-hint">Right-drag to rotate · left-drag to pan · scroll to zoom · click a note to expand its ideas</p>

      {connectOpen ? <ConnectBrain onClose={() => setConnectOpen(false)} onConnected={connected} /> : null}
    </section>
  );
}

function LinksOf({
  node,
  links,
  byId,
  onPick,
}: {
  node: DrawnNode;
  links: ReadonlyArray<{ source: unknown; target: unknown; label: string }>;
  byId: ReadonlyMap<string, DrawnNode>;
  onPick: (id: string) => void;
}) {
  const idOf = (end: unknown) => (typeof end === "string" ? end : end && typeof end === "object" ? String((end as { id: unknown }).id) : "");
  const mine = links
    .map((l) => ({ from: idOf(l.source), to: idOf(l.target), label: l.label }))
    .filter((l) => l.from === node.id || l.to === node.id);
  if (mine.length === 0) return null;
  return (
    <div className="graph-links">
      <span className="graph-section">Links</span>
      <ul>
        {mine.slice(0, 40).map((l, i) => {
          const out = l.from === node.id;
          const other = out ? l.to : l.from;
          const drawnOther = byId.get(other);
          return (
            <li key={`${other}-${i}`}>
              <button type="button" className="graph-link" disabled={!drawnOther} onClick={() => onPick(other)}>
                <span aria-hidden="true">{out ? "→" : "←"}</span> <span className="graph-link-kind">{l.label}</span> {drawnOther?.label || other}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function lastPart(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "";
}

function ConnectBrain({ onClose, onConnected }: { onClose: () => void; onConnected: (row: BrainRow) => void }) {
  const [name, setName] = useState("");
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [hot, setHot] = useState(false);
  const zone = useRef<HTMLButtonElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  const take = useCallback((p: string) => {
    setPath(p);
    setError("");
    setName((held) => (held.trim() === "" ? brainNameFromPath(p) : held));
  }, []);

  // While the modal is open a file dropped anywhere is not opened by the web view.
  useEffect(() => {
    const stop = (e: DragEvent) => e.preventDefault();
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", stop);
    return () => {
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", stop);
    };
  }, []);

  // The desktop shell reports files dropped on the window with their paths.
  useEffect(() => {
    const stops: Array<() => void> = [];
    let gone = false;
    const on = (event: string, f: (payload: unknown) => void) =>
      listen(event, (e) => f(e.payload)).then(
        (u) => (gone ? u() : stops.push(u)),
        () => {},
      );
    void on(DROP_EVENTS.enter, () => setHot(true));
    void on(DROP_EVENTS.over, () => setHot(true));
    void on(DROP_EVENTS.leave, () => setHot(false));
    void on(DROP_EVENTS.drop, (payload) => {
      setHot(false);
      const paths = payload && typeof payload === "object" ? (payload as { paths?: unknown }).paths : null;
      const first = Array.isArray(paths) ? paths.find((p): p is string => typeof p === "string" && p !== "") : undefined;
      if (first) take(first);
    });
    return () => {
      gone = true;
      stops.forEach((u) => u());
    };
  }, [take]);

  const connect = async () => {
    const p = path.trim();
    if (p === "") {
      setError("Drop a folder, or paste its path.");
      return;
    }
    setBusy(true);
    setError("");
    try {
      const row = await addRepoBrain(name.trim() || lastPart(p) || "New brain", p);
      setName("");
      setPath("");
      onConnected(row);
    } catch (e) {
      setError(`Couldn't connect that folder. ${errorText(e)}`);
    }
    setBusy(false);
  };

  return (
    <ModalFrame onClose={onClose} className="connect-brain" label="Connect a brain" width={460} locked={busy}>
      <h2 className="graph-modal-title display-face">Connect a brain</h2>
      <label className="job-field">
        <span>Name</span>
        <input type="text" placeholder="My project" value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
      </label>
      <button
        ref={zone}
        type="button"
        className={`drop-zone${hot ? " is-hot" : ""}`}
        disabled={busy}
        onDragOver={(e) => {
          e.preventDefault();
          setHot(true);
        }}
        onDragLeave={() => setHot(false)}
        onDrop={(e) => {
          e.preventDefault();
          setHot(false);
          // Outside the desktop shell the page sees no paths; the shell's drop event brings them.
          const files = [...e.dataTransfer.files] as Array<File & { path?: string }>;
          const withPath = files.find((f) => typeof f.path === "string" && f.path !== "");
          if (withPath?.path) take(withPath.path);
        }}
        onClick={() => picker.current?.click()}
      >
        {path ? lastPart(path) : "Drop a folder or file"}
      </button>
      <input
        ref={picker}
        type="file"
        hidden
        // A folder picker: the page learns the folder's name; its path comes from a drop or the field.
        {...({ webkitdirectory: "" } as Record<string, string>)}
        onChange={(e) => {
          const f = e.target.files?.[0] as (File & { path?: string; webkitRelativePath?: string }) | undefined;
          if (f?.path) take(f.path);
          else if (f?.webkitRelativePath) setName((held) => (held.trim() === "" ? f.webkitRelativePath!.split("/")[0] : held));
          e.target.value = "";
        }}
      />
      <input
        className="graph-path-field"
        type="text"
        placeholder="Or paste a path"
        aria-label="Folder path"
        value={path}
        disabled={busy}
        spellCheck={false}
        onChange={(e) => {
          setPath(e.target.value);
          setError("");
        }}
        onBlur={() => setName((held) => (held.trim() === "" ? brainNameFromPath(path) : held))}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void connect();
          }
        }}
      />
      {error ? (
        <p className="job-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="think-btn-row graph-modal-actions">
        <button type="button" className="think-action" disabled={busy} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="think-action primary" disabled={busy} onClick={() => void connect()}>
          {busy ? "Connecting…" : "Connect"}
        </button>
      </div>
    </ModalFrame>
  );
}

