// A transcript shown as a conversation, with a menu to pick which stored transcript to read.

import { useCallback, useMemo, useRef, useState } from "react";
import { useReaderAhead } from "../../shell/useReaderAhead";
import { useStepwise } from "../../shell/useStepwise";
import { useDismiss } from "../../overlays/overlays";
import { SOURCE_LABELS, sourcesOffered, sourceTurns, turnParagraphs, type SessionLike, type TranscriptSource, type Turn } from "./sessionRules";

// Turns drawn at a time: a three-hour talk opens and scrolls as quickly as a short one. The turns not
// drawn yet keep their room (a turn's estimated height each, as the style sheet estimates turns out of
// sight), so the transcript's end is where it will be, and a reader who jumps there gets every turn.
const TURNS_PER_STEP = 60;

export function TalkLog({ turns, empty = "No transcript yet.", className = "" }: { turns: Turn[]; empty?: string; className?: string }) {
  const { shown, more, sentinel, showAll } = useStepwise<HTMLDivElement>(turns.length, TURNS_PER_STEP);
  useReaderAhead(sentinel, more, shown, showAll);
  if (turns.length === 0) return <p className={`talk-empty ${className}`.trim()}>{empty}</p>;
  return (
    <div className={`talk-log ${className}`.trim()} role="log">
      {turns.slice(0, shown).map((t, i) => (
        <div key={i} className={`talk-turn is-${t.side}`}>
          {t.speaker !== "" ? <div className="talk-speaker">{t.speaker}</div> : null}
          {turnParagraphs(t.text).map((p, j) => (
            <p key={j}>{p}</p>
          ))}
        </div>
      ))}
      {more ? (
        <div ref={sentinel} className="talk-more" aria-hidden="true" style={{ ["--talk-rest" as string]: turns.length - shown }} />
      ) : null}
    </div>
  );
}

export function TranscriptPanel({ session, captions = "" }: { session: SessionLike; captions?: string }) {
  const [source, setSource] = useState<TranscriptSource>("best");
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, close, [button, menu]);
  const offered = sourcesOffered(session);
  const turns = useMemo(() => sourceTurns(source, session, captions), [source, session, captions]);
  return (
    <div className="transcript-panel">
      {offered.length > 1 ? (
        <div className="transcript-source">
          <button ref={button} type="button" className="ghost-btn" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            Transcript source
          </button>
          {open ? (
            <div ref={menu} className="transcript-source-menu card-menu" role="menu">
              {offered.map((s) => (
                <button
                  key={s}
                  type="button"
                  role="menuitemradio"
                  aria-checked={s === source}
                  className={`card-menu-item${s === source ? " is-chosen" : ""}`}
                  onClick={() => {
                    setSource(s);
                    setOpen(false);
                  }}
                >
                  {SOURCE_LABELS[s]}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
      <TalkLog turns={turns} />
    </div>
  );
}
