// The page's own history of routes, with back and forward. It lives in page memory only.

import { useSyncExternalStore } from "react";

export type View = "home" | "library" | "graph" | "meetings" | "meeting" | "tasks" | "signals" | "dictation" | "note";

export interface Route {
  view: View;
  id?: string;
  tab?: string;
}

interface History {
  entries: Route[];
  index: number;
}

let history: History = { entries: [{ view: "home" }], index: 0 };
const listeners = new Set<() => void>();

function tell(): void {
  for (const l of [...listeners]) l();
}

export function currentRoute(): Route {
  return history.entries[history.index];
}

export function navigate(route: Route): void {
  const current = currentRoute();
  if (route.view === current.view && (route.id ?? "") === (current.id ?? "")) {
    const entries = history.entries.slice();
    entries[history.index] = route;
    history = { entries, index: history.index };
  } else {
    const entries = history.entries.slice(0, history.index + 1);
    entries.push(route);
    history = { entries, index: entries.length - 1 };
  }
  tell();
}

export function goBack(): void {
  if (history.index > 0) history = { entries: history.entries, index: history.index - 1 };
  tell();
}

export function goForward(): void {
  if (history.index < history.entries.length - 1) history = { entries: history.entries, index: history.index + 1 };
  tell();
}

export function canGoBack(): boolean {
  return history.index > 0;
}

export function canGoForward(): boolean {
  return history.index < history.entries.length - 1;
}

/** Starts the history over at home (a page load does the same). */
export function resetRoutes(): void {
  history = { entries: [{ view: "home" }], index: 0 };
  tell();
}

export function subscribeRoute(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useRoute(): Route {
  return useSyncExternalStore(subscribeRoute, currentRoute, currentRoute);
}
