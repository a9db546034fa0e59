// One session: its recording, heading, recap, transcript and what filing made of it.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../core/bridge";
import { deleteSession, getSession } from "../../core/commands";
import { isGoneRecordError } from "../../core/errors";
import { useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import type { BoardTask, NoteListItem, ProjectRow, SessionDetail } from "../../core/types";
import { SpeechEngineLine } from "../../live/CaptureControls";
import { useFrame } from "../../shell/frameContext";
import { navigate } from "../../shell/routes";
import { activateOnKey, ConfirmButton } from "../../shell/viewParts";
import { projectColour } from "../../theme/colours";
import { effectiveStatus } from "../tasks/taskRules";
import { MindList } from "./MindList";
import { RecordingTape } from "./RecordingTape";
import {
  clipProgressText,
  FAILURE_SUMMARIES,
  filingStatus,
  formatDuration,
  isLiveStatus,
  sameText,
  sessionIsWorking,
  sessionProgressText,
  sessionTasks,
  sessionTitle,
  sourceText,
  summaryParagraphs,
} from "./sessionRules";
import { localDateTime, StatusBadge, usePoll, useSessionUpdates } from "./SessionsView";
import { TranscriptPanel } from "./TranscriptPanel";
import "./sessions.css";

type Loaded = { state: "loading" } | { state: "gone" } | { state: "shown"; session: SessionDetail } | { state: "failed" };

export function MeetingView({ id, tab }: { id: string; tab?: string }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const current = useRef(id);
  current.current = id;

  const load = useCallback(
    async (quiet: boolean) => {
      try {
        const session = await getSession(id);
        if (current.current !== id) return;
        // A reload that changes nothing keeps the held record, so nothing is drawn again.
        setLoaded((held) =>
          held.state === "shown" && JSON.stringify(held.session) === JSON.stringify(session) ? held : { state: "shown", session },
        );
      } catch (e) {
        if (current.current !== id) return;
        const text = errorText(e);
        if (isGoneRecordError(text)) {
          setLoaded({ state: "gone" });
          return;
        }
        if (quiet) return;
        notify("notes", text, "error");
        setLoaded((held) => (held.state === "shown" ? held : { state: "failed" }));
      }
    },
    [id],
  );

  useEffect(() => {
    setLoaded({ state: "loading" });
    void load(false);
    return () => {
      // answers for this id that come later are dropped by the check in load
    };
  }, [load]);
  useSessionUpdates((payload) => {
    if (payload === id) void load(false);
  });
  const session = loaded.state === "shown" ? loaded.session : null;
  usePoll(session !== null && sessionIsWorking(session), () => void load(true));

  const focus = tab ?? "summary";
  const shown = session !== null;
  useEffect(() => {
    if (!shown) return;
    document.getElementById(`session-${focus}`)?.scrollIntoView?.({ block: "nearest" });
  }, [shown, focus]);

  const back = (
    <button type="button" className="ghost-btn" onClick={() => navigate({ view: "meetings" })}>
      ← Sessions
    </button>
  );

  if (loaded.state === "gone")
    return (
      <section className="view view-meeting meeting-view" data-view="meeting">
        <div className="meeting-toolbar">{back}</div>
        <p className="view-empty">That session is gone.</p>
      </section>
    );
  if (!session)
    return (
      <section className="view view-meeting meeting-view" data-view="meeting">
        <div className="meeting-toolbar">{back}</div>
        <p className="view-empty">{loaded.state === "loading" ? "Loading session…" : ""}</p>
      </section>
    );

  const remove = async () => {
    try {
      await deleteSession(session.id);
      notify("notes", "Session deleted");
      navigate({ view: "meetings" });
    } catch (e) {
      notify("notes", `Couldn't delete: ${errorText(e)}`, "error");
    }
  };

  return (
    <section className="view view-meeting meeting-view" aria-labelledby="view-title" data-view="meeting">
      <div className="listening-strip">
        <div className="meeting-toolbar" role="toolbar" aria-label="Session">
          {back}
          {isLiveStatus(session.status) ? null : (
            <ConfirmButton label="Delete" onConfirm={() => void remove()} />
          )}
        </div>
        <RecordingTape sessionId={session.id} totalSecs={session.duration_secs} />
      </div>
      <MeetingBody session={session} />
    </section>
  );
}

function MeetingBody({ session }: { session: SessionDetail }) {
  const notes = useStoreSelect((s) => s.notes);
  const actions = useStoreSelect((s) => s.actions);
  const projects = useStoreSelect((s) => s.projects);
  const { openTask } = useFrame();
  const filing = filingStatus(session);
  const clips = clipProgressText(session);
  const summary = session.summary.trim();
  const failed = FAILURE_SUMMARIES.includes(summary);
  const progressLine = summary || sessionProgressText(session);
  const showRecap = !sameText(summary, sourceText("best", session)) && (summary !== "" || filing !== null);
  const cal = session.calendar;
  const people = (Array.isArray(cal?.people) ? cal.people : []).map((p) => String(p ?? "").trim()).filter((p) => p !== "");
  const sessionNotes = notes.filter((n) => n.session_id === session.id && !n.trashed);
  const tasks = sessionTasks(session.id, actions ?? [], notes, projects);
  const mind = session.mind_map?.[0];
  const hasMore = tasks.groups.length > 0 || mind !== undefined || sessionNotes.length > 0;

  return (
    <>
      <header className="meeting-head">
        <h1 id="view-title" className="view-title display-face">
          {sessionTitle(session)}
        </h1>
        <p className="session-meta">
          <StatusBadge status={session.status} />
          {session.duration_secs > 0 ? <span>{formatDuration(session.duration_secs)}</span> : null}
          <span>{localDateTime(session.started_at)}</span>
          {clips ? <span className="session-clips">{clips}</span> : null}
          {cal?.title ? <span>{String(cal.title)}</span> : null}
          {people.length > 0 ? <span>{people.join(", ")}</span> : null}
        </p>
        <SpeechEngineLine pending={session.chunks_pending} />
      </header>
      {showRecap ? (
        <section id="session-summary" className="meeting-section recap" aria-label="Recap">
          {filing ? (
            <p className={`session-filing${filing.gaveUp ? " is-gave-up" : ""}`}>
              {filing.text}
              {filing.detail ? <span className="session-filing-raw"> {filing.detail}</span> : null}
            </p>
          ) : null}
          {summary === "" || failed ? (
            progressLine ? <p>{progressLine}</p> : null
          ) : (
            summaryParagraphs(summary).map((p, i) => <p key={i}>{p}</p>)
          )}
        </section>
      ) : null}
      <section id="session-transcript" className="meeting-section" aria-label="Transcript">
        <h2 className="section-title">Transcript</h2>
        <TranscriptPanel session={session} />
      </section>
      {hasMore ? (
        <div className="meeting-more">
          {tasks.groups.length > 0 ? (
            <section id="session-actions" className="meeting-section" aria-label="Tasks">
              <h2 className="section-title">Tasks</h2>
              {tasks.groups.map((g) => (
                <div key={g.id} className="task-group">
                  {tasks.showLabels ? <h3 className="task-group-label">{g.label}</h3> : null}
                  {g.tasks.map((t, i) => (
                    <SessionTask key={`${t.noteId}:${i}:${t.text}`} task={t} onOpen={openTask} />
                  ))}
                </div>
              ))}
            </section>
          ) : null}
          {mind ? (
            <section id="session-mindmap" className="meeting-section" aria-label="Mind map">
              <h2 className="section-title">Mind map</h2>
              <MindList nodes={[mind]} />
            </section>
          ) : null}
          {sessionNotes.length > 0 ? (
            <section id="session-topics" className="meeting-section" aria-label="Topic notes">
              <h2 className="section-title">Topic notes</h2>
              <ul className="topic-notes">
                {sessionNotes.map((n) => (
                  <TopicNote key={n.id} note={n} projects={projects} />
                ))}
              </ul>
            </section>
          ) : null}
        </div>
      ) : null}
    </>
  );
}

function SessionTask({ task, onOpen }: { task: BoardTask; onOpen: (t: BoardTask) => void }) {
  const status = effectiveStatus(task);
  const done = status === "done";
  const meta = status === "doing" || status === "done" || task.kind !== "";
  const open = () => onOpen(task);
  return (
    <div className={`session-task${done ? " is-done" : ""}`} role="button" tabIndex={0} onClick={open} onKeyDown={activateOnKey(open)}>
      <span className="session-task-text">{task.text}</span>
      {meta ? (
        <span className="session-meta">
          {status !== "todo" ? <span className="badge tone-busy">{status}</span> : null}
          {task.kind ? <span className="badge">{task.kind}</span> : null}
        </span>
      ) : null}
    </div>
  );
}

function TopicNote({ note, projects }: { note: NoteListItem; projects: ProjectRow[] }) {
  const open = () => navigate({ view: "note", id: note.id });
  const project = note.project_id ? projects.find((p) => p.id === note.project_id) : undefined;
  const colour = project ? projectColour(project) : "";
  return (
    <li className="topic-note" role="button" tabIndex={0} onClick={open} onKeyDown={activateOnKey(open)}>
      <h3 className="topic-note-title">{note.title.trim() || "Untitled note"}</h3>
      <p className="topic-note-summary">{note.summary_preview.trim() || "…"}</p>
      <p className="session-meta">
        {project ? (
          <span className="badge project-badge" style={{ color: colour, borderColor: `${colour}59` }}>
            <span className="dot" style={{ background: colour }} aria-hidden="true" />
            {project.name}
          </span>
        ) : null}
        {note.lens ? <span className="badge">{note.lens}</span> : null}
        {note.category ? <span className="badge tone-ready">{note.category}</span> : null}
      </p>
    </li>
  );
}
