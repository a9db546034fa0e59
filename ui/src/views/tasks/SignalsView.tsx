// The signals page: what the core's signal pass found worth a look (duplicate notes, notes hard to
// find or still thin, open decisions, tasks that are not moving, takes that never filed), each with
// its one useful move: merge, open, or "Not now".

import { useCallback, useEffect, useState } from "react";
import { dismissSignal, errorText, listSignalsOrFail, mergeNotes } from "../../core/commands";
import { reloadNotes, reloadSignals, useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import type { NoteListItem, SignalRow } from "../../core/types";
import { useFrame } from "../../shell/frameContext";
import { navigate } from "../../shell/routes";
import { ViewPage } from "../../shell/viewParts";
import { openLabel, signalLabel, signalTarget, type SignalTarget } from "./taskRules";
import "./tasks.css";

const NO_NOTES: NoteListItem[] = [];

const EMPTY = "Nothing needs your attention. Duplicates, unfiled takes, loose ends and thin notes will collect here.";

export function SignalsView() {
  const frame = useFrame();
  const notes = useStoreSelect((s) => (Array.isArray(s.notes) ? s.notes : NO_NOTES));
  const actions = useStoreSelect((s) => s.actions);
  const [rows, setRows] = useState<SignalRow[] | null>(null);
  const [failure, setFailure] = useState("");
  const [merging, setMerging] = useState<ReadonlySet<string>>(new Set());

  const load = useCallback(async () => {
    try {
      setRows(await listSignalsOrFail());
      setFailure("");
    } catch (e) {
      setRows([]);
      setFailure(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const merge = async (signal: SignalRow) => {
    const survivor = signal.survivorId ?? "";
    const others = signal.noteIds.filter((id) => id !== survivor);
    setMerging((held) => new Set(held).add(signal.id));
    try {
      const n = await mergeNotes(survivor, others);
      notify("notes", `Merged ${n} note(s) together.`, "success");
    } catch (e) {
      notify("notes", `Couldn't merge those: ${errorText(e)}`, "error");
    } finally {
      // A failed merge may still have moved some duplicates away: reload either way.
      await Promise.all([reloadNotes(), reloadSignals().catch(() => {}), load()]);
      setMerging((held) => {
        const next = new Set(held);
        next.delete(signal.id);
        return next;
      });
    }
  };

  const open = (target: SignalTarget | null) => {
    if (!target) {
      notify("notes", "That note is gone.", "error");
      return;
    }
    if (target.kind === "session") navigate({ view: "meeting", id: target.id });
    else if (target.kind === "note") {
      navigate({ view: "note", id: target.id, tab: target.tab });
      if (target.task) frame.openTask(target.task);
    } else frame.openTask(target.task);
  };

  const notNow = async (signal: SignalRow) => {
    setRows((held) => (held ? held.filter((r) => r.id !== signal.id) : held));
    try {
      await dismissSignal(signal.id);
      await reloadSignals().catch(() => {});
    } catch (e) {
      notify("organizer", `Couldn't dismiss that: ${errorText(e)}`, "error");
      void load();
    }
  };

  return (
    <ViewPage view="signals" className="signals-view" title="Signals">
      {rows === null ? (
        <p className="signals-looking">Looking…</p>
      ) : failure !== "" ? (
        <p className="view-empty signals-failure" role="alert">
          Couldn't look for signals: {failure}
        </p>
      ) : rows.length === 0 ? (
        <p className="view-empty">{EMPTY}</p>
      ) : (
        <ul className="signal-list">
          {rows.map((signal) => {
            const target = signalTarget(signal, notes, Array.isArray(actions) ? actions : []);
            const busy = merging.has(signal.id);
            return (
              <li key={signal.id} className={`signal-row signal-${signal.kind}`} data-signal={signal.id}>
                <p className="signal-kind">{signalLabel(signal.kind)}</p>
                <p className="signal-title">{signal.title}</p>
                {signal.detail ? <p className="signal-detail">{signal.detail}</p> : null}
                <div className="signal-actions">
                  {signal.kind === "duplicates" && signal.survivorId ? (
                    <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void merge(signal)}>
                      {busy ? "Merging…" : "Merge them"}
                    </button>
                  ) : null}
                  {target ? (
                    <button type="button" className="btn" onClick={() => open(target)}>
                      {openLabel(target)}
                    </button>
                  ) : null}
                  <button type="button" className="btn" onClick={() => void notNow(signal)}>
                    Not now
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </ViewPage>
  );
}
