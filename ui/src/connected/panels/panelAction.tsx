// What the Integrations cards and the Team block share: the note under a card and the busy wrapper
// that runs one action at a time and turns its answer or failure into that note.

import { useCallback, useState, type ReactNode } from "react";
import { useAlive } from "../../core/useAlive";

export type Note = { ok: boolean; text: string } | null;

export function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return "That didn't work.";
}

export const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The note line; nothing (so no card body) without a note. */
export function noteLine(note: Note): ReactNode {
  if (!note || note.text === "") return null;
  return (
    <p className={`panel-note ${note.ok ? "ok" : "error"}`} role={note.ok ? "status" : "alert"}>
      {note.text}
    </p>
  );
}

/**
 * Runs actions with a busy flag: busy on and the note cleared; the work; then `settle` when given (a
 * reload, whose failure is ignored); then the work's answer, when it gives one, as an ok note, so the
 * note never stands beside buttons of the state before the action. A failure becomes the note.
 * Nothing is set once the component is gone (`alive`).
 */
export function useBusyAction(setNote: (n: Note) => void) {
  const [busy, setBusy] = useState(false);
  const alive = useAlive();
  const run = useCallback(
    async (work: () => Promise<string | void>, settle?: () => Promise<unknown>) => {
      setBusy(true);
      setNote(null);
      try {
        const answer = await work();
        if (settle) await settle().catch(() => {});
        if (typeof answer === "string" && alive.current) setNote({ ok: true, text: answer });
      } catch (e) {
        if (alive.current) setNote({ ok: false, text: messageOf(e) });
      } finally {
        if (alive.current) setBusy(false);
      }
    },
    [setNote],
  );
  return { busy, run, alive };
}
