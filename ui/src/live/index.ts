// Live capture in the page: the controller, its hook, the recorder and the speech pieces that the
// title bar, the home view and dictation use.

import { useSyncExternalStore } from "react";
import { liveCapture, type LiveSnapshot } from "./controller";

export { liveCapture, LiveCaptureController } from "./controller";
export type { LiveCaptureOptions, LiveSnapshot, SpeechEngineState } from "./controller";
export { LiveRecorder, LookbackBuffer, ComputerSoundCapture } from "./recorder";
export {
  encodeWav,
  measureLevel,
  isSilent,
  hearingState,
  hearingMessage,
  micConstraints,
  decodeRecording,
  sliceLookback,
} from "./audio";
export * from "./speech";
export * from "./voice";
export { LookbackQuestion, CaptureOptionBoxes, SpeechEngineLine } from "./CaptureControls";

export interface LiveCapture extends LiveSnapshot {
  recorderRef: typeof liveCapture.recorderRef;
  setTranscribe: typeof liveCapture.setTranscribe;
  startLive: typeof liveCapture.startLive;
  pauseLive: typeof liveCapture.pauseLive;
  resumeLive: typeof liveCapture.resumeLive;
  endLive: typeof liveCapture.endLive;
  toggleVoice: typeof liveCapture.toggleVoice;
  setHearComputer: typeof liveCapture.setHearComputer;
  persistScratch: typeof liveCapture.persistScratch;
  importRecording: typeof liveCapture.importRecording;
  suspendWake: typeof liveCapture.suspendWake;
  resumeWake: typeof liveCapture.resumeWake;
  confirmLookback: typeof liveCapture.confirmLookback;
  cancelLookback: typeof liveCapture.cancelLookback;
}

/** The live capture controller's state and actions (the root mounts the controller once). */
export function useLiveCapture(): LiveCapture {
  const snap = useSyncExternalStore(liveCapture.subscribe, liveCapture.read, liveCapture.read);
  return {
    ...snap,
    recorderRef: liveCapture.recorderRef,
    setTranscribe: liveCapture.setTranscribe,
    startLive: liveCapture.startLive,
    pauseLive: liveCapture.pauseLive,
    resumeLive: liveCapture.resumeLive,
    endLive: liveCapture.endLive,
    toggleVoice: liveCapture.toggleVoice,
    setHearComputer: liveCapture.setHearComputer,
    persistScratch: liveCapture.persistScratch,
    importRecording: liveCapture.importRecording,
    suspendWake: liveCapture.suspendWake,
    resumeWake: liveCapture.resumeWake,
    confirmLookback: liveCapture.confirmLookback,
    cancelLookback: liveCapture.cancelLookback,
  };
}
