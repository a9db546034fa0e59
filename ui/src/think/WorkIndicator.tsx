// The work indicator of the sidebar: the hook that says what runs, the line under the Think button,
// and the brain the Think button draws.

import { useMemo } from "react";
import { useAskCount, useStoreSelect } from "../core/store";
import { useLiveCapture } from "../shell/links";
import { thinkLabel, workDetail, workOf, workOverride, workPercent, type Work } from "./work";
import "./think.css";

function storedOverride(): string | null {
  try {
    return window.localStorage.getItem("vorda.think");
  } catch {
    return null;
  }
}

/**
 * What the application is busy with, or null. `capture` is the live capture's state, `importing` whether
 * it imports an audio file; the asks running come from the store's ask counter.
 */
export function useWorkIndicator(capture: { micLive: boolean }, importing: boolean): Work | null {
  const askCount = useAskCount();
  const notes = useStoreSelect((s) => s.notes);
  const session = useStoreSelect((s) => s.session);
  const brainOverlay = useStoreSelect((s) => s.brainOverlay);
  const search = typeof window === "undefined" ? "" : window.location.search;
  const stored = storedOverride();
  return useMemo(
    () =>
      workOf(
        { asking: askCount > 0, importing, micLive: capture.micLive, brainOverlay, session, notes },
        workOverride(search, stored),
      ),
    [askCount, importing, capture.micLive, brainOverlay, session, notes, search, stored],
  );
}

/** The work of the page's registered live capture: its live microphone and its file imports. */
export function useCaptureWork(): Work | null {
  const capture = useLiveCapture();
  return useWorkIndicator(capture, capture.importing);
}

export { thinkLabel };

/** The sidebar's line naming the work, with a bar when counts are known. */
export function WorkLine({ work }: { work: Work | null }) {
  if (!work) return null;
  const detail = workDetail(work);
  const percent = workPercent(work);
  return (
    <div className="work-line" role="status" title={detail || work.label}>
      <span className="work-label">
        {work.label}
        {detail ? <span className="work-detail"> · {detail}</span> : null}
      </span>
      <span className="work-bar">
        {percent === null ? (
          <span className="work-wait is-wait" />
        ) : (
          <span className="work-fill" style={{ width: `${percent}%` }} data-percent={percent} />
        )}
      </span>
    </div>
  );
}

/** The brain of the Think button; its two folds have unit length so the style sheet can trace them. */
export function BrainMark() {
  return (
    <svg className="icon brain-mark" viewBox="0 0 24 24" width={18} height={18} aria-hidden="true">
      <path
        className="brain-fill"
        d="M12 4.2c-1.2-1.3-3.6-1.4-4.8.1-1.7-.1-3 1.3-2.9 3-1.5.8-2 2.7-1.1 4.1-.8 1.5-.3 3.4 1.2 4.2.1 1.8 1.7 3.1 3.5 2.9 1 1.4 3 1.7 4.1.6 1.1 1.1 3.1.8 4.1-.6 1.8.2 3.4-1.1 3.5-2.9 1.5-.8 2-2.7 1.2-4.2.9-1.4.4-3.3-1.1-4.1.1-1.7-1.2-3.1-2.9-3-1.2-1.5-3.6-1.4-4.8-.1z"
        fill="currentColor"
        opacity=".14"
      />
      <path className="brain-depth" d="M12 5.5v13" stroke="currentColor" strokeWidth="1" opacity=".35" fill="none" />
      <path
        className="brain-fold"
        pathLength={1}
        d="M7.4 7.6c1.3.1 2.2 1 2.2 2.3-1.4.2-2.3 1.3-2 2.7m-.8 2.6c1.2-.6 2.6-.1 3.2 1"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
        fill="none"
      />
      <path
        className="brain-fold"
        pathLength={1}
        d="M16.6 7.6c-1.3.1-2.2 1-2.2 2.3 1.4.2 2.3 1.3 2 2.7m.8 2.6c-1.2-.6-2.6-.1-3.2 1"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
        fill="none"
      />
      <path
        className="brain-rim"
        d="M12 4.2c-1.2-1.3-3.6-1.4-4.8.1-1.7-.1-3 1.3-2.9 3-1.5.8-2 2.7-1.1 4.1-.8 1.5-.3 3.4 1.2 4.2.1 1.8 1.7 3.1 3.5 2.9 1 1.4 3 1.7 4.1.6 1.1 1.1 3.1.8 4.1-.6 1.8.2 3.4-1.1 3.5-2.9 1.5-.8 2-2.7 1.2-4.2.9-1.4.4-3.3-1.1-4.1.1-1.7-1.2-3.1-2.9-3-1.2-1.5-3.6-1.4-4.8-.1z"
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinejoin="round"
        fill="none"
      />
    </svg>
  );
}
