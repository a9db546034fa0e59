// One note: title, status, stamps and tags, and five sections in one column (summary, transcript,
// tasks, mind map, chat), with the note's recording, its chat and the share modal.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../core/bridge";
import { getNote, processNote, setNoteTags } from "../../core/commands";
import { isGoneRecordError } from "../../core/errors";
import { reloadNotes, useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import type { NoteDetail } from "../../core/types";
import { OverlayGate, TabStrip } from "../../overlays/overlays";
import { useFrame } from "../../shell/frameContext";
import { goBack, navigate } from "../../shell/routes";
import { ConfirmButton } from "../../shell/viewParts";
import { projectColour } from "../../theme/colours";
import { MindList } from "../sessions/MindList";
import { RecordingTape } from "../sessions/RecordingTape";
import { parseTurns, sameText, statusTone, summaryParagraphs } from "../sessions/sessionRules";
import { TalkLog } from "../sessions/TranscriptPanel";
import { NoteChat } from "./NoteChat";
import {
  actionCard,
  isSectionKey,
  noteStamps,
  proposalCard,
  sectionOrder,
  SECTIONS,
  shownTags,
  statusLine,
  suggestions,
  withoutTag,
  withTag,
  type SectionKey,
  type Stamp,
} from "./noteRules";
import { ShareModal } from "./ShareModal";
import "./notes.css";

export const RETRY_POLL_MS = 2000;
// How much of the focused section must show below the head when a note opens.
const OPEN_SECTION_SIGHT_PX = 80;

type Loaded =
  | { state: "loading" }
  | { state: "gone" }
  | { state: "failed"; error: string }
  | { state: "shown"; note: NoteDetail };

const LABELS: Record<SectionKey, string> = Object.fromEntries(SECTIONS) as Record<SectionKey, string>;

export function NoteView({ id, tab }: { id: string; tab?: string }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [sharing, setSharing] = useState(false);
  const [polling, setPolling] = useState(false);
  const current = useRef(id);
  current.current = id;
  const frame = useFrame();

  const show = useCallback((note: NoteDetail) => {
    if (current.current !== note.id) return;
    setLoaded((held) => (held.state === "shown" && JSON.stringify(held.note) === JSON.stringify(note) ? held : { state: "shown", note }));
  }, []);

  /** Loads the note; a quiet load keeps what is shown when it fails for any reason but a gone note. */
  const load = useCallback(
    async (quiet: boolean): Promise<NoteDetail | null> => {
      try {
        const note = await getNote(id);
        if (current.current !== id) return null;
        show(note);
        return note;
      } catch (e) {
        if (current.current !== id) return null;
        const text = errorText(e);
        if (isGoneRecordError(text)) setLoaded({ state: "gone" });
        else if (!quiet) setLoaded({ state: "failed", error: text });
        return null;
      }
    },
    [id, show],
  );

  useEffect(() => {
    setLoaded({ state: "loading" });
    setSharing(false);
    setPolling(false);
    void load(false);
  }, [load]);

  // Changes from here and from elsewhere arrive as a reload of the store's note list: the store reloads
  // it on the core's "notes-updated", on its refresh and when the window is visible again, and the pin,
  // trash and delete actions reload it when done. Each reload reads the note once more, which also
  // notices a note deleted meanwhile.
  const listed = useStoreSelect((s) => s.notes);
  const firstList = useRef(true);
  useEffect(() => {
    if (firstList.current) {
      firstList.current = false;
      return;
    }
    void load(true);
  }, [listed, load]);

  // A retried note is read every 2 s until it is ready or failed again.
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => {
      void load(true).then((note) => {
        if (note && (note.status === "ready" || note.status === "error")) {
          setPolling(false);
          void reloadNotes();
        }
      });
    }, RETRY_POLL_MS);
    return () => clearInterval(timer);
  }, [polling, load]);

  const note = loaded.state === "shown" ? loaded.note : null;
  const focus: SectionKey = isSectionKey(tab) ? tab : "summary";
  const shown = note !== null;
  // The focused section comes first, right under the tabs: a note opens at its top, with its title,
  // toolbar, tags and tabs in sight, unless the head alone fills the view. A change of tab brings
  // the section to the top edge.
  const shownFocus = useRef<SectionKey | null>(null);
  useLayoutEffect(() => {
    if (!shown) return;
    const section = document.getElementById(`note-${focus}`);
    const opening = shownFocus.current === null;
    if (shownFocus.current === focus) return;
    shownFocus.current = focus;
    if (!section) return;
    if (!opening) {
      section.scrollIntoView?.({ block: "start" });
      return;
    }
    const area = section.closest(".main-area");
    if (!area) return;
    const below = section.getBoundingClientRect().top - area.getBoundingClientRect().bottom;
    if (below > -OPEN_SECTION_SIGHT_PX) section.scrollIntoView?.({ block: "start" });
  }, [shown, focus]);

  const back = (
    <button type="button" className="ghost-btn" onClick={goBack}>
      ← Back
    </button>
  );

  if (loaded.state !== "shown" || !note) {
    return (
      <section className="view view-note note-view" data-view="note" aria-label="Note">
        <div className="note-toolbar">{back}</div>
        {loaded.state === "loading" ? <p className="view-empty">Loading note…</p> : null}
        {loaded.state === "gone" ? <p className="view-empty note-gone">That note is gone.</p> : null}
        {loaded.state === "failed" ? (
          <div className="note-failed">
            <p className="view-empty is-error" role="alert">
              {loaded.error}
            </p>
            <button
              type="button"
              className="btn"
              onClick={() => {
                setLoaded({ state: "loading" });
                void load(false);
              }}
            >
              Try again
            </button>
          </div>
        ) : null}
      </section>
    );
  }

  const act = (work: () => Promise<unknown>) => () => {
    work().catch((e) => notify("notes", errorText(e), "error"));
  };

  const retry = async () => {
    notify("organizer", "Retrying this note…");
    try {
      await processNote(note.id);
      setPolling(true);
    } catch (e) {
      notify("organizer", errorText(e), "error");
    }
  };

  const openTask = (text: string, fromProposal: boolean) => {
    const item = note.action_items.find((a) => a.text === text);
    frame.openTask(fromProposal || !item ? proposalCard(note, text) : actionCard(note, item));
  };

  return (
    <section className="view view-note note-view" data-view="note" aria-labelledby="view-title">
      <div className="note-toolbar" role="toolbar" aria-label="Note">
        {back}
        {note.trashed ? null : (
          <button type="button" className="ghost-btn" onClick={() => setSharing(true)}>
            Share
          </button>
        )}
        {note.trashed ? (
          <>
            <button type="button" className="ghost-btn" onClick={act(() => frame.trashNote(note.id, false))}>
              Restore
            </button>
            <ConfirmButton label="Delete forever" onConfirm={act(() => frame.deleteNote(note.id))} />
          </>
        ) : (
          <>
            <button
              type="button"
              className="ghost-btn"
              aria-pressed={note.pinned}
              onClick={act(() => frame.pinNote(note.id, !note.pinned))}
            >
              {note.pinned ? "Unpin" : "Pin"}
            </button>
            <button type="button" className="ghost-btn danger" onClick={act(() => frame.trashNote(note.id, true))}>
              Trash
            </button>
          </>
        )}
      </div>
      <NoteHead note={note} onNote={show} onRetry={() => void retry()} />
      <TabStrip
        tabs={SECTIONS}
        active={focus}
        label="Note sections"
        onChange={(key) => navigate({ view: "note", id: note.id, tab: key })}
      />
      <div className="note-sections">
        {sectionOrder(focus).map((key) => (
          <section key={key} id={`note-${key}`} className={`note-section${key === focus ? " is-focused" : ""}`} aria-labelledby={`note-${key}-title`}>
            <h2 id={`note-${key}-title`} className="section-title">
              {LABELS[key]}
            </h2>
            <SectionBody sectionKey={key} note={note} onNote={show} onOpenTask={openTask} />
          </section>
        ))}
      </div>
      <OverlayGate open={sharing}>
        <ShareModal noteId={note.id} onClose={() => setSharing(false)} />
      </OverlayGate>
    </section>
  );
}

function SectionBody({
  sectionKey,
  note,
  onNote,
  onOpenTask,
}: {
  sectionKey: SectionKey;
  note: NoteDetail;
  onNote: (n: NoteDetail) => void;
  onOpenTask: (text: string, fromProposal: boolean) => void;
}) {
  switch (sectionKey) {
    case "summary":
      return (
        <>
          <RecordingTape noteId={note.id} />
          {sameText(note.summary, note.transcript) ? null : summaryParagraphs(note.summary).map((p, i) => <p key={i}>{p}</p>)}
        </>
      );
    case "transcript":
      return <NoteTranscript transcript={note.transcript} />;
    case "actions":
      return note.action_items.length === 0 ? (
        <p className="note-empty">No tasks on this note yet.</p>
      ) : (
        <div className="note-tasks">
          {note.action_items.map((a, i) => (
            <div key={`${i}:${a.text}`} className={`note-task-row${a.done ? " is-done" : ""}`}>
              <span className="note-task-text">{a.text}</span>
              <button type="button" className="ghost-btn" onClick={() => onOpenTask(a.text, false)}>
                Open
              </button>
            </div>
          ))}
        </div>
      );
    case "mindmap": {
      const first = Array.isArray(note.mind_map) ? note.mind_map[0] : undefined;
      return first ? <MindList nodes={[first]} /> : <p className="note-empty">No mind map on this note yet.</p>;
    }
    case "chat":
      return <NoteChat note={note} onNote={onNote} onOpenTask={(text) => onOpenTask(text, true)} />;
  }
}

function NoteTranscript({ transcript }: { transcript: string }) {
  const turns = useMemo(() => parseTurns(transcript), [transcript]);
  return <TalkLog turns={turns} />;
}

function NoteHead({ note, onNote, onRetry }: { note: NoteDetail; onNote: (n: NoteDetail) => void; onRetry: () => void }) {
  const projects = useStoreSelect((s) => s.projects);
  const modes = useStoreSelect((s) => s.modes);
  const stamps = noteStamps(note, projects, modes);
  const tags = shownTags(Array.isArray(note.tags) ? note.tags : [], stamps);
  const line = statusLine(note);

  // Tag edits start from the note's latest tags, so tags filed meanwhile are kept.
  const editTags = async (change: (tags: string[]) => string[] | null) => {
    try {
      const latest = await getNote(note.id);
      const next = change(Array.isArray(latest.tags) ? latest.tags : []);
      if (next === null) {
        onNote(latest);
        return;
      }
      onNote(await setNoteTags(note.id, next));
      void reloadNotes();
    } catch (e) {
      notify("notes", errorText(e), "error");
    }
  };

  return (
    <header className="note-head">
      <h1 id="view-title" className="view-title display-face">
        {note.title.trim() || "Untitled note"}
      </h1>
      <div className="note-meta">
        {note.status !== "ready" ? <span className={`badge note-status tone-${statusTone(note.status)}`}>{note.status}</span> : null}
        {stamps.map((s) => (
          <StampBadge key={s.text} stamp={s} />
        ))}
        {tags.map((t) => (
          <button key={t} type="button" className="badge tag-btn" title="Remove" aria-label={`Remove tag ${t}`} onClick={() => void editTags((all) => withoutTag(all, t))}>
            {t} <span aria-hidden="true">×</span>
          </button>
        ))}
        <AddTag applied={Array.isArray(note.tags) ? note.tags : []} stamps={stamps} onAdd={(t) => void editTags((all) => withTag(all, t))} />
        {line ? <span className="note-status-line">{line}</span> : null}
        {note.status === "error" ? (
          <button type="button" className="ghost-btn" onClick={onRetry}>
            Retry
          </button>
        ) : null}
      </div>
    </header>
  );
}

function StampBadge({ stamp }: { stamp: Stamp }) {
  if (!stamp.project) return <span className="badge stamp">{stamp.text}</span>;
  const colour = projectColour(stamp.project);
  return (
    <span className="badge stamp project-badge" style={{ color: colour, borderColor: `${colour}59` }}>
      <span className="dot" style={{ background: colour }} aria-hidden="true" />
      {stamp.text}
    </span>
  );
}

function AddTag({ applied, stamps, onAdd }: { applied: string[]; stamps: Stamp[]; onAdd: (tag: string) => void }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState("");
  const [at, setAt] = useState({ left: 0, top: 0 });
  const placed = useRef(at);
  placed.current = at;
  const btn = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);

  const close = useCallback(() => {
    setOpen(false);
    setValue("");
  }, []);

  useEffect(() => {
    if (!open) return;
    input.current?.focus({ preventScroll: true });
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (pop.current?.contains(t) || btn.current?.contains(t)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
      btn.current?.focus();
    };
    // The pop-over sits where its button was at opening: a scroll that moved the button leaves it
    // behind and closes it. Any other scroll keeps it, such as the one of focusing the button while it
    // was out of sight, whose event comes a frame later, after Enter may already have opened it.
    const onScroll = () => {
      const r = btn.current?.getBoundingClientRect();
      if (r && Math.abs(r.left - placed.current.left) < 1 && Math.abs(r.bottom + 4 - placed.current.top) < 1) return;
      close();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open, close]);

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    const r = btn.current?.getBoundingClientRect();
    if (r) setAt({ left: r.left, top: r.bottom + 4 });
    setOpen(true);
  };

  const add = (raw: string) => {
    const t = raw.trim().toLowerCase();
    close();
    if (t === "" || withTag(applied, t) === null) return;
    onAdd(t);
  };

  return (
    <>
      <button ref={btn} type="button" className="badge tag-add" aria-label="Tag" aria-expanded={open} onClick={toggle}>
        +
      </button>
      {open ? (
        <form
          ref={pop}
          className="tag-pop overlay-pop"
          style={{ left: at.left, top: at.top }}
          onSubmit={(e) => {
            e.preventDefault();
            add(value);
          }}
        >
          <div className="tag-pop-row">
            <input ref={input} type="text" placeholder="Tag" aria-label="Tag" value={value} onChange={(e) => setValue(e.target.value)} />
            <button type="submit" className="btn">
              Add
            </button>
          </div>
          <div className="tag-pop-suggestions">
            {suggestions(applied, stamps).map((s) => (
              <button key={s} type="button" className="badge" onClick={() => add(s)}>
                {s}
              </button>
            ))}
          </div>
        </form>
      ) : null}
    </>
  );
}
