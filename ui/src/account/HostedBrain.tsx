// The account's hosted-brain settings in the Me modal ("Advanced"): which model does each of the four
// AI jobs when this computer leaves them to the service (the hosted model, or the person's own
// OpenAI-style endpoint with a model id), that endpoint's address and its key. The key is never
// loaded from the service; the field only says whether one is saved.

import { useState } from "react";
import { JobEditor } from "../think/JobEditor";
import { accountPicksToJobs, defaultJobs, jobsUseApi, pickToText, validateApiJobs, type ThinkJobs } from "../think/jobs";
import { fetchMe, saveBrain, type MeRecord } from "./client";
import { useAlive } from "../core/useAlive";

export interface HostedBrainDraft {
  jobs: ThinkJobs;
  baseUrl: string;
  apiKey: string;
}

export function emptyHostedBrain(): HostedBrainDraft {
  return { jobs: defaultJobs(), baseUrl: "", apiKey: "" };
}

/**
 * The draft after a me record was applied: the record's four job texts (a job stored as "local" reads
 * as the hosted model) and its service URL when it has one; the typed key stays.
 */
export function hostedBrainFromRecord(held: HostedBrainDraft, rec: MeRecord): HostedBrainDraft {
  const brain = rec.brain ?? {};
  const url = typeof brain.base_url === "string" ? brain.base_url : "";
  return { jobs: accountPicksToJobs(brain), baseUrl: url !== "" ? url : held.baseUrl, apiKey: held.apiKey };
}

export type HostedBrainNote = { ok: boolean; text: string } | null;

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return "";
}

/**
 * The collapsed "Advanced" section. Save checks the API jobs first (nothing is sent when a check
 * fails), then saves the settings, reloads the record and hands it to `onRecord`; every outcome is
 * reported through `onNote` (null clears the modal's note line).
 */
export function HostedBrainSettings({
  me,
  draft,
  onDraft,
  onRecord,
  onNote,
}: {
  me: MeRecord;
  draft: HostedBrainDraft;
  onDraft: (update: (held: HostedBrainDraft) => HostedBrainDraft) => void;
  onRecord: (rec: MeRecord) => void;
  onNote: (note: HostedBrainNote) => void;
}) {
  const [saving, setSaving] = useState(false);
  const alive = useAlive();
  const keyStored = me.brain?.has_key === true;

  const save = async () => {
    onNote(null);
    const { jobs, baseUrl, apiKey } = draft;
    const problem = validateApiJobs(jobs, { baseUrl, apiKey, hasKey: keyStored });
    if (problem) {
      onNote({ ok: false, text: problem });
      return;
    }
    setSaving(true);
    try {
      await saveBrain({
        preset: jobsUseApi(jobs) ? "advanced" : "",
        base_url: baseUrl.trim(),
        api_key: apiKey.trim(),
        organize: pickToText(jobs.organize),
        chat: pickToText(jobs.chat),
        dictation: pickToText(jobs.dictation),
        transcribe: pickToText(jobs.transcribe),
      });
      const rec = await fetchMe();
      if (!alive.current) return;
      if (rec) onRecord(rec);
      onDraft((held) => ({ ...held, apiKey: "" }));
      onNote(null);
    } catch (e) {
      if (alive.current) onNote({ ok: false, text: messageOf(e) });
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <details className="me-advanced">
      <summary>Advanced</summary>
      <div className="me-brain">
        <JobEditor
          jobs={draft.jobs}
          onChange={(jobs) => onDraft((held) => ({ ...held, jobs }))}
          allowLocal={false}
          baseUrl={draft.baseUrl}
          onBaseUrl={(baseUrl) => onDraft((held) => ({ ...held, baseUrl }))}
          apiKey={draft.apiKey}
          onApiKey={(apiKey) => onDraft((held) => ({ ...held, apiKey }))}
          keyStored={keyStored}
          disabled={saving}
        />
        <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
    </details>
  );
}
