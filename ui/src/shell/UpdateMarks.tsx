// Where the update state shows: the badge in the sidebar foot, the brand mark's faces in the
// title bar, and the version item of the window and jump menus.

import { useEffect, useRef, useState } from "react";
import { notify } from "../core/toasts";
import { navigate } from "./routes";
import { useNarrow } from "./useNarrow";
import {
  checkForUpdates,
  installUpdate,
  readUpdateState,
  restartApp,
  updateInPlay,
  useUpdateState,
} from "./update";
import "./update.css";

export const SETTLE_AFTER_CHECK_MS = 1_400;
export const SETTLE_AFTER_CHANGE_MS = 2_800;

/** The menus' version item: a manual check, then a toast saying what came of it. */
export async function menuCheckForUpdates(): Promise<void> {
  await checkForUpdates(true);
  const s = readUpdateState();
  if (s.phase === "idle") notify("update", "You're up to date.", "success");
  else if (s.phase === "error" && s.error) notify("update", s.error, "error");
}

export function UpdateBadge() {
  const s = useUpdateState();
  const run = (action: () => Promise<void>) => () => {
    action().catch(() => {});
  };
  if (s.phase === "available" || s.phase === "ready") {
    const ready = s.phase === "ready";
    const sub = ready ? "Restart to finish" : s.version ? `Version ${s.version}` : "";
    return (
      <button type="button" className="update-badge" onClick={run(ready ? restartApp : installUpdate)}>
        <span className="update-dot" aria-hidden="true" />
        <span className="update-text">
          <span className="update-title">Update available</span>
          {sub !== "" ? <span className="update-sub">{sub}</span> : null}
        </span>
      </button>
    );
  }
  if (s.phase === "downloading") {
    return (
      <div className="update-badge is-downloading" role="status">
        <span className="update-text">
          <span className="update-title">Downloading…</span>
          <span className="work-bar update-bar">
            <span className="work-fill" style={{ width: `${s.progress}%` }} />
          </span>
        </span>
      </div>
    );
  }
  if (s.phase === "error") {
    return (
      <button type="button" className="update-badge is-error" onClick={run(() => checkForUpdates(true))}>
        <span className="update-text">
          <span className="update-title">Couldn’t check</span>
          {s.error ? <span className="update-sub">{s.error}</span> : null}
        </span>
      </button>
    );
  }
  return null;
}

export type BrandFace = "current" | "update" | "logo";

/** The brand mark's face, kept by the rules of settling after checks and changes. */
export function useBrandFace(): BrandFace {
  const s = useUpdateState();
  const inPlay = updateInPlay(s.phase);
  const [settled, setSettled] = useState(false);
  const first = useRef(true);

  // 2.8 s after the mark appears, and after each change of whether an update is in play.
  useEffect(() => {
    if (!first.current) setSettled(false);
    first.current = false;
    const t = setTimeout(() => {
      if (!updateInPlay(readUpdateState().phase)) setSettled(true);
    }, SETTLE_AFTER_CHANGE_MS);
    return () => clearTimeout(t);
  }, [inPlay]);

  // A finished check settles 1.4 s later; an error at once.
  useEffect(() => {
    if (settled || inPlay) return;
    if (s.phase === "error") {
      setSettled(true);
      return;
    }
    if (s.phase === "idle" && s.lastCheckedAt !== undefined) {
      const t = setTimeout(() => setSettled(true), SETTLE_AFTER_CHECK_MS);
      return () => clearTimeout(t);
    }
  }, [s.phase, s.lastCheckedAt, settled, inPlay]);

  if (inPlay) return "update";
  return settled ? "logo" : "current";
}

export function BrandMark({ className = "" }: { className?: string }) {
  const narrow = useNarrow();
  const s = useUpdateState();
  const face = useBrandFace();
  const inPlay = updateInPlay(s.phase);
  const title = narrow && inPlay ? (s.phase === "ready" ? "Restart vorda" : "Update vorda") : "Home";
  const onClick = () => {
    if (narrow && inPlay) {
      if (s.phase === "ready") restartApp().catch(() => {});
      else if (s.phase === "available") installUpdate().catch(() => {});
      return;
    }
    navigate({ view: "home" });
  };
  return (
    <button type="button" className={`brand-mark-btn face-${face} ${className}`} title={title} onClick={onClick}>
      <span className="update-sr">{title}</span>
      {face === "logo" ? (
        <img className="brand-mark" src="/favicon.png" alt="" width={26} height={26} draggable={false} />
      ) : face === "update" ? (
        <svg className="brand-face" viewBox="0 0 24 24" width={26} height={26} aria-hidden="true">
          <circle cx="12" cy="12" r="6" fill="none" stroke="var(--logo-gold)" strokeWidth="1.7" />
          <path d="M12 9v3.2l2 1.3" fill="none" stroke="var(--logo-gold)" strokeWidth="1.7" strokeLinecap="round" />
          <path d="M19.5 8.5A8.5 8.5 0 1 0 20.5 13" fill="none" stroke="var(--info)" strokeWidth="1.7" strokeLinecap="round" />
          <path d="M20.6 5.6 19.6 8.8 16.5 7.9" fill="none" stroke="var(--info)" strokeWidth="1.7" strokeLinecap="round" />
        </svg>
      ) : (
        <svg className="brand-face" viewBox="0 0 24 24" width={26} height={26} aria-hidden="true">
          <circle cx="12" cy="12" r="8.5" fill="none" stroke="var(--accent)" strokeWidth="1.7" />
          <path d="m8.5 12.3 2.4 2.4 4.8-5" fill="none" stroke="var(--accent)" strokeWidth="1.7" strokeLinecap="round" />
        </svg>
      )}
    </button>
  );
}
