// The toast rail's state: at most one toast per channel, oldest first.

import { useSyncExternalStore } from "react";

export type ToastTone = "info" | "success" | "error";

export interface Toast {
  subsystem: string;
  text: string;
  tone: ToastTone;
  at: number;
  detail?: string;
}

const DISPLAY_MS: Record<ToastTone, number> = { info: 4500, success: 4500, error: 8000 };
const ERROR_WITH_DETAIL_MS = 14000;

const byChannel = new Map<string, Toast>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<() => void>();
let ordered: Toast[] = [];

function rebuild(): void {
  ordered = [...byChannel.values()].sort((a, b) => a.at - b.at);
  for (const l of [...listeners]) l();
}

/** Shows `text` on `channel`, replacing that channel's earlier toast; an empty text removes it. */
export function notify(channel: string, text: string, tone: ToastTone = "info", options: { detail?: string } = {}): void {
  const pending = timers.get(channel);
  if (pending !== undefined) {
    clearTimeout(pending);
    timers.delete(channel);
  }
  if (text === "") {
    if (byChannel.delete(channel)) rebuild();
    return;
  }
  const toast: Toast = { subsystem: channel, text, tone, at: Date.now() };
  const detail = options.detail?.trim();
  if (detail) toast.detail = detail;
  byChannel.set(channel, toast);
  const ms = tone === "error" && toast.detail ? ERROR_WITH_DETAIL_MS : DISPLAY_MS[tone];
  timers.set(
    channel,
    setTimeout(() => {
      timers.delete(channel);
      if (byChannel.get(channel) === toast) {
        byChannel.delete(channel);
        rebuild();
      }
    }, ms),
  );
  rebuild();
}

export function clearToast(channel: string): void {
  notify(channel, "");
}

export function readToasts(): Toast[] {
  return ordered;
}

export function subscribeToasts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useToasts(): Toast[] {
  return useSyncExternalStore(subscribeToasts, readToasts, readToasts);
}
