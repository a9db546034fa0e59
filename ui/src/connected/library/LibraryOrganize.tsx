// The library's offer to tidy the connected places: asks once, then proposes small plans per place
// and, once some are picked, asks the web service to apply them.

import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../core/bridge";
import { readLocal, writeLocal } from "../../core/localStore";
import { notify } from "../../core/toasts";
import { applyLibraryProposal, fetchLibrarySnapshot, isSignedIn, saveLibraryOrganize } from "../../account/client";
import {
  buildOrganizePlans,
  choiceFromSnapshot,
  ORGANIZE_KEY,
  parseChoice,
  withDeclined,
  type LibraryEntry,
  type OrganizeChoice,
  type OrganizePlan,
  type OrganizeRootRef,
} from "./plans";
import { useAlive } from "../../core/useAlive";

export interface LibraryOrganizeProps {
  roots: OrganizeRootRef[];
  entries: LibraryEntry[];
  /** The kind of the open library shelf; absent on the library's main view. */
  shelfKind?: string | null;
}

type Snapshot = Record<string, unknown>;

function readPlans(v: unknown): OrganizePlan[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (p): p is OrganizePlan => !!p && typeof p === "object" && typeof (p as OrganizePlan).id === "string" && (p as OrganizePlan).id !== "",
  );
}

export function LibraryOrganize({ roots, entries, shelfKind }: LibraryOrganizeProps) {
  const [choice, setChoice] = useState<OrganizeChoice>(() => parseChoice(readLocal(ORGANIZE_KEY)));
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const alive = useAlive();

  const takeSnapshot = useCallback((s: Snapshot | null) => {
    if (!s || !alive.current) return;
    setSnapshot(s);
    setChoice(choiceFromSnapshot(s));
  }, []);

  // Signed in, the web service's copy of the choice wins; a failed load leaves the local one.
  useEffect(() => {
    if (!isSignedIn()) return;
    fetchLibrarySnapshot().then(takeSnapshot, () => {});
  }, [takeSnapshot]);

  const proposals = useMemo(() => readPlans(snapshot?.proposals), [snapshot]);
  const plans = useMemo(() => (proposals.length > 0 ? proposals : buildOrganizePlans(entries)), [proposals, entries]);
  const rootCount = roots.length > 0 ? roots.length : Array.isArray(snapshot?.roots) ? snapshot.roots.length : 0;
  const open = useMemo(() => plans.filter((p) => !choice.declinedIds.includes(p.id)), [plans, choice.declinedIds]);

  const asking = rootCount > 0 && !choice.askDismissed && choice.organize === null;
  const picking = choice.organize === true && open.length > 0;
  const reopen = !shelfKind && !asking && !picking;

  // The selection keeps only plans still open, and empties whenever the pick is not shown.
  useEffect(() => {
    setTicked((t) => {
      const next = picking ? t.filter((id) => open.some((p) => p.id === id)) : [];
      return next.length === t.length ? t : next;
    });
  }, [picking, open]);

  const save = useCallback(
    async (next: OrganizeChoice, body: Record<string, unknown>) => {
      setChoice(next);
      writeLocal(ORGANIZE_KEY, JSON.stringify(next));
      if (!isSignedIn()) return;
      try {
        await saveLibraryOrganize(body);
        takeSnapshot(await fetchLibrarySnapshot());
      } catch (e) {
        notify("notes", errorText(e), "error");
      }
    },
    [takeSnapshot],
  );

  const sort = async () => {
    if (busy || ticked.length === 0) return;
    setBusy(true);
    try {
      const chosen = [...ticked];
      if (isSignedIn()) {
        let applied = 0;
        for (const id of chosen) {
          try {
            if ((await applyLibraryProposal(id)).applied === true) applied++;
          } catch (e) {
            notify("notes", errorText(e), "error");
            return;
          }
        }
        notify("notes", applied > 0 ? "Sorted." : "Nothing to apply.");
      } else {
        notify("notes", "Sign in to apply Drive or GitHub plans.", "error");
      }
      const declinedIds = withDeclined(
        choice.declinedIds,
        open.map((p) => p.id).filter((id) => !chosen.includes(id)),
      );
      await save({ organize: false, askDismissed: true, declinedIds }, { organize: false, declined_ids: declinedIds });
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const skip = () => {
    const declinedIds = withDeclined(choice.declinedIds, open.map((p) => p.id));
    void save({ organize: false, askDismissed: true, declinedIds }, { organize: false, declined_ids: declinedIds });
  };

  if (rootCount === 0 || (!asking && !picking && !reopen)) return null;

  if (asking)
    return (
      <section className="organize-block" aria-label="Organize">
        <p className="organize-question">Organize these files so they are easier to find?</p>
        <div className="organize-actions">
          <button
            type="button"
            className="btn btn-primary"
            onClick={() =>
              void save({ organize: true, askDismissed: true, declinedIds: choice.declinedIds }, { organize: true })
            }
          >
            Organize
          </button>
          <button
            type="button"
            className="ghost-btn"
            onClick={() =>
              void save({ organize: false, askDismissed: true, declinedIds: choice.declinedIds }, { organize: false })
            }
          >
            Not now
          </button>
        </div>
      </section>
    );

  if (picking)
    return (
      <section className="organize-block" aria-label="Organize">
        <p className="organize-question">What should vorda sort?</p>
        <ul className="organize-plans">
          {open.map((p) => (
            <li key={p.id}>
              <label className="organize-plan">
                <input
                  type="checkbox"
                  checked={ticked.includes(p.id)}
                  disabled={busy}
                  onChange={(e) => {
                    const on = e.currentTarget.checked;
                    setTicked((t) => (on ? (t.includes(p.id) ? t : [...t, p.id]) : t.filter((id) => id !== p.id)));
                  }}
                />
                <span className="organize-plan-text">
                  <span className="organize-plan-name">{p.name}</span>
                  <span className="organize-plan-detail">{p.detail}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
        <div className="organize-actions">
          <button type="button" className="btn btn-primary" disabled={busy || ticked.length === 0} onClick={() => void sort()}>
            {busy ? "Sorting…" : "Sort"}
          </button>
          <button type="button" className="ghost-btn" disabled={busy} onClick={skip}>
            Skip
          </button>
        </div>
      </section>
    );

  return (
    <div className="organize-block is-quiet">
      <button
        type="button"
        className="ghost-btn"
        onClick={() => void save({ organize: null, askDismissed: false, declinedIds: [] }, { reopen: true })}
      >
        Organize
      </button>
    </div>
  );
}
