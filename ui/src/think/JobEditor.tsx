// The editor of the four AI jobs: for each job the engine that does it, and for the user's own
// endpoint its model id, address and key.

import { useId } from "react";
import { JOBS, jobsUseApi, type JobKey, type JobSource, type ThinkJobs } from "./jobs";
import "./think.css";

const SOURCES: ReadonlyArray<{ source: JobSource; label: string }> = [
  { source: "cloud", label: "Cloud" },
  { source: "local", label: "This computer" },
  { source: "api", label: "API" },
];

/** A job that only one engine can do here: that choice shows as made, the others cannot be made, and why. */
export interface FixedJob {
  source: JobSource;
  why: string;
}

export interface JobEditorProps {
  jobs: ThinkJobs;
  onChange: (jobs: ThinkJobs) => void;
  /** Offer "This computer" (the account's hosted-brain settings do not). */
  allowLocal: boolean;
  /** Jobs whose engine is not a choice here (Hear runs on this computer, with Whisper). */
  fixed?: Partial<Record<JobKey, FixedJob>>;
  baseUrl: string;
  onBaseUrl: (value: string) => void;
  apiKey: string;
  onApiKey: (value: string) => void;
  /** A key is stored already (a blank key field keeps it). */
  keyStored: boolean;
  disabled?: boolean;
  /** Shown as an error line under the jobs (why this computer cannot run them). */
  error?: string;
}

export function JobEditor({
  jobs,
  onChange,
  allowLocal,
  fixed = {},
  baseUrl,
  onBaseUrl,
  apiKey,
  onApiKey,
  keyStored,
  disabled = false,
  error,
}: JobEditorProps) {
  const id = useId();
  const choose = (key: JobKey, source: JobSource) => {
    const model = source === "api" ? jobs[key].model : "";
    onChange({ ...jobs, [key]: { source, model } });
  };
  const setModel = (key: JobKey, model: string) => onChange({ ...jobs, [key]: { source: "api", model } });
  const sources = SOURCES.filter((s) => allowLocal || s.source !== "local");

  return (
    <div className="job-editor">
      {JOBS.map(({ key, label }) => {
        const pick = jobs[key];
        const only = fixed[key];
        const on = only ? only.source : pick.source;
        return (
          <div className="job-row" key={key}>
            <span className="job-label" id={`${id}-${key}`}>
              {label}
            </span>
            <div className="job-choices" role="group" aria-labelledby={`${id}-${key}`}>
              {sources.map(({ source, label: sourceLabel }) => (
                <button
                  key={source}
                  type="button"
                  className={`job-choice${on === source ? " is-on" : ""}`}
                  aria-pressed={on === source}
                  disabled={disabled || (only !== undefined && only.source !== source)}
                  onClick={() => choose(key, source)}
                >
                  {sourceLabel}
                </button>
              ))}
            </div>
            {only ? <p className="job-why">{only.why}</p> : null}
            {on === "api" ? (
              <input
                className="job-model"
                type="text"
                placeholder="model id"
                aria-label={`${label} model`}
                value={pick.model}
                disabled={disabled}
                spellCheck={false}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                onChange={(e) => setModel(key, e.target.value)}
              />
            ) : null}
          </div>
        );
      })}
      {error ? (
        <p className="job-error" role="alert">
          {error}
        </p>
      ) : null}
      {jobsUseApi(jobs) ? (
        <div className="job-api">
          <label className="job-field">
            <span>Service URL</span>
            <input
              type="url"
              placeholder="https://api.openai.com/v1"
              value={baseUrl}
              disabled={disabled}
              spellCheck={false}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              onChange={(e) => onBaseUrl(e.target.value)}
            />
          </label>
          <label className="job-field">
            <span>API key</span>
            <input
              type="password"
              placeholder={keyStored ? "Key saved" : "Paste the key"}
              value={apiKey}
              disabled={disabled}
              spellCheck={false}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              onChange={(e) => onApiKey(e.target.value)}
            />
          </label>
        </div>
      ) : null}
    </div>
  );
}
