// The modal that attaches a calendar event to the running session, or none. It never picks one itself.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { errorText, openWithSystem } from "../../core/bridge";
import { attachCalendar, fetchCalendar } from "../../core/commands";
import type { CalendarEvent, CalendarFetchResult, SessionDetail } from "../../core/types";
import { ModalFrame } from "../../overlays/overlays";
import { eventMetaText, eventOpenUrl, failedFeed, messageTone, readFeed } from "./calendarRules";
import "./calendar.css";

export interface CalendarModalProps {
  sessionId: string;
  onClose: () => void;
  /** Receives the session as the core stored it. */
  onSession: (session: SessionDetail) => void;
  /** Opens the integration settings (the modal is closed first). */
  onSettings: () => void;
}

export function CalendarModal({ sessionId, onClose, onSession, onSettings }: CalendarModalProps) {
  const [result, setResult] = useState<CalendarFetchResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const loadSeq = useRef(0);
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    const seq = ++loadSeq.current;
    setLoading(true);
    let answer: CalendarFetchResult;
    try {
      answer = readFeed(await fetchCalendar());
    } catch (e) {
      answer = failedFeed(errorText(e));
    }
    if (!open.current || seq !== loadSeq.current) return;
    setResult(answer);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  /** Shows a failure in place of the feed's message; the list stays. */
  const showFailure = (message: string) =>
    setResult((held) => ({ ok: false, reason: held?.reason || "unreachable", message, events: held?.events ?? [] }));

  const choose = async (event: CalendarEvent | null) => {
    if (saving) return;
    setSaving(true);
    try {
      const session = await attachCalendar(sessionId, event);
      if (!open.current) return;
      onSession(session);
      onClose();
    } catch (e) {
      if (!open.current) return;
      showFailure(`Couldn't save that choice: ${errorText(e)}`);
      setSaving(false);
    }
  };

  /** Opens an event's link in the system's browser; when none could, the opener's text is the message. */
  const openLink = (url: string) => {
    openWithSystem(url).catch((e) => {
      if (open.current) showFailure(errorText(e));
    });
  };

  const events = result?.events ?? [];
  const tone = result ? messageTone(result) : "neutral";

  return (
    <ModalFrame onClose={onClose} className="calendar-modal" label="Attach an event" width={560}>
      <h2 className="calendar-heading display-face">Attach a calendar event</h2>
      <p className="calendar-lead">Optional. Attach a booking if this talk is one — or leave it off. vorda never guesses.</p>
      {loading ? (
        <p className="calendar-message tone-neutral" role="status">
          Looking up nearby events…
        </p>
      ) : result && result.message !== "" ? (
        <p className={`calendar-message tone-${tone}`} role={tone === "error" ? "alert" : "status"}>
          {result.message}
        </p>
      ) : null}
      <ul className="calendar-list" aria-label="Calendar events">
        <li>
          <button type="button" className="calendar-row is-none" disabled={saving} onClick={() => void choose(null)}>
            <span className="calendar-row-title">None — not on the calendar</span>
            <span className="calendar-row-meta">Most talks aren’t a booking. This is always a valid choice.</span>
          </button>
        </li>
        {events.map((event, i) => (
          <EventRow
            key={`${String(event.id ?? "")}:${i}`}
            event={event}
            disabled={saving}
            onChoose={() => void choose(event)}
            onOpenLink={openLink}
          />
        ))}
      </ul>
      <div className="calendar-actions">
        <button
          type="button"
          className="ghost-btn"
          onClick={() => {
            onClose();
            onSettings();
          }}
        >
          Calendar settings
        </button>
        <button type="button" className="ghost-btn" disabled={loading} onClick={() => void load()}>
          Refresh
        </button>
        <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void choose(null)}>
          None
        </button>
      </div>
    </ModalFrame>
  );
}

function EventRow({
  event,
  disabled,
  onChoose,
  onOpenLink,
}: {
  event: CalendarEvent;
  disabled: boolean;
  onChoose: () => void;
  onOpenLink: (url: string) => void;
}) {
  const url = eventOpenUrl(event);
  const openLink = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (url) onOpenLink(url);
  };
  const title = typeof event.title === "string" ? event.title : "";
  return (
    <li className="calendar-event">
      <button type="button" className="calendar-row" disabled={disabled} onClick={onChoose}>
        <span className="calendar-row-title">{title}</span>
        <span className="calendar-row-meta">{eventMetaText(event)}</span>
      </button>
      {url ? (
        <a className="calendar-open" href={url} onClick={openLink} rel="noreferrer noopener">
          Open
        </a>
      ) : null}
    </li>
  );
}
