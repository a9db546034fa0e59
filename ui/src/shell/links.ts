// What the frame takes from parts of the page that register themselves when they are loaded: the live
// capture controller and the signed-in person. Until one registers, the frame shows what is true then:
// no live capture to start and no person signed in.

import { useSyncExternalStore } from "react";

export interface LiveCaptureState {
  /** A live capture controller is there to start, pause and resume sessions. */
  available: boolean;
  /** The microphone is live. */
  micLive: boolean;
  /** An audio file is being imported. */
  importing: boolean;
}

export interface LiveCaptureLink {
  read(): LiveCaptureState;
  subscribe(listener: () => void): () => void;
  /** Pause when live, else resume a paused session, else go live. */
  toggle(): void;
}

const NO_CAPTURE: LiveCaptureState = { available: false, micLive: false, importing: false };
let capture: LiveCaptureLink | null = null;
const captureListeners = new Set<() => void>();
let captureUnsub: (() => void) | null = null;

export function registerLiveCapture(link: LiveCaptureLink | null): void {
  captureUnsub?.();
  capture = link;
  captureUnsub = link ? link.subscribe(() => captureListeners.forEach((l) => l())) : null;
  captureListeners.forEach((l) => l());
}

function readCapture(): LiveCaptureState {
  return capture ? capture.read() : NO_CAPTURE;
}

export function useLiveCapture(): LiveCaptureState {
  return useSyncExternalStore(
    (l) => {
      captureListeners.add(l);
      return () => captureListeners.delete(l);
    },
    readCapture,
    readCapture,
  );
}

export function toggleLiveCapture(): void {
  capture?.toggle();
}

export interface MeRecord {
  /** The signed-in person's id; empty when nobody is signed in. */
  id: string;
  name: string;
  avatarUrl: string;
  developer: boolean;
}

const NOBODY: MeRecord = { id: "", name: "", avatarUrl: "", developer: false };
let me: MeRecord = NOBODY;
const meListeners = new Set<() => void>();

/** The account module sets the signed-in person here (or null when signed out). */
export function setMeRecord(record: MeRecord | null): void {
  me = record ?? NOBODY;
  meListeners.forEach((l) => l());
}

export function useMeRecord(): MeRecord {
  return useSyncExternalStore(
    (l) => {
      meListeners.add(l);
      return () => meListeners.delete(l);
    },
    () => me,
    () => me,
  );
}
