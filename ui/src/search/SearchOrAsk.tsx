// The search-or-ask box: grows out of the title bar's search button, finds notes and holdings by
// words, and asks the notes a question with a streamed, cited answer.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { errorText } from "../core/bridge";
import { askNotesStreaming, listBrains, listLocalFileCatalog, searchNotes } from "../core/commands";
import { lowerAsk, raiseAsk } from "../core/store";
import { LIBRARY_OPEN_CHANNEL, openOrNotify } from "../core/systemOpen";
import type { NoteListItem, NoteRef } from "../core/types";
import { prefersReducedMotion, wrapTab } from "../overlays/overlays";
import { navigate } from "../shell/routes";
import {
  accountFileHoldings,
  accountHoldings,
  brainHoldings,
  driveHoldings,
  githubHoldings,
  historyOf,
  localFileHoldings,
  matchHoldings,
  MAX_ROWS,
  remember,
  SEARCH_PAUSE_MS,
  sourcesLine,
  type Holding,
  type MemoryEntry,
} from "./searchRules";
import "./search.css";

export const GROW_MS = 420;
export const GROW_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";
const FADE_MS = 140;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Answers arrive as page-wide events, so one answer runs at a time across openings of the box: an
// answer still running from a closed box finishes before the next one starts.
let askQueue: Promise<void> = Promise.resolve();

function runExclusive<T>(work: () => Promise<T>): Promise<T> {
  const run = askQueue.then(work, work);
  askQueue = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

async function loadHoldings(): Promise<Holding[]> {
  const none = () => [] as Holding[];
  const acct = accountHoldings();
  const sources: Array<Promise<Holding[]>> = [
    listBrains().then(brainHoldings, none),
    listLocalFileCatalog().then(localFileHoldings, none),
    acct ? acct.listAccountFiles("").then(accountFileHoldings, none) : Promise.resolve([]),
    acct ? acct.googleDriveCatalog().then(driveHoldings, none) : Promise.resolve([]),
    acct ? acct.githubRepoCatalog().then(githubHoldings, none) : Promise.resolve([]),
  ];
  const lists = await Promise.all(sources.map((p) => p.catch(none)));
  return lists.flat();
}

type Row = { kind: "ask" } | { kind: "note"; note: NoteListItem } | { kind: "holding"; holding: Holding };

interface Answer {
  text: string;
  citations: NoteRef[];
  running: boolean;
}

function startBox(): Box | null {
  const btn = document.querySelector<HTMLElement>(".titlebar .search-btn");
  const r = btn?.getBoundingClientRect();
  return r && r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
}

/** The transform that puts the field (at `to`) over the starting box `from`. */
export function shrinkTransform(from: Box, to: Box): string {
  const sx = to.width > 0 ? from.width / to.width : 1;
  const sy = to.height > 0 ? from.height / to.height : 1;
  return `translate(${from.left - to.left}px, ${from.top - to.top}px) scale(${sx}, ${sy})`;
}

export function stagePlace(width: number, height: number): { width: number; left: number; top: number } {
  const w = Math.min(640, width - 40);
  return { width: w, left: Math.max(20, (width - w) / 2), top: Math.round(0.22 * height) };
}

export function SearchOrAsk({ from, onClosed }: { from?: Box | null; onClosed: () => void }) {
  const [before] = useState(() => (typeof document !== "undefined" ? (document.activeElement as HTMLElement | null) : null));
  const [origin] = useState<Box | null>(() => from ?? startBox());
  const [place, setPlace] = useState(() => stagePlace(window.innerWidth, window.innerHeight));
  const [query, setQuery] = useState("");
  const [notes, setNotes] = useState<NoteListItem[]>([]);
  const [holdings, setHoldings] = useState<Holding[]>([]);
  const [settled, setSettled] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [answer, setAnswer] = useState<Answer | null>(null);

  const stage = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const closing = useRef(false);
  const allHoldings = useRef<Holding[]>([]);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searchSeq = useRef(0);
  const running = useRef(false);
  const pending = useRef<string | null>(null);
  const memory = useRef<MemoryEntry[]>([]);
  const closedRef = useRef(onClosed);
  closedRef.current = onClosed;

  // Opening: mark the document, load the holdings once, grow out of the button, take the focus.
  useLayoutEffect(() => {
    alive.current = true;
    document.documentElement.classList.add("omni-open");
    void loadHoldings().then((h) => {
      if (alive.current) allHoldings.current = h;
    });
    const f = field.current;
    if (f && origin && !prefersReducedMotion() && typeof f.animate === "function") {
      const r = f.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) {
        f.animate([{ transformOrigin: "top left", transform: shrinkTransform(origin, r) }, { transformOrigin: "top left", transform: "none" }], {
          duration: GROW_MS,
          easing: GROW_EASING,
        });
      }
    }
    input.current?.focus({ preventScroll: true });
    const onResize = () => setPlace(stagePlace(window.innerWidth, window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => {
      alive.current = false;
      window.removeEventListener("resize", onResize);
      if (searchTimer.current) clearTimeout(searchTimer.current);
      document.documentElement.classList.remove("omni-open");
    };
    // the box opens once per mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const finish = useCallback(() => {
    document.documentElement.classList.remove("omni-open");
    if (before && typeof before.focus === "function" && before.isConnected) before.focus({ preventScroll: true });
    closedRef.current();
  }, [before]);

  /** Closes once: "fade" after a choice, "shrink" back into the button otherwise. */
  const close = useCallback(
    (how: "fade" | "shrink") => {
      if (closing.current) return;
      closing.current = true;
      const f = field.current;
      const st = stage.current;
      const r = f?.getBoundingClientRect();
      const animated = !prefersReducedMotion() && f && typeof f.animate === "function";
      if (how === "fade" && animated && st) {
        const a = st.animate([{ opacity: 1 }, { opacity: 0 }], { duration: FADE_MS, fill: "forwards" });
        a.onfinish = finish;
        a.oncancel = finish;
        return;
      }
      if (how === "shrink" && animated && origin && r && r.width > 0 && r.height > 0) {
        const a = f.animate(
          [{ transformOrigin: "top left", transform: "none" }, { transformOrigin: "top left", transform: shrinkTransform(origin, r) }],
          { duration: GROW_MS, easing: GROW_EASING, direction: "normal", fill: "forwards" },
        );
        a.onfinish = finish;
        a.oncancel = finish;
        return;
      }
      finish();
    },
    [finish, origin],
  );

  // Keys while open, in the capture phase: Escape closes, Tab stays inside.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const root = stage.current;
      if (!root) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close("shrink");
        return;
      }
      if (e.key === "Tab") wrapTab(e, root);
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [close]);

  const ask = useCallback((raw: string) => {
    const q = raw.trim();
    if (q === "") return;
    if (running.current) {
      pending.current = q;
      return;
    }
    running.current = true;
    raiseAsk();
    setAnswer({ text: "", citations: [], running: true });
    const history = historyOf(memory.current);
    void runExclusive(() =>
      askNotesStreaming(q, history, (piece) => {
        if (alive.current) setAnswer((a) => (a ? { ...a, text: a.text + piece } : a));
      }),
    )
      .then(
        (done) => {
          memory.current = remember(memory.current, q, done.answer);
          if (alive.current) setAnswer({ text: done.answer, citations: done.citations, running: false });
        },
        (e) => {
          if (alive.current) setAnswer({ text: errorText(e), citations: [], running: false });
        },
      )
      .finally(() => {
        lowerAsk();
        running.current = false;
        const next = pending.current;
        pending.current = null;
        if (alive.current && !closing.current && next !== null && next.trim() !== "" && next.trim() !== q) ask(next);
      });
  }, []);

  const onChange = (value: string) => {
    setQuery(value);
    setHighlight(0);
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = null;
    const q = value.trim();
    if (q === "") {
      searchSeq.current++;
      setNotes([]);
      setHoldings([]);
      setAnswer(null);
      setSettled(false);
      return;
    }
    setSettled(false);
    searchTimer.current = setTimeout(() => {
      searchTimer.current = null;
      const seq = ++searchSeq.current;
      setHoldings(matchHoldings(allHoldings.current, q));
      searchNotes(q).then(
        (found) => {
          if (!alive.current || seq !== searchSeq.current) return;
          setNotes(Array.isArray(found) ? found.slice(0, MAX_ROWS) : []);
          setSettled(true);
        },
        () => {
          if (alive.current && seq === searchSeq.current) setSettled(true);
        },
      );
    }, SEARCH_PAUSE_MS);
  };

  const rows: Row[] = [{ kind: "ask" }, ...notes.map((note) => ({ kind: "note" as const, note })), ...holdings.map((holding) => ({ kind: "holding" as const, holding }))];

  const activate = (row: Row) => {
    if (row.kind === "ask") {
      ask(query);
      return;
    }
    if (row.kind === "note") {
      navigate({ view: "note", id: row.note.id });
      close("fade");
      return;
    }
    const go = row.holding.go;
    // The box closes at once: a holding that nothing could open is told in the library, where the person lands.
    navigate({ view: "library" });
    if (go.kind === "open") void openOrNotify(go.target, LIBRARY_OPEN_CHANNEL);
    close("fade");
  };

  const onInputKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, rows.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = rows[Math.min(highlight, rows.length - 1)];
      if (row) activate(row);
    }
  };

  const shownQuery = query.trim();
  const nothing = settled && notes.length === 0 && holdings.length === 0;
  const sources = answer && answer.text !== "" ? sourcesLine(answer.citations) : "";
  const results = shownQuery !== "" || answer !== null;

  return (
    <div className="omni-veil" onMouseDown={(e) => e.target === e.currentTarget && close("shrink")}>
      <div
        ref={stage}
        className="omni-stage"
        role="dialog"
        aria-modal="true"
        aria-label="Search or ask vorda"
        style={{ width: place.width, left: place.left, top: place.top }}
      >
        <div ref={field} className={`omni-field${results ? " has-results" : ""}`}>
          <input
            ref={input}
            className="omni-input"
            type="text"
            placeholder="Search or ask…"
            aria-label="Search or ask"
            spellCheck={false}
            autoComplete="off"
            role="combobox"
            aria-expanded={shownQuery !== ""}
            aria-controls="omni-rows"
            aria-activedescendant={shownQuery !== "" ? `omni-row-${highlight}` : undefined}
            value={query}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={onInputKey}
          />
        </div>
        {results ? (
          // One panel under the field, scrolling as a whole: every row stays in sight above the
          // answer, and the answer's sources stay at the panel's foot while it is long.
          <div className="omni-results">
            {shownQuery !== "" ? (
              <div className="omni-rows" id="omni-rows" role="listbox" aria-label="Results">
                {rows.map((row, i) => (
                  <div
                    key={row.kind === "ask" ? "ask" : row.kind === "note" ? `n:${row.note.id}` : `h:${row.holding.id}`}
                    id={`omni-row-${i}`}
                    role="option"
                    aria-selected={i === highlight}
                    className={`omni-row is-${row.kind}${i === highlight ? " is-highlighted" : ""}`}
                    onMouseEnter={() => setHighlight(i)}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => activate(row)}
                  >
                    {row.kind === "ask" ? (
                      <>
                        <span className="omni-kind">Ask</span>
                        <span className="omni-title">“{shownQuery}”</span>
                      </>
                    ) : row.kind === "note" ? (
                      <span className="omni-title">{row.note.title.trim() || "Untitled note"}</span>
                    ) : (
                      <>
                        <span className="omni-title">{row.holding.title}</span>
                        {row.holding.sub ? <span className="omni-sub">{row.holding.sub}</span> : null}
                      </>
                    )}
                  </div>
                ))}
              </div>
            ) : null}
            {shownQuery !== "" && nothing ? <p className="omni-nothing">Nothing matched those words.</p> : null}
            {answer ? (
              <div className="omni-answer" aria-live="polite">
                {answer.running && answer.text === "" ? (
                  <p className="omni-thinking">Thinking…</p>
                ) : (
                  <>
                    <p className="omni-answer-text">{answer.text}</p>
                    {sources ? <p className="omni-sources">{sources}</p> : null}
                  </>
                )}
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}
