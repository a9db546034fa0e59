// The four AI jobs and which engine does each: the hosted model ("cloud"), this computer ("local") or the
// user's own OpenAI-style endpoint ("api", with a model id). Shared by the Think panel and the
// account's hosted-brain settings, which offer the same choices without "This computer".

import type { JobPick, ThinkJobs } from "../core/types";

export type { JobPick, ThinkJobs };

export type JobKey = keyof ThinkJobs;
export type JobSource = "cloud" | "local" | "api";

export const JOBS: ReadonlyArray<{ key: JobKey; label: string }> = [
  { key: "organize", label: "Organize" },
  { key: "chat", label: "Chat" },
  { key: "dictation", label: "Dictate" },
  { key: "transcribe", label: "Hear" },
];

/** The account's four pick texts (empty = hosted model, "local" = this computer, else an API model id). */
export type AccountPicks = Partial<Record<JobKey, string | null | undefined>>;

const cloudPick = (): JobPick => ({ source: "cloud", model: "" });

export function defaultJobs(): ThinkJobs {
  return { organize: cloudPick(), chat: cloudPick(), dictation: cloudPick(), transcribe: cloudPick() };
}

/** A pick from its one-text form: empty → cloud, "local" → this computer, anything else → that API model. */
export function pickFromText(text: string | null | undefined): JobPick {
  const t = (text ?? "").trim();
  if (t === "") return cloudPick();
  if (t === "local") return { source: "local", model: "" };
  return { source: "api", model: t };
}

/** The one-text form of a pick (the account stores picks so). */
export function pickToText(pick: JobPick): string {
  if (pick.source === "local") return "local";
  if (pick.source === "api") return pick.model.trim();
  return "";
}

function asText(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

function readPick(value: unknown): JobPick {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return cloudPick();
  const v = value as Record<string, unknown>;
  if (typeof v.source === "string") {
    const source = v.source === "local" || v.source === "api" ? v.source : "cloud";
    return { source, model: asText(v.model).trim() };
  }
  return pickFromText(asText(v.model));
}

/** The jobs from a stored value, or from its JSON text; anything unreadable gives the default. */
export function jobsFromValue(value: unknown): ThinkJobs {
  let v = value;
  if (typeof v === "string") {
    if (v.trim() === "") return defaultJobs();
    try {
      v = JSON.parse(v);
    } catch {
      return defaultJobs();
    }
  }
  const jobs = defaultJobs();
  if (v === null || typeof v !== "object" || Array.isArray(v)) return jobs;
  const o = v as Record<string, unknown>;
  for (const { key } of JOBS) {
    if (Object.prototype.hasOwnProperty.call(o, key)) jobs[key] = readPick(o[key]);
  }
  return jobs;
}

/** The jobs of an engine setting stored before jobs existed: "local" puts all four on this computer. */
export function jobsFromEngine(engine: string | null | undefined): ThinkJobs {
  if (engine !== "local") return defaultJobs();
  const local = (): JobPick => ({ source: "local", model: "" });
  return { organize: local(), chat: local(), dictation: local(), transcribe: local() };
}

/**
 * This computer's and the user's API choices stay; every other job follows the account's hosted-brain pick.
 * Without the account's picks the jobs are kept as they are.
 */
export function mergeAccountPicks(jobs: ThinkJobs, picks: AccountPicks | null | undefined): ThinkJobs {
  if (!picks) return jobs;
  const out = defaultJobs();
  for (const { key } of JOBS) {
    const pick = jobs[key];
    if (pick.source === "local") out[key] = { source: "local", model: pick.model };
    else if (pick.source === "api" && pick.model.trim() !== "") out[key] = { source: "api", model: pick.model };
    else out[key] = pickFromText(picks[key]);
  }
  return out;
}

/** The account's picks as jobs; the account cannot choose this computer, so "local" reads as cloud. */
export function accountPicksToJobs(picks: AccountPicks | null | undefined): ThinkJobs {
  const jobs = defaultJobs();
  for (const { key } of JOBS) {
    const pick = pickFromText(picks?.[key]);
    jobs[key] = pick.source === "local" ? cloudPick() : pick;
  }
  return jobs;
}

export function jobsUseApi(jobs: ThinkJobs): boolean {
  return JOBS.some(({ key }) => jobs[key].source === "api");
}

export function jobsUseLocal(jobs: ThinkJobs): boolean {
  return JOBS.some(({ key }) => jobs[key].source === "local");
}

/** The engine the core runs the text jobs on: "local" when any of them is on this computer. */
export function engineForJobs(jobs: ThinkJobs): "local" | "cloud" {
  return jobs.organize.source === "local" || jobs.chat.source === "local" || jobs.dictation.source === "local"
    ? "local"
    : "cloud";
}

export function hearEngineForJobs(jobs: ThinkJobs): "whisper" | "windows" {
  return jobs.transcribe.source === "local" ? "whisper" : "windows";
}

/** What keeps the API jobs from being saved, or null when nothing does (always null without API jobs). */
export function validateApiJobs(
  jobs: ThinkJobs,
  api: { baseUrl: string; apiKey: string; hasKey: boolean },
): string | null {
  if (!jobsUseApi(jobs)) return null;
  for (const { key, label } of JOBS) {
    if (jobs[key].source === "api" && jobs[key].model.trim() === "") return `Type a model for ${label}.`;
  }
  if (api.baseUrl.trim() === "") return "API needs the service URL.";
  if (api.apiKey.trim() === "" && !api.hasKey) return "API needs a key.";
  return null;
}
