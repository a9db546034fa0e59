// What the home dashboard needs of the live capture controller: its state and the actions the live
// card and the drop zone call. The page's controller is handed to the view; until it is, the view
// falls back to what the frame's capture link and the core's commands give.

import { useCallback, useEffect, useRef, useState } from "react";
import { endLiveSession, setScratchPad } from "../../core/commands";
import { readStore, reloadNotes, setSession, useStoreSelect } from "../../core/store";
import { notify } from "../../core/toasts";
import { toggleLiveCapture, useLiveCapture } from "../../shell/links";
import { SCRATCH_SAVE_MS } from "./homeRules";

export interface HomeCapture {
  /** This page is recording the session. */
  micOn: boolean;
  /** The session clock in seconds. */
  elapsed: number;
  /** The user wants computer sound captured / it is being captured. */
  hearComputer: boolean;
  hearingComputer: boolean;
  /** The running caption text. */
  captions: string;
  /** The scratch pad text being edited. */
  scratchDraft: string;
  /** A file import runs. */
  importing: boolean;
  /** False while nothing can import a file. */
  canImport: boolean;
  pauseLive(): Promise<void> | void;
  resumeLive(): Promise<void> | void;
  endLive(): Promise<void> | void;
  /** Shows `text` at once and saves it 700 ms after the last edit. */
  persistScratch(sessionId: string, text: string): void;
  importRecording(file: File): Promise<void> | void;
}

/**
 * The scratch pad's draft and its save: the draft follows the store session's own text when the
 * session changes; each edit shows at once and only the text 700 ms after the last edit is saved,
 * its answer becoming the store's session. Save failures are ignored: the text stays on screen.
 */
export function useScratchPad(): { draft: string; persist: (sessionId: string, text: string) => void } {
  const session = useStoreSelect((s) => s.session);
  const [draft, setDraft] = useState(session?.scratch_pad ?? "");
  const loadedFor = useRef<string | null>(session?.id ?? null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const id = session?.id ?? null;
    if (id === loadedFor.current) return;
    loadedFor.current = id;
    setDraft(session?.scratch_pad ?? "");
  }, [session]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const persist = useCallback((sessionId: string, text: string) => {
    setDraft(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setScratchPad(sessionId, text).then(
        (saved) => {
          if (saved && typeof saved === "object" && readStore().session?.id === sessionId) setSession(saved);
        },
        () => {},
      );
    }, SCRATCH_SAVE_MS);
  }, []);

  return { draft, persist };
}

/**
 * The capture the home view uses while no controller is handed to it: the frame's capture link for
 * the microphone state and pause/resume, the core's command to end, and the scratch pad save.
 * Computer sound, captions and imports belong to the controller and stay off here.
 */
export function useFallbackCapture(): HomeCapture {
  const link = useLiveCapture();
  const scratch = useScratchPad();
  return {
    micOn: link.micLive,
    elapsed: 0,
    hearComputer: false,
    hearingComputer: false,
    captions: "",
    scratchDraft: scratch.draft,
    importing: false,
    canImport: false,
    pauseLive: () => {
      if (link.micLive) toggleLiveCapture();
    },
    resumeLive: () => {
      if (!link.micLive) toggleLiveCapture();
    },
    endLive: async () => {
      const id = readStore().session?.id;
      if (!id) return;
      const ended = await endLiveSession(id);
      setSession(ended);
      notify("mic", "Session ended. Organized notes stay in your library.");
      void reloadNotes();
    },
    persistScratch: scratch.persist,
    importRecording: () => {},
  };
}
