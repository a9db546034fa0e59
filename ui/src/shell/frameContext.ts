// What the frame gives to the views inside it.

import { createContext, useContext } from "react";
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
}

export const FrameContext = createContext<FrameServices>({
  projectFilter: "all",
  setProjectFilter: () => {},
  pinNote,
  trashNote,
  deleteNote,
  openMe: () => {},
  openSearch: () => {},
});

export function useFrame(): FrameServices {
  return useContext(FrameContext);
}
