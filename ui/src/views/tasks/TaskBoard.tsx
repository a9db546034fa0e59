// The Tasks view: the action items of every note as cards on boards (the Inbox and the projects of
// the chosen shelf), in columns by stage. Cards move by dragging or through their menu, open the
// task modal when pressed, and can be added, taken and deleted; stages can be added, renamed and
// removed. Every edit shows at once and is undone with a toast when the core refuses it.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { draftActionPrompt, listTaskStages, projectScope, saveTaskStages } from "../../core/commands";
import { useStoreSelect } from "../../core/store";
import { readLocal, writeLocal } from "../../core/localStore";
import type { BoardTask, ProjectRow } from "../../core/types";
import { CardMenu, ChipFold, type CardMenuItem } from "../../overlays/overlays";
import { TeamPanel } from "../../connected/panels/TeamPanel";
import { useMeRecord } from "../../shell/links";
import { navigate } from "../../shell/routes";
import { activateOnKey, ViewPage } from "../../shell/viewParts";
import { useNarrow } from "../../shell/useNarrow";
import { useFrame } from "../../shell/frameContext";
import { addBoard, addTask, deleteTask, renameBoard, setTaskStatus, takeTask } from "./taskActions";
import {
  cardKey,
  cardsOfBoard,
  columnsOf,
  defaultStages,
  effectiveStatus,
  INBOX_ID,
  initialsFromName,
  isBoardNote,
  OTHER_ID,
  ownerIsMe,
  parseOwner,
  readStages,
  stageBoardId,
  stageIdFromName,
  type Column,
  type Person,
  type TaskStage,
} from "./taskRules";
import { cachedPrompt, cachePrompt } from "./workOrderCache";
import { useBoardStages } from "./useBoardStages";
import "./tasks.css";

type Shelf = "mine" | "team";

const SHELF_KEY = "fenlow.tasks.shelf";
const boardKey = (shelf: Shelf) => `fenlow.tasks.tab.${shelf}`;

export const DRAG_THRESHOLD_PX = 8;
const DROP_REACH_PX = 28;
const LEAVE_MS = 260;
const WARM_CARDS = 24;
const WARM_WORKERS = 3;

function storedBoard(shelf: Shelf): string | null {
  const v = readLocal(boardKey(shelf));
  if (shelf === "mine" && (v === null || v === "" || v === "all" || v === INBOX_ID)) return INBOX_ID;
  return v === null || v === "" ? null : v;
}

// ---- the view ----------------------------------------------------------------------------------

export function TaskBoardView() {
  const actions = useStoreSelect((s) => s.actions);
  const projects = useStoreSelect((s) => s.projects);
  const meRecord = useMeRecord();
  const me = useMemo<Person>(() => ({ id: meRecord.id ?? "", name: meRecord.name }), [meRecord.id, meRecord.name]);

  const [shelf, setShelf] = useState<Shelf>(() => (readLocal(SHELF_KEY) === "team" ? "team" : "mine"));
  const [board, setBoard] = useState<string | null>(() => storedBoard(shelf));
  const [editor, setEditor] = useState<string | null>(null);

  const shelfProjects = useMemo(() => projects.filter((p) => projectScope(p) === shelf), [projects, shelf]);

  // The chosen board must be one of the shelf's boards. Until the projects are in, a stored
  // project board is shown as the fallback without being forgotten.
  const valid = (shelf === "mine" && board === INBOX_ID) || (board !== null && shelfProjects.some((p) => p.id === board));
  const shown = valid ? board : shelf === "mine" ? INBOX_ID : (shelfProjects[0]?.id ?? null);
  const projectsIn = projects.length > 0;
  useEffect(() => {
    if (!projectsIn || shown === board) return;
    setBoard(shown);
    if (shown !== null) writeLocal(boardKey(shelf), shown);
  }, [projectsIn, shown, board, shelf]);

  const chooseShelf = (next: Shelf) => {
    writeLocal(SHELF_KEY, next);
    setShelf(next);
    setBoard(storedBoard(next));
    setEditor(null);
  };
  const chooseBoard = (id: string) => {
    writeLocal(boardKey(shelf), id);
    setBoard(id);
  };

  return (
    <ViewPage
      view="tasks"
      className="task-view"
      title="Tasks"
      headClass="task-head"
      head={
        <>
          <div className="tab-strip task-shelves" role="tablist" aria-label="Mine or team">
            {(["mine", "team"] as const).map((s) => (
              <button
                key={s}
                type="button"
                role="tab"
                aria-selected={shelf === s}
                className={`tab${shelf === s ? " active" : ""}`}
                onClick={() => chooseShelf(s)}
              >
                {s === "mine" ? "Mine" : "Team"}
              </button>
            ))}
          </div>
          <ChipFold label="Team">
            <TeamPanel />
          </ChipFold>
        </>
      }
    >
      <BoardNames
        shelf={shelf}
        board={shown}
        projects={shelfProjects}
        editor={editor}
        setEditor={setEditor}
        onChoose={chooseBoard}
      />
      {actions === null ? (
        <p className="view-empty">Tasks will show here once this machine is ready.</p>
      ) : shown === null ? (
        <p className="view-empty">Add a board</p>
      ) : (
        <Board key={`${shelf}:${shown}`} board={shown} actions={actions} projects={projects} me={me} />
      )}
    </ViewPage>
  );
}

function BoardNames({
  shelf,
  board,
  projects,
  editor,
  setEditor,
  onChoose,
}: {
  shelf: Shelf;
  board: string | null;
  projects: ProjectRow[];
  editor: string | null;
  setEditor: (e: string | null) => void;
  onChoose: (id: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const addNew = async (name: string) => {
    const trimmed = name.trim();
    if (trimmed === "") {
      setEditor(null);
      return;
    }
    setBusy(true);
    const project = await addBoard(trimmed, shelf);
    setBusy(false);
    setEditor(null);
    if (project) onChoose(project.id);
  };
  const rename = async (project: ProjectRow, name: string) => {
    setEditor(null);
    const trimmed = name.trim();
    if (trimmed === "" || trimmed === project.name) return;
    await renameBoard(project, trimmed);
  };
  return (
    <div className="board-names" role="tablist" aria-label="Boards">
      {shelf === "mine" ? (
        <button
          type="button"
          role="tab"
          aria-selected={board === INBOX_ID}
          className={`board-name${board === INBOX_ID ? " active" : ""}`}
          onClick={() => onChoose(INBOX_ID)}
        >
          Inbox
        </button>
      ) : null}
      {projects.map((p) =>
        editor === `rename:${p.id}` ? (
          <InlineField
            key={p.id}
            label="Board name"
            placeholder="Name"
            initial={p.name}
            onSubmit={(v) => void rename(p, v)}
            onCancel={() => setEditor(null)}
            submitOnBlur
          />
        ) : (
          <button
            key={p.id}
            type="button"
            role="tab"
            aria-selected={board === p.id}
            className={`board-name${board === p.id ? " active" : ""}`}
            onClick={() => onChoose(p.id)}
            onDoubleClick={() => setEditor(`rename:${p.id}`)}
          >
            <span className="project-dot" style={{ background: p.color }} aria-hidden="true" />
            {p.name}
          </button>
        ),
      )}
      {editor === "board" ? (
        <InlineField
          label="New board"
          placeholder="Name"
          busy={busy}
          onSubmit={(v) => void addNew(v)}
          onCancel={() => setEditor(null)}
        />
      ) : (
        <button type="button" className="board-add" aria-label="Add a board" title="Add a board" onClick={() => setEditor("board")}>
          +
        </button>
      )}
    </div>
  );
}

/**
 * A one-line field: Enter submits, Escape cancels; optionally leaving it submits too. The text lives
 * in the field alone: a key press re-renders nothing (the button's state changes only when the field
 * turns empty or stops being empty), so typing keeps up however large the board around it.
 */
function InlineField({
  label,
  placeholder,
  initial = "",
  busy = false,
  submitOnBlur = false,
  keepAfterSubmit = false,
  button,
  onSubmit,
  onCancel,
}: {
  label: string;
  placeholder: string;
  initial?: string;
  busy?: boolean;
  submitOnBlur?: boolean;
  keepAfterSubmit?: boolean;
  button?: string;
  onSubmit: (value: string) => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [blank, setBlankState] = useState(initial.trim() === "");
  // Asked only when the field turns empty or stops being empty: a state set on every key, even to
  // the same value, draws the field again.
  const blankNow = useRef(blank);
  const setBlank = (next: boolean) => {
    if (blankNow.current === next) return;
    blankNow.current = next;
    setBlankState(next);
  };
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  // Heard natively: a React change handler has React write the field's type and name back after
  // every key.
  const watchBlank = button !== undefined;
  useEffect(() => {
    const el = input.current;
    if (!el || !watchBlank) return;
    const onInput = () => setBlank(el.value.trim() === "");
    el.addEventListener("input", onInput);
    return () => el.removeEventListener("input", onInput);
    // setBlank reads and writes only refs and a state setter: the first one serves for good.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [watchBlank]);
  const value = () => input.current?.value ?? "";
  const submit = () => {
    if (busy) return;
    if (!keepAfterSubmit) done.current = true;
    onSubmit(value());
    if (keepAfterSubmit && input.current) {
      input.current.value = "";
      setBlank(true);
      input.current.focus();
    }
  };
  return (
    <form
      className="inline-field"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <input
        ref={input}
        type="text"
        aria-label={label}
        placeholder={placeholder}
        defaultValue={initial}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            done.current = true;
            onCancel();
          }
        }}
        onBlur={() => {
          if (submitOnBlur && !done.current) {
            done.current = true;
            onSubmit(value());
          }
        }}
      />
      {button ? (
        <button type="submit" className="btn" disabled={busy || blank}>
          {button}
        </button>
      ) : null}
    </form>
  );
}

// ---- one board ---------------------------------------------------------------------------------

interface Press {
  card: BoardTask;
  el: HTMLElement;
  pointerId: number;
  startX: number;
  startY: number;
  offX: number;
  offY: number;
  lastX: number;
  lastY: number;
  dragging: boolean;
  ghost: HTMLElement | null;
  target: string | null;
}

function Board({ board, actions, projects, me }: { board: string; actions: BoardTask[]; projects: ProjectRow[]; me: Person }) {
  const frame = useFrame();
  const narrow = useNarrow();
  const boardId = stageBoardId(board);
  const cards = useMemo(() => cardsOfBoard(actions, board), [actions, board]);
  const [stages, setStages] = useBoardStages(boardId);
  const [editor, setEditor] = useState<string | null>(null);
  const [shownStage, setShownStage] = useState<string | null>(null);
  const [dragKey, setDragKey] = useState<string | null>(null);
  const [leaving, setLeaving] = useState<ReadonlySet<string>>(new Set());
  const root = useRef<HTMLDivElement>(null);
  const press = useRef<Press | null>(null);
  const suppressClick = useRef(false);
  const projectsById = useMemo(() => new Map(projects.map((p) => [p.id, p])), [projects]);

  const saveStages = useCallback(
    async (next: TaskStage[]) => {
      setStages(next);
      try {
        setStages(readStages(await saveTaskStages(boardId, next)));
      } catch {
        try {
          const read = readStages(await listTaskStages(boardId));
          setStages(read.length > 0 ? read : defaultStages());
        } catch {
          setStages(defaultStages());
        }
      }
    },
    [boardId],
  );

  const columns = useMemo(() => columnsOf(stages, cards), [stages, cards]);
  const realColumns = columns.filter((c) => !c.other);
  // The narrow layout shows one column, the first when the chosen one is gone.
  const shown = narrow ? (columns.find((c) => c.id === shownStage) ?? columns[0]) : null;

  const addStage = (name: string) => {
    setEditor(null);
    const title = name.trim();
    if (title === "") return;
    void saveStages([...stages, { id: stageIdFromName(title, stages.map((s) => s.id)), title }]);
  };
  const renameStage = (id: string, name: string) => {
    setEditor(null);
    const title = name.trim();
    const held = stages.find((s) => s.id === id);
    if (!held || title === "" || title === held.title) return;
    void saveStages(stages.map((s) => (s.id === id ? { ...s, title } : s)));
  };
  const removeStage = async (id: string) => {
    if (stages.length < 2) return;
    const rest = stages.filter((s) => s.id !== id);
    const column = columns.find((c) => c.id === id);
    await Promise.all((column?.cards ?? []).map((c) => setTaskStatus(c, rest[0].id, me)));
    await saveStages(rest);
  };

  const openCard = (card: BoardTask) => {
    if (ownerIsMe(card.owner ?? "", me) && effectiveStatus(card) === "todo") void takeTask(card, me);
    frame.openTask(card);
  };
  const startDelete = (card: BoardTask) => {
    const key = cardKey(card);
    setLeaving((held) => new Set(held).add(key));
    setTimeout(() => {
      void deleteTask(card).finally(() =>
        setLeaving((held) => {
          const next = new Set(held);
          next.delete(key);
          return next;
        }),
      );
    }, LEAVE_MS);
  };

  // Work orders of the board's cards, asked ahead so the modal and Copy are quick.
  useEffect(() => {
    const queue = cards.filter((c) => !c.taskPack && cachedPrompt(cardKey(c)) === undefined).slice(0, WARM_CARDS);
    let stopped = false;
    const worker = async () => {
      for (let next = queue.shift(); next && !stopped; next = queue.shift()) {
        try {
          const order = await draftActionPrompt(next.noteId, next.text);
          const prompt = order && typeof order === "object" ? (order as { prompt?: unknown }).prompt : undefined;
          if (typeof prompt === "string") cachePrompt(cardKey(next), prompt.trim());
        } catch {
          // skipped; the modal asks again
        }
      }
    };
    for (let i = 0; i < WARM_WORKERS; i++) void worker();
    return () => {
      stopped = true;
    };
  }, [cards]);

  // ---- dragging ----

  const dropTargetAt = useCallback((x: number, y: number): string | null => {
    const host = root.current;
    if (!host) return null;
    const measure = (sel: string) =>
      [...host.querySelectorAll<HTMLElement>(sel)]
        .map((el) => ({ id: el.dataset.dropStage ?? "", r: el.getBoundingClientRect() }))
        .filter((t) => t.id !== "" && t.id !== OTHER_ID && t.r.width > 0 && t.r.height > 0);
    const cols = measure(".task-column[data-drop-stage]");
    const buttons = measure(".stage-row [data-drop-stage]");
    const inside = (r: DOMRect) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    const hit = cols.find((t) => inside(t.r)) ?? buttons.find((t) => inside(t.r));
    if (hit) return hit.id;
    const dx = (r: DOMRect) => (x < r.left ? r.left - x : x > r.right ? x - r.right : 0);
    const dy = (r: DOMRect) => (y < r.top ? r.top - y : y > r.bottom ? y - r.bottom : 0);
    if (inside(host.getBoundingClientRect()) && cols.length > 0) {
      return cols.reduce((a, b) => (dx(b.r) < dx(a.r) ? b : a)).id;
    }
    const near = (list: typeof cols) =>
      list
        .map((t) => ({ id: t.id, d: Math.hypot(dx(t.r), dy(t.r)) }))
        .filter((t) => t.d <= DROP_REACH_PX)
        .sort((a, b) => a.d - b.d)[0];
    return (near(cols) ?? near(buttons))?.id ?? null;
  }, []);

  const meRef = useRef(me);
  meRef.current = me;

  // The drag's window listeners, made once: they read the press and the layout through refs.
  const drag = useMemo(() => {
    const markTarget = (id: string | null) => {
      const host = root.current;
      if (!host) return;
      for (const el of host.querySelectorAll<HTMLElement>(".drop-over")) el.classList.remove("drop-over");
      if (id === null) return;
      for (const el of host.querySelectorAll<HTMLElement>("[data-drop-stage]")) if (el.dataset.dropStage === id) el.classList.add("drop-over");
    };
    // A press on a card selects no page text: without this the pointer, moving on from the card,
    // drags a selection across the board.
    const noSelect = (e: Event) => e.preventDefault();
    const end = (drop: boolean) => {
      const p = press.current;
      press.current = null;
      document.removeEventListener("selectstart", noSelect, true);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      if (!p) return;
      try {
        if (p.el.hasPointerCapture(p.pointerId)) p.el.releasePointerCapture(p.pointerId);
      } catch {
        // the card may be gone
      }
      if (!p.dragging) return;
      suppressClick.current = true;
      p.ghost?.remove();
      markTarget(null);
      setDragKey(null);
      if (drop && p.target !== null && p.target !== effectiveStatus(p.card)) {
        setShownStage(p.target);
        void setTaskStatus(p.card, p.target, meRef.current);
      }
    };
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p || e.pointerId !== p.pointerId) return;
      if (!(e.clientX === 0 && e.clientY === 0)) {
        p.lastX = e.clientX;
        p.lastY = e.clientY;
      }
      if (!p.dragging) {
        if (Math.hypot(p.lastX - p.startX, p.lastY - p.startY) < DRAG_THRESHOLD_PX) return;
        p.dragging = true;
        window.getSelection()?.removeAllRanges();
        setDragKey(cardKey(p.card));
        try {
          p.el.setPointerCapture(p.pointerId);
        } catch {
          // capture is a nicety
        }
        const r = p.el.getBoundingClientRect();
        const ghost = p.el.cloneNode(true) as HTMLElement;
        ghost.classList.add("task-card-ghost");
        ghost.removeAttribute("tabindex");
        ghost.removeAttribute("data-card");
        ghost.setAttribute("aria-hidden", "true");
        Object.assign(ghost.style, {
          position: "fixed",
          left: "0px",
          top: "0px",
          width: `${r.width}px`,
          pointerEvents: "none",
          transition: "none",
          zIndex: "80",
        });
        document.body.appendChild(ghost);
        p.ghost = ghost;
      }
      if (p.ghost) p.ghost.style.transform = `translate(${p.lastX - p.offX}px, ${p.lastY - p.offY}px)`;
      const target = dropTargetAt(p.lastX, p.lastY);
      if (target !== p.target) {
        p.target = target;
        markTarget(target);
      }
    };
    const up = (e: PointerEvent) => {
      const p = press.current;
      if (!p || e.pointerId !== p.pointerId) return;
      const atZero = e.clientX === 0 && e.clientY === 0;
      if (p.dragging) p.target = dropTargetAt(atZero ? p.lastX : e.clientX, atZero ? p.lastY : e.clientY);
      end(true);
    };
    const cancel = () => end(false);
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && press.current?.dragging) {
        e.preventDefault();
        e.stopPropagation();
        end(false);
      }
    };
    const begin = (p: Press) => {
      end(false);
      press.current = p;
      document.addEventListener("selectstart", noSelect, true);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", cancel);
      window.addEventListener("keydown", key, true);
    };
    return { begin, end };
  }, [dropTargetAt]);

  useEffect(() => () => drag.end(false), [drag]);

  const onCardPointerDown = (card: BoardTask, e: ReactPointerEvent<HTMLElement>) => {
    suppressClick.current = false;
    if (e.button !== 0) return;
    const t = e.target as Element;
    if (t.closest(".card-menu-btn, .card-menu, .task-face-btn, .task-note-link, input, textarea, select")) return;
    const r = e.currentTarget.getBoundingClientRect();
    drag.begin({
      card,
      el: e.currentTarget,
      pointerId: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      offX: e.clientX - r.left,
      offY: e.clientY - r.top,
      lastX: e.clientX,
      lastY: e.clientY,
      dragging: false,
      ghost: null,
      target: null,
    });
  };

  const cardClick = (card: BoardTask) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    openCard(card);
  };

  // The cards' handlers stay the same functions from render to render, so a card draws again only
  // when it changed itself (a board of thousands stays quick while one card is dragged).
  const latest = useRef({ onCardPointerDown, cardClick, openCard, startDelete, me });
  latest.current = { onCardPointerDown, cardClick, openCard, startDelete, me };
  const handlers = useMemo<CardHandlers>(
    () => ({
      onPointerDown: (card, e) => latest.current.onCardPointerDown(card, e),
      onClick: (card) => latest.current.cardClick(card),
      onOpen: (card) => latest.current.openCard(card),
      onMove: (card, stage) => void setTaskStatus(card, stage, latest.current.me),
      onTake: (card) => void takeTask(card, latest.current.me),
      onDelete: (card) => latest.current.startDelete(card),
      onOpenNote: (id) => navigate({ view: "note", id }),
    }),
    [],
  );
  const cardProps: CardProps = { board, stages, projectsById, me, dragKey, leaving, handlers };

  const shownColumns = shown ? [shown] : columns;

  return (
    <div ref={root} className={`task-board${narrow ? " is-narrow" : ""}`}>
      {narrow ? (
        <div className="stage-row" role="tablist" aria-label="Stages">
          {realColumns.map((c) => (
            <button
              key={c.id}
              type="button"
              role="tab"
              aria-selected={shown?.id === c.id}
              data-drop-stage={c.id}
              className={`stage-chip${shown?.id === c.id ? " active" : ""}`}
              onClick={() => setShownStage(c.id)}
            >
              {c.title} <span className="stage-count">{c.cards.length}</span>
            </button>
          ))}
          {columns.some((c) => c.other) ? (
            <button
              type="button"
              role="tab"
              aria-selected={shown?.other ?? false}
              className={`stage-chip${shown?.other ? " active" : ""}`}
              onClick={() => setShownStage(OTHER_ID)}
            >
              Other <span className="stage-count">{columns.find((c) => c.other)?.cards.length}</span>
            </button>
          ) : null}
          {editor === "stage" ? (
            <InlineField label="New stage" placeholder="Stage name" onSubmit={addStage} onCancel={() => setEditor(null)} />
          ) : (
            <button type="button" className="stage-add" aria-label="Add a stage" title="Add a stage" onClick={() => setEditor("stage")}>
              +
            </button>
          )}
        </div>
      ) : null}
      <div className="task-columns">
        {shownColumns.map((column) => (
          <TaskColumn
            key={column.id}
            column={column}
            boardId={boardId}
            removable={!column.other && stages.length > 1}
            editor={editor}
            setEditor={setEditor}
            onRename={renameStage}
            onRemove={(id) => void removeStage(id)}
            cardProps={cardProps}
          />
        ))}
        {!narrow ? (
          editor === "stage-end" ? (
            <div className="stage-add-end">
              <InlineField label="New stage" placeholder="Stage name" onSubmit={addStage} onCancel={() => setEditor(null)} />
            </div>
          ) : (
            <button type="button" className="stage-add-end btn" onClick={() => setEditor("stage-end")}>
              Add stage
            </button>
          )
        ) : null}
      </div>
    </div>
  );
}

interface CardHandlers {
  onPointerDown: (card: BoardTask, e: ReactPointerEvent<HTMLElement>) => void;
  onClick: (card: BoardTask) => void;
  onOpen: (card: BoardTask) => void;
  onMove: (card: BoardTask, stage: string) => void;
  onTake: (card: BoardTask) => void;
  onDelete: (card: BoardTask) => void;
  onOpenNote: (noteId: string) => void;
}

interface CardProps {
  board: string;
  stages: TaskStage[];
  projectsById: Map<string, ProjectRow>;
  me: Person;
  dragKey: string | null;
  leaving: ReadonlySet<string>;
  handlers: CardHandlers;
}

const EMPTY_TEXT: Record<string, string> = { todo: "New tasks land here", done: "Drop here when finished" };

function TaskColumn({
  column,
  boardId,
  removable,
  editor,
  setEditor,
  onRename,
  onRemove,
  cardProps,
}: {
  column: Column;
  boardId: string;
  removable: boolean;
  editor: string | null;
  setEditor: (e: string | null) => void;
  onRename: (id: string, name: string) => void;
  onRemove: (id: string) => void;
  cardProps: CardProps;
}) {
  const addable = !column.other && column.id !== "done";
  const [busy, setBusy] = useState(false);
  return (
    <section className={`task-column${column.other ? " is-other" : ""}`} data-drop-stage={column.other ? undefined : column.id} aria-label={column.title}>
      <header className="task-column-head">
        {editor === `rename:${column.id}` ? (
          <InlineField
            label="Stage name"
            placeholder="Stage name"
            initial={column.title}
            submitOnBlur
            onSubmit={(v) => onRename(column.id, v)}
            onCancel={() => setEditor(null)}
          />
        ) : column.other ? (
          <span className="task-column-title">{column.title}</span>
        ) : (
          <button type="button" className="task-column-title" onClick={() => setEditor(`rename:${column.id}`)}>
            {column.title}
          </button>
        )}
        <span className="task-column-count">{column.cards.length}</span>
        {removable ? (
          <button
            type="button"
            className="task-column-remove"
            title="Remove stage"
            aria-label={`Remove stage ${column.title}`}
            onClick={() => onRemove(column.id)}
          >
            ×
          </button>
        ) : null}
      </header>
      <CardList cards={column.cards}>
        {column.cards.length === 0 ? <p className="task-column-empty">{EMPTY_TEXT[column.id] ?? "Drop here"}</p> : null}
        {column.cards.map((card) => (
          <TaskCard
            key={cardKey(card)}
            card={card}
            board={cardProps.board}
            stages={cardProps.stages}
            projectsById={cardProps.projectsById}
            me={cardProps.me}
            dragging={cardProps.dragKey === cardKey(card)}
            leaving={cardProps.leaving.has(cardKey(card))}
            handlers={cardProps.handlers}
          />
        ))}
      </CardList>
      {addable ? (
        editor === `add:${column.id}` ? (
          <div className="task-add">
            <InlineField
              label="New task"
              placeholder="Task"
              button="Add"
              busy={busy}
              keepAfterSubmit
              onSubmit={(v) => {
                const text = v.trim();
                if (text === "") return;
                setBusy(true);
                void addTask(text, boardId, column.id).finally(() => setBusy(false));
              }}
              onCancel={() => setEditor(null)}
            />
          </div>
        ) : (
          <button type="button" className="task-add-open" onClick={() => setEditor(`add:${column.id}`)}>
            Add
          </button>
        )
      ) : null}
    </section>
  );
}

function CardList({ cards, children }: { cards: BoardTask[]; children: React.ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const measure = useCallback(() => {
    const l = list.current;
    const f = frame.current;
    if (!l || !f) return;
    f.classList.toggle("can-start", l.scrollTop > 2);
    f.classList.toggle("can-end", l.scrollHeight - l.clientHeight - l.scrollTop > 2);
  }, []);
  useLayoutEffect(measure, [cards, measure]);
  useEffect(() => {
    const l = list.current;
    if (!l) return;
    const onWheel = (e: WheelEvent) => {
      if (e.deltaX !== 0 && Math.abs(e.deltaX) >= Math.abs(e.deltaY)) {
        e.preventDefault();
        l.scrollTop += e.deltaX;
      }
    };
    l.addEventListener("wheel", onWheel, { passive: false });
    l.addEventListener("scroll", measure, { passive: true });
    const ro = new ResizeObserver(measure);
    ro.observe(l);
    return () => {
      l.removeEventListener("wheel", onWheel);
      l.removeEventListener("scroll", measure);
      ro.disconnect();
    };
  }, [measure]);
  return (
    <div ref={frame} className="task-list-frame">
      <div ref={list} className="task-list">
        {children}
      </div>
    </div>
  );
}

const TaskCard = memo(function TaskCard({
  card,
  board,
  stages,
  projectsById,
  me,
  dragging,
  leaving,
  handlers,
}: {
  card: BoardTask;
  board: string;
  stages: TaskStage[];
  projectsById: Map<string, ProjectRow>;
  me: Person;
  dragging: boolean;
  leaving: boolean;
  handlers: CardHandlers;
}) {
  const { onPointerDown, onClick, onOpen, onMove, onTake, onDelete, onOpenNote } = handlers;
  const key = cardKey(card);
  const status = effectiveStatus(card);
  const owner = card.owner ?? "";
  const mine = ownerIsMe(owner, me);
  const boardNote = isBoardNote(card.noteId);
  const project = card.projectId ? projectsById.get(card.projectId) : undefined;
  const items: CardMenuItem[] = [
    { label: "Open", onSelect: () => onOpen(card) },
    ...(boardNote ? [] : [{ label: "Open note", onSelect: () => onOpenNote(card.noteId) }]),
    ...stages.filter((s) => s.id !== status).map((s) => ({ label: `Move to ${s.title}`, onSelect: () => onMove(card, s.id) })),
    { label: "Delete", danger: true, onSelect: () => onDelete(card) },
  ];
  const ownerName = parseOwner(owner).name;
  const face = owner.trim() === "" ? null : mine ? initialsFromName(me.name || "Me") : initialsFromName(ownerName || parseOwner(owner).id);
  return (
    <article
      className={`task-card${dragging ? " dragging" : ""}${leaving ? " is-leaving" : ""}`}
      tabIndex={0}
      aria-label={card.text}
      data-card={key}
      onPointerDown={(e) => onPointerDown(card, e)}
      onClick={() => onClick(card)}
      onKeyDown={activateOnKey(() => onOpen(card))}
      onDragStart={(e) => e.preventDefault()}
    >
      <div className="task-card-top">
        <p className="task-text">{card.text}</p>
        <CardMenu items={items} />
      </div>
      <div className="task-card-foot">
        {!boardNote ? (
          <button
            type="button"
            className="task-note-link"
            title="Open the session note"
            onClick={(e) => {
              e.stopPropagation();
              onOpenNote(card.noteId);
            }}
          >
            {card.noteTitle?.trim() ? card.noteTitle : "Untitled note"}
          </button>
        ) : null}
        {project && project.id !== board ? (
          <span className="task-project">
            <span className="project-dot" style={{ background: project.color }} aria-hidden="true" />
            {project.name}
          </span>
        ) : null}
        <button
          type="button"
          className={`task-face-btn${face ? "" : " is-empty"}`}
          title={face ? ownerName || "Assigned" : "I'll take this"}
          onClick={(e) => {
            e.stopPropagation();
            if (owner.trim() === "" || (mine && status === "todo")) onTake(card);
          }}
        >
          {face ?? "+"}
        </button>
      </div>
    </article>
  );
});
