// The live capture pieces of the title bar's capture cluster: the "How far back?" question and the
// voice-activation and computer-sound boxes of the capture options.

import { useSyncExternalStore } from "react";
import { liveCapture } from "./controller";
import { LOOKBACK_PICKS, formatLookback } from "./voice";
import "./live.css";

function useSnapshot() {
  return useSyncExternalStore(liveCapture.subscribe, liveCapture.read, liveCapture.read);
}

/** Shown only while the controller asks "How far back?". */
export function LookbackQuestion() {
  const live = useSnapshot();
  if (!live.lookbackAsk) return null;
  return (
    <div className="lookback-ask" role="group" aria-label="How far back?">
      <span className="lookback-ask-q">How far back?</span>
      {live.lookbackHeldSecs >= 5 ? <span className="lookback-ask-held">{formatLookback(live.lookbackHeldSecs)} kept</span> : null}
      {LOOKBACK_PICKS.map((secs) => (
        <button key={secs} type="button" className="lookback-pick" onClick={() => liveCapture.confirmLookback(secs)}>
          {formatLookback(secs)}
        </button>
      ))}
      <button type="button" className="lookback-cancel" onClick={liveCapture.cancelLookback}>
        Cancel
      </button>
    </div>
  );
}

/** "Voice activation" and "Computer sound" of the capture options popover. */
export function CaptureOptionBoxes() {
  const live = useSnapshot();
  const notHearing = live.micOn && live.hearComputer && !live.hearingComputer;
  return (
    <>
      <label className="capture-option">
        <input type="checkbox" checked={live.voiceOn} onChange={(e) => void liveCapture.toggleVoice(e.target.checked)} />
        <span>Voice activation</span>
        <small className="capture-option-hint">“Fenlow this.” or “Fenlow the last hour.”</small>
      </label>
      <label className="capture-option">
        <input
          type="checkbox"
          checked={live.hearComputer}
          onChange={(e) => void liveCapture.setHearComputer(e.target.checked)}
        />
        <span>Computer sound</span>
        {notHearing ? <small className="capture-option-hint is-warn">Not hearing speakers.</small> : null}
      </label>
    </>
  );
}
