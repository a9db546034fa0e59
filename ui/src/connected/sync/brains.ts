// Keeps the brains built from connected places current: the Google Drive brain, one brain per
// picked GitHub repository and the folder brains on this computer. A brain is rebuilt when it is
// missing, failed or empty, never while it is indexing; a forced refresh rebuilds regardless.

import { errorText } from "../../core/bridge";
import { listBrains, reindexRepoBrain, upsertGithubBrain } from "../../core/commands";
import type { BrainRow } from "../../core/types";
import { notify } from "../../core/toasts";
import { githubIndex, githubStatus, googleStatus, isSignedIn, syncGoogleDriveBrain } from "../../account/client";
import { sendFileCatalog } from "./catalog";

const runningKeys = new Map<string, number>();

/** Runs one refresh under its key; an unforced one is dropped while the key is busy. */
async function single(key: string, forced: boolean, run: () => Promise<void>): Promise<void> {
  if (!forced && (runningKeys.get(key) ?? 0) > 0) return;
  runningKeys.set(key, (runningKeys.get(key) ?? 0) + 1);
  try {
    await run();
  } finally {
    const left = (runningKeys.get(key) ?? 1) - 1;
    if (left > 0) runningKeys.set(key, left);
    else runningKeys.delete(key);
  }
}

const nodeCount = (b: BrainRow | undefined) => (b && typeof b.node_count === "number" ? b.node_count : 0);

/** Missing, failed or empty, and not indexing right now. */
export function needsBuilding(b: BrainRow | undefined): boolean {
  if (!b) return true;
  if (b.status === "indexing") return false;
  return b.status === "error" || nodeCount(b) <= 0;
}

async function brainsOrNone(): Promise<BrainRow[]> {
  try {
    const list = await listBrains();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export function refreshDriveBrain(forced = false): Promise<void> {
  return single("drive", forced, async () => {
    if (!isSignedIn()) return;
    const brains = await brainsOrNone();
    const status = await googleStatus();
    if (!status.connected || status.driveNeedsPick === true) return;
    const drive = brains.find((b) => b.id === "drive::google" || b.kind === "drive");
    if (!forced && !needsBuilding(drive) && nodeCount(drive) >= 1) return;
    await syncGoogleDriveBrain(status);
  });
}

const repoNames = (v: unknown): string[] =>
  (Array.isArray(v) ? v : []).filter((r): r is string => typeof r === "string").map((r) => r.trim()).filter((r) => r !== "");

export function refreshGithubBrains(forced = false): Promise<void> {
  return single("github", forced, async () => {
    if (!isSignedIn()) return;
    const status = await githubStatus().catch(() => ({ connected: false }) as Record<string, unknown>);
    if (status.connected !== true) return;
    const repos = repoNames(status.repos);
    if (repos.length === 0) return;
    const brains = await brainsOrNone();
    const targets = forced ? repos : repos.filter((r) => needsBuilding(brains.find((b) => b.id === `github::${r}`)));
    if (targets.length === 0) return;
    const index = await githubIndex();
    const trees = Array.isArray(index.trees) ? (index.trees as Array<Record<string, unknown>>) : [];
    for (const repo of targets) {
      const tree = trees.find((t) => t && typeof t.repo === "string" && t.repo.trim() === repo);
      const nodes = Array.isArray(tree?.nodes) ? tree.nodes : [];
      const links = Array.isArray(tree?.links) ? tree.links : [];
      await upsertGithubBrain(repo, repo, nodes, links);
    }
  });
}

export function refreshFolderBrains(forced = false): Promise<void> {
  return single("folders", forced, async () => {
    const brains = await brainsOrNone();
    for (const b of brains) {
      if (b.kind !== "repo" || typeof b.source !== "string" || b.source.trim() === "") continue;
      if (b.status === "indexing") continue;
      if (!forced && !needsBuilding(b)) continue;
      await reindexRepoBrain(b.id);
    }
    await sendFileCatalog();
  });
}

/** The three unforced refreshes together; each failure is a toast on "organizer". */
export async function refreshIntegrationBrains(): Promise<void> {
  const results = await Promise.allSettled([refreshDriveBrain(), refreshGithubBrains(), refreshFolderBrains()]);
  for (const r of results) {
    if (r.status !== "rejected") continue;
    const message = errorText(r.reason);
    if (message !== "" && message !== "undefined") notify("organizer", message, "error");
  }
}
