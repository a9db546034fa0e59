// The home dashboard: the running session as a live card, the last finished session for a while after
// it ends, five cards of recent items, and a drop zone that imports a recording as a new session.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent as ReactDragEvent,
  type ReactNode,
} from "react";
import { attachCalendar, copyText, getSession, listDictationHistory, listSessions } from "../../core/commands";
import { setSession, useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import type { BoardTask, NoteListItem, OrganizerMode, ProjectRow, SessionDetail, SessionListItem, SignalRow } from "../../core/types";
import { SpeechEngineLine } from "../../live/CaptureControls";
import { prefersReducedMotion } from "../../overlays/overlays";
import { useFrame } from "../../shell/frameContext";
import { navigate, type Route } from "../../shell/routes";
import { activateOnKey, ViewPage } from "../../shell/viewParts";
import { CalendarModal } from "../calendar/CalendarModal";
import { toEntry, type DictationEntry } from "../dictation/DictationPage";
import { eventTimeText } from "../calendar/calendarRules";
import { formatDuration, sessionIsWorking } from "../sessions/sessionRules";
import { localDateTime, usePoll } from "../sessions/SessionsView";
import { TranscriptPanel } from "../sessions/TranscriptPanel";
import { useFallbackCapture, type HomeCapture } from "./homeCapture";
import {
  activeSession,
  homeLine,
  homeTitle,
  IMPORT_ACCEPT,
  lastCardPlan,
  lastFinished,
  libraryCardItems,
  mergedSession,
  openTasks,
  readDismissed,
  SLIDE_IN_DELAY_MS,
  SLIDE_OUT_MS,
  writeDismissed,
} from "./homeRules";
import "../sessions/sessions.css";
import "./home.css";

/** When a notice of an empty recording first showed, so leaving and reopening the view does not restart it. */
const noticeShownAt = new Map<string, number>();

/** Mounts a card 50 ms after it is due (at once with reduced motion) and keeps it 700 ms after it stops being due. */
function useCardMotion(due: boolean): { mounted: boolean; entered: boolean } {
  const [mounted, setMounted] = useState(due);
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    const reduced = prefersReducedMotion();
    if (due) {
      setMounted(true);
      if (reduced) {
        setEntered(true);
        return;
      }
      const t = setTimeout(() => setEntered(true), SLIDE_IN_DELAY_MS);
      return () => clearTimeout(t);
    }
    setEntered(false);
    if (reduced) {
      setMounted(false);
      return;
    }
    const t = setTimeout(() => setMounted(false), SLIDE_OUT_MS);
    return () => clearTimeout(t);
  }, [due]);
  return { mounted, entered };
}

export interface HomeViewProps {
  /** The live capture controller; the view falls back to the frame's capture link without one. */
  capture?: HomeCapture;
  /** The clock, in ms (tests give their own). */
  now?: () => number;
}

export function HomeView({ capture, now = Date.now }: HomeViewProps) {
  const fallback = useFallbackCapture();
  const live = capture ?? fallback;
  const session = useStoreSelect((s) => s.session);
  const notes = useStoreSelect((s) => s.notes);
  const projects = useStoreSelect((s) => s.projects);
  const modes = useStoreSelect((s) => s.modes);
  const actions = useStoreSelect((s) => s.actions);
  const signals = useStoreSelect((s) => s.signals);
  const { openMe } = useFrame();
  const active = activeSession(session);

  // ---- sessions list
  const [sessions, setSessions] = useState<SessionListItem[] | null>(null);
  // An answer that lands after the view has gone sets nothing: React drops it.
  const loadSessions = useCallback(async () => {
    const answer = await listSessions().catch(() => []);
    setSessions(Array.isArray(answer) ? answer : []);
  }, []);
  const sessionKey = `${session?.id ?? ""}:${session?.status ?? ""}`;
  // An import's session reaches the list when an import ends too: the core announces it only once a
  // clip is transcribed, which without the speech engine can be much later.
  const importing = live.importing;
  useEffect(() => {
    void loadSessions();
  }, [loadSessions, sessionKey, importing]);
  usePoll((sessions ?? []).some(sessionIsWorking), () => void loadSessions());

  // ---- last finished session and its snapshot
  const last = useMemo(() => lastFinished(sessions ?? [], active?.id ?? null), [sessions, active?.id]);
  const lastId = last?.id ?? "";
  const [snapshot, setSnapshot] = useState<SessionDetail | null>(null);
  const wantedSnapshot = useRef("");
  wantedSnapshot.current = lastId;
  const loadSnapshot = useCallback(async (id: string) => {
    try {
      const s = await getSession(id);
      if (wantedSnapshot.current === id && s && s.id === id) setSnapshot(s);
    } catch {
      // the row alone is shown
    }
  }, []);
  useEffect(() => {
    setSnapshot(null);
    if (lastId) void loadSnapshot(lastId);
  }, [lastId, loadSnapshot]);
  const lastShown = useMemo(
    () => (last ? mergedSession(last, snapshot && snapshot.id === last.id ? snapshot : null, notes) : null),
    [last, snapshot, notes],
  );
  usePoll(lastShown !== null && sessionIsWorking(lastShown), () => void loadSnapshot(lastId));

  // ---- when the last session card is due
  const [clockTick, setClockTick] = useState(0);
  const [dismissed, setDismissed] = useState(() => readDismissed());
  const plan = useMemo(() => {
    if (!lastShown || active) return null;
    const id = String(lastShown.id ?? "");
    return lastCardPlan(lastShown, now(), dismissed, noticeShownAt.get(id));
    // clockTick re-evaluates the plan when a deadline passes
  }, [lastShown, active, dismissed, clockTick, now]);
  useEffect(() => {
    if (!plan || !lastShown) return;
    const id = String(lastShown.id ?? "");
    if (!plan.show) {
      if (plan.dismiss && dismissed !== id) {
        writeDismissed(id);
        setDismissed(id);
      }
      return;
    }
    if (plan.notice && !noticeShownAt.has(id)) noticeShownAt.set(id, plan.until - 7_000);
    const wait = Math.max(0, plan.until - now()) + 1;
    const t = setTimeout(() => setClockTick((n) => n + 1), Math.min(wait, 2 ** 31 - 1));
    return () => clearTimeout(t);
  }, [plan, lastShown, dismissed, now]);
  const lastDue = plan?.show === true;
  const lastMotion = useCardMotion(lastDue);
  const heldLast = useRef(lastShown);
  if (lastDue) heldLast.current = lastShown;

  // ---- dictation history
  const [history, setHistory] = useState<DictationEntry[] | null>(null);
  useEffect(() => {
    // The command answers an empty list when the core cannot give one.
    const load = async () => {
      setHistory((await listDictationHistory()).map(toEntry));
    };
    void load();
    const onVisible = () => {
      if (document.visibilityState === "visible") void load();
    };
    window.addEventListener("focus", load);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", load);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);

  // ---- calendar modal
  const [calendarOpen, setCalendarOpen] = useState(false);
  const liveMotion = useCardMotion(active !== null);
  const heldActive = useRef(active);
  if (active) heldActive.current = active;
  const shownActive = active ?? heldActive.current;

  return (
    <ViewPage view="home" className="home-view" title="Home">
      {liveMotion.mounted && shownActive ? (
        <div className={`home-live-slot${liveMotion.entered && active ? " is-open" : ""}`}>
          <LiveCard
            session={shownActive}
            row={(sessions ?? []).find((s) => s.id === shownActive.id) ?? null}
            capture={live}
            onCalendar={() => setCalendarOpen(true)}
          />
        </div>
      ) : null}
      {!active && lastMotion.mounted && heldLast.current ? (
        <LastCard session={heldLast.current} entered={lastMotion.entered && lastDue} />
      ) : null}
      <RecentGrid sessions={sessions} history={history} actions={actions} signals={signals} notes={notes} projects={projects} modes={modes} />
      <DropZone capture={live} />
      {calendarOpen && active ? (
        <CalendarModal
          sessionId={active.id}
          onClose={() => setCalendarOpen(false)}
          onSession={setSession}
          onSettings={() => openMe("integrations")}
        />
      ) : null}
    </ViewPage>
  );
}

// ---- live card ---------------------------------------------------------------------------------

function LiveCard({
  session,
  row,
  capture,
  onCalendar,
}: {
  session: SessionDetail;
  row: SessionListItem | null;
  capture: HomeCapture;
  onCalendar: () => void;
}) {
  const notes = useStoreSelect((s) => s.notes);
  const shown = mergedSession(row, session, notes);
  const title = homeTitle(shown);
  const micOn = capture.micOn;
  const secs = micOn ? capture.elapsed : session.duration_secs || capture.elapsed;
  const calendar = session.calendar;
  const projectName = typeof calendar?.projectName === "string" ? calendar.projectName.trim() : "";
  const summary = (session.summary ?? "").trim();
  // A failure here reaches the page's failure report.
  const detach = async () => setSession(await attachCalendar(session.id, null));
  return (
    <article className="home-card home-live" aria-label="Live session" data-session={session.id}>
      <h2 className="home-live-title">{title}</h2>
      <p className="session-meta home-live-meta">
        <span className={`badge tone-${micOn ? "live" : "ready"}`}>{session.status}</span>
        <span className="home-timer">{formatDuration(secs)}</span>
        <span>
          {session.chunks_done} filed · {session.chunks_pending} pending
        </span>
        {micOn && capture.hearComputer ? (
          <span className={`badge tone-${capture.hearingComputer ? "ready" : "error"}`}>{capture.hearingComputer ? "computer" : "mic only"}</span>
        ) : null}
      </p>
      <SpeechEngineLine />
      <div className="home-live-actions">
        {session.status === "paused" ? (
          <button type="button" className="btn btn-primary" onClick={() => void capture.resumeLive()}>
            Resume
          </button>
        ) : null}
        {micOn ? (
          <button type="button" className="btn" onClick={() => void capture.pauseLive()}>
            Pause
          </button>
        ) : null}
        <button type="button" className="btn" onClick={() => void capture.endLive()}>
          End session
        </button>
        <button type="button" className="ghost-btn" onClick={() => navigate({ view: "meeting", id: session.id })}>
          Open
        </button>
      </div>
      <div className="home-calendar">
        {calendar ? (
          <>
            <span className="home-calendar-title">{typeof calendar.title === "string" ? calendar.title : ""}</span>
            <span className="home-calendar-time">
              {eventTimeText(calendar)}
              {projectName ? ` · ${projectName}` : ""}
            </span>
            <button type="button" className="ghost-btn" onClick={onCalendar}>
              Change
            </button>
            <button type="button" className="ghost-btn" onClick={() => void detach()}>
              None
            </button>
          </>
        ) : (
          <button type="button" className="ghost-btn" onClick={onCalendar}>
            Attach a calendar event…
          </button>
        )}
      </div>
      <p className="home-snippet">{summary || homeLine(shown)}</p>
      <TranscriptPanel session={shown} captions={capture.captions} />
      <textarea
        className="home-scratch"
        rows={3}
        aria-label="Scratch pad"
        placeholder="Names, decisions, spelling…"
        value={capture.scratchDraft}
        onChange={(e) => capture.persistScratch(session.id, e.target.value)}
      />
    </article>
  );
}

// ---- last session card -------------------------------------------------------------------------

function LastCard({ session, entered }: { session: ReturnType<typeof mergedSession>; entered: boolean }) {
  const id = String(session.id ?? "");
  const status = String(session.status ?? "");
  return (
    <article className={`home-card home-last${entered ? " is-in" : ""}`} aria-label="Last session" data-session={id}>
      <h2 className="home-card-title">{homeTitle(session)}</h2>
      <p className="session-meta">
        <span className="badge tone-ready">{status === "ended" ? "Saved" : status}</span>
        <span>{formatDuration(session.duration_secs ?? 0)}</span>
        <span>{localDateTime(String(session.started_at ?? ""))}</span>
      </p>
      <SpeechEngineLine pending={Number(session.chunks_pending ?? 0)} />
      <button type="button" className="btn" onClick={() => navigate({ view: "meeting", id })}>
        Open session
      </button>
      <p className="home-snippet">{homeLine(session)}</p>
    </article>
  );
}

// ---- recent cards ------------------------------------------------------------------------------

function Item({ onOpen, children, label }: { onOpen: () => void; children: ReactNode; label?: string }) {
  return (
    <li className="home-item" role="button" tabIndex={0} aria-label={label} onClick={onOpen} onKeyDown={activateOnKey(onOpen)}>
      {children}
    </li>
  );
}

function RecentCard({ title, to, children }: { title: string; to: Route; children: ReactNode }) {
  return (
    <section className="home-card home-recent" aria-label={title}>
      <header className="home-recent-head">
        <h2 className="home-card-title">{title}</h2>
        <button type="button" className="ghost-btn home-see-all" onClick={() => navigate(to)} aria-label={`See all: ${title}`}>
          See all
        </button>
      </header>
      {children}
    </section>
  );
}

/** A card's rows: a line while they are not known yet (null), another when there are none. */
function RecentList<T>({
  items,
  waiting = "Looking…",
  empty,
  children,
}: {
  items: readonly T[] | null;
  waiting?: string;
  empty: string;
  children: (item: T, i: number) => ReactNode;
}) {
  if (items === null || items.length === 0) return <p className="home-empty">{items === null ? waiting : empty}</p>;
  return <ul className="home-items">{items.map(children)}</ul>;
}

function RecentGrid({
  sessions,
  history,
  actions,
  signals,
  notes,
  projects,
  modes,
}: {
  sessions: SessionListItem[] | null;
  history: DictationEntry[] | null;
  actions: BoardTask[] | null;
  signals: SignalRow[];
  notes: NoteListItem[];
  projects: ProjectRow[];
  modes: OrganizerMode[];
}) {
  const library = useMemo(() => libraryCardItems(notes, projects, modes), [notes, projects, modes]);
  const tasks = actions ? openTasks(actions) : null;
  const copy = async (text: string) => {
    if (await copyText(text)) notify("voice", "Copied.", "success");
  };
  return (
    <div className="home-grid">
      <RecentCard title="Library" to={{ view: "library" }}>
        <RecentList items={library} empty="No notes yet.">
          {(item) => (
            <Item key={item.name} onOpen={() => navigate(item.noteId ? { view: "note", id: item.noteId } : { view: "library" })}>
              <span className="home-item-title">{item.name}</span>
            </Item>
          )}
        </RecentList>
      </RecentCard>
      <RecentCard title="Sessions" to={{ view: "meetings" }}>
        <RecentList items={sessions && sessions.slice(0, 3)} empty="No sessions yet.">
          {(s) => {
            const shown = mergedSession(s, null, notes);
            return (
              <Item key={s.id} onOpen={() => navigate({ view: "meeting", id: s.id })}>
                <span className="home-item-title">{homeTitle(shown)}</span>
                <span className="home-item-detail">{homeLine(shown)}</span>
              </Item>
            );
          }}
        </RecentList>
      </RecentCard>
      <RecentCard title="Tasks" to={{ view: "tasks" }}>
        <RecentList items={tasks} waiting="Warming up…" empty="Nothing open.">
          {(t, i) => (
            <Item key={`${t.noteId}:${t.text}:${i}`} onOpen={() => navigate({ view: "note", id: t.noteId, tab: "actions" })}>
              <span className="home-item-title">{t.text}</span>
              <span className="home-item-detail">{t.noteTitle}</span>
            </Item>
          )}
        </RecentList>
      </RecentCard>
      <RecentCard title="Signals" to={{ view: "signals" }}>
        <RecentList items={signals.slice(0, 3)} empty="All quiet.">
          {(s) => (
            <Item key={s.id} onOpen={() => navigate({ view: "signals" })}>
              <span className="home-item-title">{s.title}</span>
              <span className="home-item-detail">{s.detail}</span>
            </Item>
          )}
        </RecentList>
      </RecentCard>
      <RecentCard title="Dictation" to={{ view: "dictation" }}>
        <RecentList items={history && history.slice(0, 3)} empty="Nothing yet.">
          {(h, i) => (
            <Item key={`${h.id}:${i}`} onOpen={() => void copy(h.typed)}>
              <span className="home-item-title">{h.typed}</span>
              <span className="home-item-detail">{[h.app, h.createdAt ? localDateTime(h.createdAt) : ""].filter((x) => x !== "").join(" · ")}</span>
            </Item>
          )}
        </RecentList>
      </RecentCard>
    </div>
  );
}

// ---- drop zone ---------------------------------------------------------------------------------

function DropZone({ capture }: { capture: HomeCapture }) {
  const input = useRef<HTMLInputElement>(null);
  const [over, setOver] = useState(false);
  const busy = capture.importing;
  const usable = capture.canImport;
  const pick = () => {
    if (busy || !usable) return;
    input.current?.click();
  };
  const onDragOver = (e: ReactDragEvent) => {
    e.preventDefault();
    if (!over) setOver(true);
  };
  const onDragLeave = (e: ReactDragEvent) => {
    if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
    setOver(false);
  };
  const onDrop = (e: ReactDragEvent) => {
    e.preventDefault();
    setOver(false);
    const file = e.dataTransfer?.files?.[0];
    if (file && !busy && usable) void capture.importRecording(file);
  };
  return (
    <div
      className={`home-drop${over ? " is-over" : ""}${busy ? " is-busy" : ""}`}
      role="button"
      tabIndex={0}
      aria-label="Import a recording"
      aria-disabled={busy || !usable}
      onClick={pick}
      onKeyDown={activateOnKey(pick)}
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <span className="home-drop-text">{busy ? "Importing…" : "Drop a recording"}</span>
      <button
        type="button"
        className="btn"
        disabled={busy || !usable}
        onClick={(e) => {
          e.stopPropagation();
          pick();
        }}
      >
        Browse
      </button>
      <input
        ref={input}
        type="file"
        accept={IMPORT_ACCEPT}
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void capture.importRecording(file);
        }}
      />
    </div>
  );
}
