// The Think panel: which engine does each AI job, a test of the hosted engine, and the install of the
// local models when this computer can run them.

import { useCallback, useEffect, useId, useMemo, useState } from "react";
import { errorText, listen } from "../core/bridge";
import { ensureLocalModels, getLocalAiStatus, getTranscribeSettings, setEngineSettings, testCloudEngine } from "../core/commands";
import { setEngine } from "../core/store";
import type { EngineSettings } from "../core/types";
import { useThinkAccount, type AccountBrain } from "./account";
import { JobEditor } from "./JobEditor";
import {
  engineForJobs,
  hearEngineForJobs,
  jobsFromEngine,
  jobsFromValue,
  jobsUseApi,
  jobsUseLocal,
  mergeAccountPicks,
  pickToText,
  validateApiJobs,
  type ThinkJobs,
} from "./jobs";
import "./think.css";
import { useAlive } from "../core/useAlive";

export const ENGINE_TEST_MS = 16_000;
/** Why Test cannot be pressed signed out. */
export const TEST_NEEDS_ACCOUNT = "Sign in to test the cloud engine.";
/** The Hear row when the core hears with Whisper whatever is picked (as on Linux, always). */
export const HEAR_ON_THIS_COMPUTER = { source: "local", why: "Hear always runs on this computer, with Whisper." } as const;

export interface LocalAiChoice {
  id: string;
  label: string;
  fits: boolean;
}

export interface LocalAiStatus {
  offered: boolean;
  safe: boolean;
  /** Every engine program and model of the installed tier is in place. */
  modelsReady: boolean;
  message: string;
  pickId: string;
  pickLabel: string;
  choices: LocalAiChoice[];
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The parts of the core's local-AI status that the panel reads; null when the answer is no record. */
export function localStatusOf(v: unknown): LocalAiStatus | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const s = v as Record<string, unknown>;
  const choices = Array.isArray(s.choices)
    ? s.choices
        .filter((c): c is Record<string, unknown> => c !== null && typeof c === "object")
        .map((c) => ({ id: text(c.id), label: text(c.label), fits: c.fits === true }))
        .filter((c) => c.id !== "")
    : [];
  return {
    offered: s.offered === true,
    safe: s.safe === true,
    modelsReady: s.modelsReady === true,
    message: text(s.message),
    pickId: text(s.pickId),
    pickLabel: text(s.pickLabel),
    choices,
  };
}

/** The install's progress from a "local-models-setup" event; stage "done" is always 100 %. */
export function setupProgressOf(payload: unknown): { percent: number; message: string } {
  const p = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const raw = typeof p.percent === "number" && Number.isFinite(p.percent) ? p.percent : 0;
  const percent = p.stage === "done" ? 100 : Math.max(0, Math.min(100, raw));
  return { percent, message: text(p.message) };
}

/** The hosted engine's test, or "No answer in time." once `ms` have passed without an answer. */
export function testWithin(
  run: () => Promise<{ ok: boolean; message: string }>,
  ms: number = ENGINE_TEST_MS,
): Promise<{ ok: boolean; message: string }> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<{ ok: boolean; message: string }>((resolve) => {
    timer = setTimeout(() => resolve({ ok: false, message: "No answer in time." }), ms);
  });
  return Promise.race([run(), late]).finally(() => clearTimeout(timer));
}

function accountPicks(brain: AccountBrain | null | undefined) {
  if (!brain) return null;
  return { organize: brain.organize, chat: brain.chat, dictation: brain.dictation, transcribe: brain.transcribe };
}

function startingJobs(settings: EngineSettings, brain: AccountBrain | null): ThinkJobs {
  const held = settings.jobs !== undefined && settings.jobs !== null ? jobsFromValue(settings.jobs) : jobsFromEngine(settings.engine);
  return mergeAccountPicks(held, accountPicks(brain));
}

type Busy = "saving" | "testing" | "installing" | null;

export function ThinkPanel({ settings }: { settings: EngineSettings }) {
  const account = useThinkAccount();
  const [brain, setBrain] = useState<AccountBrain | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [jobs, setJobs] = useState<ThinkJobs>(() => startingJobs(settings, null));
  const [baseUrl, setBaseUrl] = useState(settings.baseUrl ?? "");
  const [apiKey, setApiKey] = useState("");
  const [status, setStatus] = useState<LocalAiStatus | null>(null);
  const [hearEngine, setHearEngine] = useState("");
  const [progress, setProgress] = useState<{ percent: number; message: string } | null>(null);
  const [picked, setPicked] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const alive = useAlive();
  const testWhy = useId();

  // The jobs follow the stored settings and the account's choices.
  useEffect(() => {
    setJobs(startingJobs(settings, brain));
  }, [settings, brain]);
  useEffect(() => {
    if (settings.baseUrl) setBaseUrl(settings.baseUrl);
  }, [settings.baseUrl]);

  useEffect(() => {
    getLocalAiStatus().then(
      (v) => alive.current && setStatus(localStatusOf(v)),
      () => {},
    );
    getTranscribeSettings().then(
      (t) => alive.current && setHearEngine(t.engine),
      () => {},
    );
  }, []);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen("local-models-setup", (e) => setProgress(setupProgressOf(e.payload))).then(
      (u) => (gone ? u() : (stop = u)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const loadAccount = useCallback(async () => {
    if (!account) {
      setSignedIn(false);
      setBrain(null);
      return;
    }
    try {
      const held = await account.hasAccount();
      if (!alive.current) return;
      setSignedIn(held);
      if (!held) {
        setBrain(null);
        return;
      }
      const me = await account.fetchMe();
      if (!alive.current) return;
      const b = me?.brain ?? null;
      setBrain(b);
      if (b?.base_url) setBaseUrl(b.base_url);
    } catch {
      if (alive.current) setBrain(null);
    }
  }, [account]);

  useEffect(() => {
    void loadAccount();
  }, [loadAccount, settings.baseUrl, settings.model]);

  // The tier: the one picked, else the suggested one, else the first that fits.
  const tier = picked || status?.pickId || status?.choices.find((c) => c.fits)?.id || "";
  const tierChoice = status?.choices.find((c) => c.id === tier);
  const keyStored = settings.hasKey || brain?.has_key === true;
  const hear = hearEngine === "" ? hearEngineForJobs(jobs) : hearEngine === "whisper" ? "whisper" : "windows";
  const someLocal = jobsUseLocal(jobs);
  // Ready only with every program in place: an install of an earlier version may lack one (the
  // status is still "safe" then, and Install fetches it again).
  const ready =
    hear === "whisper" &&
    status !== null &&
    status.offered &&
    status.safe &&
    status.modelsReady &&
    tier === status.pickId &&
    settings.engine === "local";
  // What is wrong with an install that is there but not whole (a program the upgrade of an
  // earlier version's folder removed, a build for another graphics card).
  const installTrouble = status !== null && status.pickId !== "" && !status.modelsReady ? status.message : "";
  const installPossible = someLocal && status !== null && status.offered && tier !== "" && !ready;

  const save = useCallback(
    async (current: ThinkJobs): Promise<boolean> => {
      setNote(null);
      const problem = validateApiJobs(current, { baseUrl, apiKey, hasKey: keyStored });
      if (problem) {
        setNote({ ok: false, text: problem });
        return false;
      }
      const useApi = jobsUseApi(current);
      const url = useApi ? baseUrl.trim() : "";
      try {
        const answer = await setEngineSettings({
          engine: engineForJobs(current),
          baseUrl: url,
          apiKey,
          model: current.organize.source === "api" ? current.organize.model.trim() : "",
          jobs: current,
        });
        setEngine(answer);
        if (account && signedIn) {
          await account.saveBrain({
            preset: useApi ? "advanced" : "",
            base_url: url,
            api_key: apiKey,
            organize: pickToText(current.organize),
            chat: pickToText(current.chat),
            dictation: pickToText(current.dictation),
            transcribe: pickToText(current.transcribe),
          });
          void loadAccount();
        }
        getTranscribeSettings().then(
          (t) => alive.current && setHearEngine(t.engine),
          () => {},
        );
        if (alive.current) setApiKey("");
        return true;
      } catch (e) {
        if (alive.current) setNote({ ok: false, text: `Couldn't save: ${errorText(e)}` });
        return false;
      }
    },
    [account, apiKey, baseUrl, keyStored, loadAccount, signedIn],
  );

  const onSave = async () => {
    setBusy("saving");
    await save(jobs);
    if (alive.current) setBusy(null);
  };

  const onTest = async () => {
    setBusy("testing");
    setNote(null);
    try {
      const r = await testWithin(() => testCloudEngine());
      if (alive.current) setNote({ ok: r.ok === true, text: text(r.message) });
    } catch (e) {
      if (alive.current) setNote({ ok: false, text: `Test failed: ${errorText(e)}` });
    }
    if (alive.current) setBusy(null);
  };

  const onInstall = async () => {
    if (!tier) return;
    setBusy("installing");
    setNote(null);
    setProgress({ percent: 0, message: "Starting download…" });
    try {
      await ensureLocalModels(tier);
      const fresh = localStatusOf(await getLocalAiStatus());
      if (!alive.current) return;
      setStatus(fresh);
      if (fresh?.safe && fresh.modelsReady) {
        if (await save(jobs)) setNote({ ok: true, text: "This computer is ready." });
      }
    } catch (e) {
      if (alive.current) setNote({ ok: false, text: errorText(e) });
    }
    if (alive.current) setBusy(null);
  };

  const suggested = useMemo(() => status?.pickLabel || "Qwen 2.5", [status]);

  return (
    <div className="think-panel">
      <section className="think-card" aria-label="Cloud">
        <div className="think-card-head">
          <span className="think-on" aria-hidden="true" />
          <span>Cloud</span>
        </div>
        <p className="think-hear">{hear === "whisper" ? "Hear uses Whisper." : "Hear uses the window's speech recognition."}</p>
        {note ? (
          <p className={`think-note${note.ok ? "" : " is-bad"}`} role={note.ok ? "status" : "alert"}>
            {note.text}
          </p>
        ) : null}
        <div className="think-btn-row">
          <button
            type="button"
            className="think-action"
            disabled={!signedIn || busy !== null}
            aria-describedby={signedIn ? undefined : testWhy}
            onClick={onTest}
          >
            {busy === "testing" ? "Testing…" : "Test"}
          </button>
          {signedIn ? null : (
            <span id={testWhy} className="think-why">
              {TEST_NEEDS_ACCOUNT}
            </span>
          )}
        </div>
      </section>

      <details className="think-fold">
        <summary>Advanced</summary>
        <div className="think-fold-body">
          <JobEditor
            jobs={jobs}
            onChange={setJobs}
            allowLocal
            fixed={hearEngine === "whisper" ? { transcribe: HEAR_ON_THIS_COMPUTER } : undefined}
            baseUrl={baseUrl}
            onBaseUrl={setBaseUrl}
            apiKey={apiKey}
            onApiKey={setApiKey}
            keyStored={keyStored}
            disabled={busy === "saving" || busy === "installing"}
            error={someLocal && status !== null && !status.offered ? status.message : undefined}
          />

          {someLocal && status?.offered ? (
            <div className="think-local" aria-label="This computer">
              <p>{installPossible ? "Hear uses Whisper. Pick a model that fits, then Install." : "Hear uses Whisper."}</p>
              {installTrouble ? <p className="think-note is-bad">{installTrouble}</p> : null}
              <div className="think-tiers" role="group" aria-label="Local model">
                {status.choices.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    className={`think-tier${c.id === tier ? " is-on" : ""}`}
                    aria-pressed={c.id === tier}
                    disabled={busy === "saving" || busy === "installing" || !c.fits}
                    onClick={() => setPicked(c.id)}
                  >
                    {c.label}
                  </button>
                ))}
              </div>
              {busy === "installing" ? (
                <>
                  <p role="status">{progress?.message || "Downloading local models…"}</p>
                  <div
                    className="think-progress"
                    role="progressbar"
                    aria-label="Local models"
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={Math.round(progress?.percent ?? 0)}
                  >
                    <span style={{ width: `${progress?.percent ?? 0}%` }} />
                  </div>
                </>
              ) : ready ? (
                <div className="think-tags">
                  <span className="think-tag">Organize · {suggested}</span>
                  <span className="think-tag">Chat · {suggested}</span>
                </div>
              ) : (
                <div className="think-btn-row">
                  <button
                    type="button"
                    className="think-action"
                    disabled={busy === "saving" || busy === "testing" || tier === "" || !tierChoice?.fits}
                    onClick={onInstall}
                  >
                    Install
                  </button>
                </div>
              )}
              <p className="think-fine">Uninstalling vorda removes the models it downloaded.</p>
            </div>
          ) : null}

          <div className="think-btn-row">
            <button type="button" className="think-action primary" disabled={busy !== null} onClick={onSave}>
              {busy === "saving" ? "Saving…" : "Save"}
            </button>
          </div>
        </div>
      </details>
    </div>
  );
}
