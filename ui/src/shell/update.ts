// Update checks, downloads and the restart, through the desktop shell's updater. The state is
// one record shared by every view; outside the desktop window nothing is checked.

import { useSyncExternalStore } from "react";
import { errorText, invoke, isDesktopShell, listen } from "../core/bridge";
import { webServiceBase } from "../core/config";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "ready" | "error";

export interface UpdateState {
  phase: UpdatePhase;
  version?: string;
  notes?: string;
  progress: number;
  error?: string;
  lastCheckedAt?: number;
}

export interface FoundUpdate {
  version: string;
  notes?: string;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished" };

export interface UpdateHealth {
  configured: boolean;
  reason: string;
}

/** What the checks need of the world: the desktop shell's updater and the web service's health answer. */
export interface UpdaterShell {
  inShell(): boolean;
  check(): Promise<FoundUpdate | null>;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  /** The health answer, or null for any failure. */
  health(): Promise<UpdateHealth | null>;
  now(): number;
}

export const CHECK_PERIOD_MS = 120_000;

const desktopShell: UpdaterShell = {
  inShell: isDesktopShell,
  async check() {
    const found = await invoke<{ version?: unknown; notes?: unknown; body?: unknown } | null>("plugin:updater|check");
    if (!found || typeof found.version !== "string") return null;
    const notes = typeof found.notes === "string" ? found.notes : typeof found.body === "string" ? found.body : "";
    return { version: found.version, notes: notes || undefined };
  },
  async downloadAndInstall(onEvent) {
    const stop = await listen<DownloadEvent>("update-download", (e) => onEvent(e.payload));
    try {
      await invoke("plugin:updater|download_and_install");
    } finally {
      stop();
    }
  },
  async restart() {
    await invoke("plugin:process|restart");
  },
  async health() {
    try {
      const r = await fetch(`${webServiceBase()}/api/update/health`);
      if (!r.ok) return null;
      const body = (await r.json()) as { configured?: unknown; reason?: unknown };
      if (!body || typeof body !== "object") return null;
      return { configured: body.configured === true, reason: typeof body.reason === "string" ? body.reason : "" };
    } catch {
      return null;
    }
  },
  now: () => Date.now(),
};

let shell: UpdaterShell = desktopShell;
let state: UpdateState = { phase: "idle", progress: 0 };
let found: FoundUpdate | null = null;
const listeners = new Set<() => void>();

function set(next: Partial<UpdateState>): void {
  state = { ...state, ...next };
  listeners.forEach((l) => l());
}

/** Tests put a stand-in shell here; null brings back the desktop shell. */
export function setUpdaterShell(next: UpdaterShell | null): void {
  shell = next ?? desktopShell;
  state = { phase: "idle", progress: 0 };
  found = null;
  listeners.forEach((l) => l());
}

export function readUpdateState(): UpdateState {
  return state;
}

export function subscribeUpdateState(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdateState, readUpdateState, readUpdateState);
}

/** Whether an update is in play: found, downloading or installed. */
export function updateInPlay(phase: UpdatePhase): boolean {
  return phase === "available" || phase === "downloading" || phase === "ready";
}

/** The text shown for a check that found nothing while the web service says updates are not set up. */
export function reasonText(reason: string | undefined): string {
  const r = reason ?? "";
  if (r === "GITHUB_TOKEN missing") return "Updates aren't connected yet. The website still needs its GitHub token.";
  if (r === "no published releases") return "No desktop update has been published yet.";
  if (r.includes("no signed Windows bundle")) {
    return "A release exists, but it was not signed. The next successful build will fix this.";
  }
  if (r.startsWith("github releases failed")) {
    return "Couldn't read GitHub releases. The website token may be wrong or expired.";
  }
  return r || "Couldn't check for updates.";
}

export async function checkForUpdates(manual: boolean): Promise<void> {
  if (!shell.inShell()) return;
  if (state.phase === "idle" || manual) set({ phase: "checking" });
  const health = await shell.health();
  let update: FoundUpdate | null;
  try {
    update = await shell.check();
  } catch (e) {
    const text = `Couldn't check for updates: ${errorText(e)}`;
    set(manual ? { phase: "error", error: text } : { phase: "idle", error: text });
    return;
  }
  if (!update) {
    if (manual && health && !health.configured) {
      set({ phase: "error", error: reasonText(health.reason), lastCheckedAt: shell.now() });
    } else {
      set({ phase: "idle", error: undefined, lastCheckedAt: shell.now() });
    }
    return;
  }
  found = update;
  set({ phase: "available", version: update.version, notes: update.notes || undefined });
}

export async function installUpdate(): Promise<void> {
  if (!found || !shell.inShell()) return;
  set({ phase: "downloading", progress: 0 });
  let total = 0;
  let done = 0;
  try {
    await shell.downloadAndInstall((e) => {
      if (e.event === "Started") {
        total = e.data?.contentLength ?? 0;
      } else if (e.event === "Progress") {
        done += e.data?.chunkLength ?? 0;
        if (total > 0) set({ progress: Math.round((done / total) * 100) });
      } else if (e.event === "Finished") {
        set({ phase: "ready", progress: 100 });
      }
    });
    set({ phase: "ready", progress: 100 });
  } catch (e) {
    set({ phase: "error", error: errorText(e) });
  }
}

export async function restartApp(): Promise<void> {
  await shell.restart();
}

/** One automatic check now, then every two minutes and whenever the page becomes visible. */
export function startUpdateChecks(): () => void {
  if (!shell.inShell()) return () => {};
  const auto = () => {
    checkForUpdates(false).catch(() => {});
  };
  auto();
  const timer = setInterval(auto, CHECK_PERIOD_MS);
  const onVisible = () => {
    if (document.visibilityState === "visible") auto();
  };
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisible);
  };
}
