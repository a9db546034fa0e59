// The sessions list: every recorded session with its title, progress, filing state and counts.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, listen } from "../../core/bridge";
import { deleteSession, listSessions } from "../../core/commands";
import { useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import type { SessionListItem } from "../../core/types";
import { CardMenu, type CardMenuItem } from "../../overlays/overlays";
import { navigate } from "../../shell/routes";
import { activateOnKey, ViewPage } from "../../shell/viewParts";
import {
  clipProgressText,
  filingStatus,
  formatDuration,
  isLiveStatus,
  sessionIsWorking,
  sessionProgressText,
  sessionTitle,
  statusTone,
  withNoteTitle,
} from "./sessionRules";
import "./sessions.css";

export const POLL_MS = 4000;

export function localDateTime(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

/** Runs `tick` every 4 s while `on`; the timer goes when it is no longer needed. */
export function usePoll(on: boolean, tick: () => void): void {
  const ref = useRef(tick);
  ref.current = tick;
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => ref.current(), POLL_MS);
    return () => clearInterval(timer);
  }, [on]);
}

/** Calls `handler` on every "session-updated" event while mounted. */
export function useSessionUpdates(handler: (payload: unknown) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen("session-updated", (e) => ref.current(e.payload)).then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

export function StatusBadge({ status }: { status: string }) {
  return <span className={`badge tone-${statusTone(status)}`}>{status}</span>;
}

export function SessionsView() {
  const [sessions, setSessions] = useState<SessionListItem[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const notes = useStoreSelect((s) => s.notes);
  const alive = useRef(true);
  const loaded = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async (quiet: boolean) => {
    try {
      const list = await listSessions();
      if (!alive.current) return;
      loaded.current = true;
      setSessions(Array.isArray(list) ? list : []);
      setLoadError("");
    } catch (e) {
      if (!alive.current || quiet) return;
      const text = errorText(e);
      notify("notes", `Couldn't load sessions: ${text}`, "error");
      // A list once shown stays; a first load that fails says so instead of "No sessions yet".
      if (!loaded.current) {
        setLoadError(`Couldn't load sessions: ${text}`);
        setSessions([]);
      }
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);
  useSessionUpdates(() => void load(false));
  const working = (sessions ?? []).some(sessionIsWorking);
  usePoll(working, () => void load(true));

  const remove = async (id: string) => {
    try {
      await deleteSession(id);
      notify("notes", "Session deleted");
      void load(false);
    } catch (e) {
      notify("notes", `Couldn't delete: ${errorText(e)}`, "error");
    }
  };

  return (
    <ViewPage view="meetings" className="sessions-view" title="Sessions">
      {sessions === null ? (
        <p className="view-empty">Looking…</p>
      ) : sessions.length === 0 ? (
        <p className={`view-empty${loadError ? " is-error" : ""}`} role={loadError ? "alert" : undefined}>
          {loadError ||
            "No sessions yet. Press Go live at the right of the title bar. When you end it, the recording shows up here as one session."}
        </p>
      ) : (
        <ul className="session-list" aria-label="Sessions">
          {sessions.map((s) => (
            <SessionRow key={s.id} session={withNoteTitle(s, notes)} onDelete={remove} />
          ))}
        </ul>
      )}
    </ViewPage>
  );
}

function SessionRow({ session: s, onDelete }: { session: SessionListItem; onDelete: (id: string) => void }) {
  const open = () => navigate({ view: "meeting", id: s.id });
  const filing = filingStatus(s);
  const clips = clipProgressText(s);
  const items: CardMenuItem[] = [
    { label: "Open", onSelect: open },
    ...(isLiveStatus(s.status) ? [] : [{ label: "Delete", danger: true, onSelect: () => onDelete(s.id) }]),
  ];
  const title = sessionTitle(s);
  const progress = sessionProgressText(s);
  return (
    <li className="session-card" role="button" tabIndex={0} aria-label={title} data-session={s.id} onClick={open} onKeyDown={activateOnKey(open)}>
      <div className="session-card-head">
        <h2 className="session-card-title">{title}</h2>
        <CardMenu items={items} />
      </div>
      {progress ? <p className="session-card-progress">{progress}</p> : null}
      {filing ? (
        <p className={`session-filing${filing.gaveUp ? " is-gave-up" : ""}`} title={s.organize_error}>
          {filing.text}
        </p>
      ) : null}
      <p className="session-meta">
        <StatusBadge status={s.status} />
        {s.duration_secs > 0 ? <span>{formatDuration(s.duration_secs)}</span> : null}
        <span>{localDateTime(s.started_at)}</span>
        {clips ? <span className="session-clips">{clips}</span> : null}
        {s.note_count > 0 ? <span>{s.note_count === 1 ? "1 topic note" : `${s.note_count} topic notes`}</span> : null}
      </p>
    </li>
  );
}
