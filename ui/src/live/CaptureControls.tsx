// The live capture pieces of the title bar's capture cluster: the "How far back?" question and the
// voice-activation and computer-sound boxes of the capture options, and the line of a missing speech
// engine.

import { useSyncExternalStore } from "react";
import { WAITING_FOR_ENGINE, liveCapture } from "./controller";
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

/**
 * The one line for clips that wait for the speech engine: shown while the engine is missing (on a
 * session, only while it has clips pending), with Install, or Retry after an install that did not
 * finish, and the reason the last setup gave.
 */
export function SpeechEngineLine({ pending }: { pending?: number }) {
  const { speechEngine: engine } = useSnapshot();
  if (!engine.missing) return null;
  if (pending !== undefined && !(pending > 0)) return null;
  return (
    <div className="speech-engine-line" role="status">
      <span className="speech-engine-text">
        {engine.installing
          ? `Installing the speech engine… ${engine.percent}%`
          : `The speech engine is missing. ${WAITING_FOR_ENGINE}`}
      </span>
      {engine.reason && !engine.installing ? <small className="speech-engine-reason">{engine.reason}</small> : null}
      {engine.installing ? null : (
        <button type="button" className="ghost-btn speech-engine-install" onClick={() => void liveCapture.installSpeechEngine()}>
          {engine.failed ? "Retry" : "Install"}
        </button>
      )}
    </div>
  );
}
