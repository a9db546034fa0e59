// What the Think panel takes from the account module: the hosted-brain settings of the signed-in
// person, and saving them. By default the account client of the page; tests put another in its place.

import { useSyncExternalStore } from "react";
import { fetchMe, hasAccount, saveBrain, type BrainSave } from "../account/client";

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

/** What saving the hosted-brain settings sends: the account client's own record. */
export type AccountBrainSave = BrainSave;

export interface ThinkAccountLink {
  hasAccount(): Promise<boolean>;
  /** The signed-in person's record (null when signed out). */
  fetchMe(): Promise<{ brain?: AccountBrain | null } | null>;
  saveBrain(brain: AccountBrainSave): Promise<unknown>;
}

const ACCOUNT_CLIENT: ThinkAccountLink = {
  hasAccount: async () => hasAccount(),
  fetchMe: async () => {
    const me = await fetchMe();
    return me ? { brain: (me.brain ?? null) as AccountBrain | null } : null;
  },
  saveBrain: (brain) => saveBrain(brain),
};

let link: ThinkAccountLink | null = ACCOUNT_CLIENT;
const listeners = new Set<() => void>();

/** Puts another account in the panel's hands (null: none); `undefined` gives back the page's account client. */
export function registerThinkAccount(next: ThinkAccountLink | null | undefined): void {
  link = next === undefined ? ACCOUNT_CLIENT : next;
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
