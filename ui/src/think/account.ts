// What the Think panel takes from the account module: the hosted-brain settings of the signed-in
// person, and saving them. The account module registers itself here when it is loaded; until then the
// panel works without an account.

import { useSyncExternalStore } from "react";

/** The account's hosted-brain settings; each job text is empty (hosted model), "local" or a model id. */
export interface AccountBrain {
  preset?: string | null;
  base_url?: string | null;
  has_key?: boolean | null;
  organize?: string | null;
  chat?: string | null;
  dictation?: string | null;
  transcribe?: string | null;
}

export interface AccountBrainSave {
  preset: string;
  base_url: string;
  api_key: string;
  organize: string;
  chat: string;
  dictation: string;
  transcribe: string;
}

export interface ThinkAccountLink {
  hasAccount(): Promise<boolean>;
  /** The signed-in person's record (null when signed out). */
  fetchMe(): Promise<{ brain?: AccountBrain | null } | null>;
  saveBrain(brain: AccountBrainSave): Promise<unknown>;
}

let link: ThinkAccountLink | null = null;
const listeners = new Set<() => void>();

export function registerThinkAccount(next: ThinkAccountLink | null): void {
  link = next;
  listeners.forEach((l) => l());
}

export function useThinkAccount(): ThinkAccountLink | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => link,
    () => link,
  );
}
