// The note's own chat: questions and rewrites about one note, with proposals to save onto it.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../../core/bridge";
import { applyNoteProposal, chatNote, listNoteChat } from "../../core/commands";
import { lowerAsk, raiseAsk } from "../../core/store";
import type { NoteDetail } from "../../core/types";
import {
  chatFailureReply,
  displayText,
  readTurn,
  shownMindMap,
  STARTERS,
  turnProposal,
  type ChatTurn,
  type NoteProposal,
  type ShownNode,
} from "./chatRules";

export const CHAT_HINT =
  "Talk this note through. If you ask vorda to improve it, you can save the rewrite onto the note. The original recording stays as it is.";
export const CHAT_EMPTY = "Ask anything about this note, or pick a starter below to develop it further.";
export const CHAT_SAVED = "Saved those changes into this note.";

export function NoteChat({
  note,
  onNote,
  onOpenTask,
}: {
  note: NoteDetail;
  onNote: (note: NoteDetail) => void;
  onOpenTask: (text: string) => void;
}) {
  const [turns, setTurns] = useState<ChatTurn[]>([]);
  const [input, setInput] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const log = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const id = note.id;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setTurns([]);
    listNoteChat(id).then(
      (list) => {
        if (!current) return;
        setTurns((Array.isArray(list) ? list : []).map(readTurn).filter((t): t is ChatTurn => t !== null));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [id]);

  useLayoutEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [turns, busy]);

  const setBusyBoth = (b: boolean) => {
    busyRef.current = b;
    setBusy(b);
  };

  const send = async (raw: string) => {
    const message = raw.trim();
    if (message === "" || busyRef.current) return;
    setInput("");
    setError("");
    setTurns((t) => [...t, { role: "user", text: message, proposal: null }]);
    setBusyBoth(true);
    raiseAsk();
    try {
      const answer = readTurn(await chatNote(id, message));
      if (alive.current && answer) setTurns((t) => [...t, answer]);
    } catch (e) {
      if (alive.current) {
        const text = errorText(e);
        setError(text);
        setTurns((t) => [...t, { role: "assistant", text: chatFailureReply(text), proposal: null }]);
      }
    } finally {
      lowerAsk();
      if (alive.current) setBusyBoth(false);
    }
  };

  const save = async (proposal: NoteProposal) => {
    if (busyRef.current) return;
    setBusyBoth(true);
    setError("");
    raiseAsk();
    try {
      const saved = (await applyNoteProposal(id, proposal)) as NoteDetail;
      if (alive.current) {
        if (saved && typeof saved === "object") onNote(saved);
        setTurns((t) => [...t, { role: "assistant", text: CHAT_SAVED, proposal: null }]);
      }
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      lowerAsk();
      if (alive.current) setBusyBoth(false);
    }
  };

  return (
    <div className="note-chat">
      <p className="note-chat-hint">{CHAT_HINT}</p>
      <div ref={log} className="note-chat-log" role="log" aria-live="polite" aria-label="Note chat">
        {turns.length === 0 && !busy ? <div className="chat-bubble is-assistant">{CHAT_EMPTY}</div> : null}
        {turns.map((t, i) => {
          const proposal = turnProposal(t);
          return (
            <div key={i} className={`chat-turn is-${t.role}`}>
              <div className={`chat-bubble is-${t.role}`}>{t.role === "assistant" ? displayText(t.text) : t.text}</div>
              {t.role === "assistant" && proposal ? (
                <ProposalCard proposal={proposal} busy={busy} onSave={() => void save(proposal)} onOpenTask={onOpenTask} />
              ) : null}
            </div>
          );
        })}
        {busy ? <div className="chat-bubble is-assistant is-thinking">Thinking…</div> : null}
      </div>
      {error ? (
        <p className="note-chat-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="note-chat-starters">
        {STARTERS.map((s) => (
          <button key={s} type="button" className="ghost-btn" disabled={busy} onClick={() => void send(s)}>
            {s}
          </button>
        ))}
      </div>
      <form
        className="note-chat-form"
        onSubmit={(e) => {
          e.preventDefault();
          void send(input);
        }}
      >
        <input
          className="note-chat-input"
          type="text"
          placeholder="Ask, rewrite, or plan from this note…"
          aria-label="Message about this note"
          value={input}
          onChange={(e) => setInput(e.target.value)}
        />
        <button type="submit" className="btn primary" disabled={busy || input.trim() === ""}>
          Send
        </button>
      </form>
    </div>
  );
}

function ProposalCard({
  proposal,
  busy,
  onSave,
  onOpenTask,
}: {
  proposal: NoteProposal;
  busy: boolean;
  onSave: () => void;
  onOpenTask: (text: string) => void;
}) {
  const mind = shownMindMap(proposal.mind_map);
  return (
    <div className="proposal-card" role="group" aria-label="Suggested update">
      <h4 className="proposal-heading">Suggested update</h4>
      {proposal.title ? <p className="proposal-title">{proposal.title}</p> : null}
      {proposal.summary ? <p className="proposal-summary">{proposal.summary}</p> : null}
      {proposal.tags && proposal.tags.length > 0 ? <p className="proposal-tags">Tags: {proposal.tags.join(", ")}</p> : null}
      {proposal.action_items && proposal.action_items.length > 0 ? (
        <div className="proposal-tasks">
          <h5>Tasks</h5>
          {proposal.action_items.map((a, i) => (
            <div key={i} className="note-task-row">
              <span className="note-task-text">{a.text}</span>
              <button type="button" className="ghost-btn" onClick={() => onOpenTask(a.text)}>
                Open
              </button>
            </div>
          ))}
        </div>
      ) : null}
      {mind.length > 0 ? (
        <div className="proposal-mind">
          <h5>Mind map</h5>
          <ShownMind nodes={mind} />
        </div>
      ) : null}
      <button type="button" className="btn primary" disabled={busy} onClick={onSave}>
        Save to this note
      </button>
    </div>
  );
}

function ShownMind({ nodes }: { nodes: ShownNode[] }) {
  return (
    <ul className="mind-list">
      {nodes.map((n, i) => (
        <li key={i}>
          {n.label}
          {n.children.length > 0 ? <ShownMind nodes={n.children} /> : null}
        </li>
      ))}
    </ul>
  );
}
