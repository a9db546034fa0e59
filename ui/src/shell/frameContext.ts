// What the frame gives to the views inside it.

import { createContext, useContext } from "react";
import type { BoardTask } from "../core/types";
import { deleteNote, pinNote, trashNote } from "./noteActions";

export type MeTab = "profile" | "dictation" | "integrations";

export interface FrameServices {
  projectFilter: string;
  setProjectFilter: (next: string) => void;
  pinNote: typeof pinNote;
  trashNote: typeof trashNote;
  deleteNote: typeof deleteNote;
  openMe: (tab: MeTab) => void;
  openSearch: () => void;
  /** Opens the task modal for a card (the store's copy of it is shown while open). */
  openTask: (card: BoardTask) => void;
}

export const FrameContext = createContext<FrameServices>({
  projectFilter: "all",
  setProjectFilter: () => {},
  pinNote,
  trashNote,
  deleteNote,
  openMe: () => {},
  openSearch: () => {},
  openTask: () => {},
});

export function useFrame(): FrameServices {
  return useContext(FrameContext);
}
