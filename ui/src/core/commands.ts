// One asynchronous wrapper per command of the core. No other page code names a command.
//
// Unless a wrapper says otherwise it answers the command's answer as it comes and lets a failure (the
// command's error text) through to its caller. Wrappers with a default never fail.

import { invoke, listen, errorText, type Unlisten } from "./bridge";
import type {
  AskAnswer,
  BoardTask,
  BrainGraph,
  BrainRow,
  CalendarEvent,
  CalendarFetchResult,
  DictationSettings,
  EngineSettings,
  KelpwiseSettings,
  LookbackMicStatus,
  MicInputSettings,
  NoteDetail,
  NoteListItem,
  NoteRef,
  OrganizerMode,
  PageClip,
  ProjectRow,
  SessionDetail,
  SessionListItem,
  SignalRow,
  SyncSettingsView,
  ThinkJobs,
  ThinkRule,
  TranscribeSettings,
} from "./types";

// ---- fixed values ------------------------------------------------------------------------------

const NOTES_BRAIN: BrainRow = Object.freeze({
  id: "notes",
  name: "My Notes",
  kind: "notes",
  source: "",
  status: "ready",
  node_count: 0,
}) as BrainRow;

/** The built-in notes brain, used when the brain list cannot be had. Every call gives a fresh copy. */
export function notesBrainFallback(): BrainRow {
  return { ...NOTES_BRAIN };
}

export const HISTORY_KEEP_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "off", label: "Off" },
  { value: "1d", label: "1 day" },
  { value: "7d", label: "7 days" },
  { value: "30d", label: "30 days" },
];

export const MAX_THINK_RULES = 40;
export const MAX_THINK_RULE_CHARS = 240;

const BUILT_IN_RULES: ReadonlyArray<ThinkRule> = [
  { id: "drop-filler-words", text: "Drop filler words", enabled: true },
  { id: "correct-indecisiveness", text: "Correct indecisiveness", enabled: true },
  { id: "structure-lists", text: "Structure lists as lists", enabled: true },
];

/** The three built-in think rules (fresh copies); `withoutFillers` leaves out "drop-filler-words". */
export function builtInThinkRules(withoutFillers = false): ThinkRule[] {
  return BUILT_IN_RULES.filter((r) => !withoutFillers || r.id !== "drop-filler-words").map((r) => ({ ...r }));
}

export function dictationDefaults(): DictationSettings {
  return {
    enabled: true,
    screenContext: true,
    shortcut: "Ctrl+Super+Space",
    triggerMode: "hold",
    hudMark: "thread",
    hudPlace: "caret",
    historyKeep: "7d",
    thinkRules: builtInThinkRules(),
  };
}

function randomUuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** A fresh think rule with a random id. */
export function newThinkRule(text: string): ThinkRule {
  return { id: randomUuid(), text, enabled: true };
}

function asText(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === null || v === undefined) return "";
  if (typeof v === "number" || typeof v === "boolean" || typeof v === "bigint") return String(v);
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}

/** First `n` characters, counted as Unicode characters (not UTF-16 units). */
function cutChars(s: string, n: number): string {
  const chars = Array.from(s);
  return chars.length <= n ? s : chars.slice(0, n).join("");
}

/** Makes a list of think rules usable: texts trimmed and cut, ids unique, every rule enabled, at most 40. */
export function normalizeThinkRules(entries: unknown[]): ThinkRule[] {
  const used = new Set<string>();
  const out: ThinkRule[] = [];
  for (const entry of entries) {
    if (out.length >= MAX_THINK_RULES) break;
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) continue;
    const e = entry as Record<string, unknown>;
    const text = cutChars(asText(e.text).trim(), MAX_THINK_RULE_CHARS);
    if (text === "") continue;
    let id = asText(e.id).trim();
    if (id === "" || used.has(id)) id = randomUuid();
    used.add(id);
    out.push({ id, text, enabled: true });
  }
  return out;
}

function normalizeDictationSettings(answer: unknown): DictationSettings {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const settings = { ...a } as unknown as DictationSettings;
  const mark = a.hudMark;
  settings.hudMark = mark === "trail" || mark === "pulse" || mark === "off" ? mark : "thread";
  const place = a.hudPlace;
  settings.hudPlace = place === "field" || place === "screen" ? place : "caret";
  const keep = a.historyKeep;
  settings.historyKeep = keep === "off" || keep === "1d" || keep === "7d" || keep === "30d" ? keep : "7d";
  settings.thinkRules = Array.isArray(a.thinkRules) ? normalizeThinkRules(a.thinkRules) : builtInThinkRules();
  return settings;
}

function normalizeSignal(row: unknown): SignalRow {
  const r = row && typeof row === "object" ? (row as Record<string, unknown>) : {};
  const ids = Array.isArray(r.noteIds) ? r.noteIds : Array.isArray(r.note_ids) ? r.note_ids : [];
  const out: SignalRow = {
    id: asText(r.id),
    kind: asText(r.kind),
    title: asText(r.title),
    detail: asText(r.detail),
    noteIds: ids.map(asText),
  };
  const survivor = r.survivorId ?? r.survivor_id;
  if (survivor !== null && survivor !== undefined) out.survivorId = asText(survivor);
  const action = r.actionText ?? r.action_text;
  if (action !== null && action !== undefined && asText(action) !== "") out.actionText = asText(action);
  const session = r.sessionId ?? r.session_id;
  if (session !== null && session !== undefined && asText(session) !== "") out.sessionId = asText(session);
  return out;
}

function bytes(v: number[] | Uint8Array): number[] {
  return Array.isArray(v) ? v : Array.from(v);
}

async function orDefault<T>(call: Promise<unknown>, shape: (v: unknown) => T | undefined, fallback: () => T): Promise<T> {
  try {
    const v = await call;
    const shaped = shape(v);
    return shaped === undefined ? fallback() : shaped;
  } catch {
    return fallback();
  }
}

const listOrUndefined = <T>(v: unknown): T[] | undefined => (Array.isArray(v) ? (v as T[]) : undefined);
const nonEmptyListOrUndefined = <T>(v: unknown): T[] | undefined =>
  Array.isArray(v) && v.length > 0 ? (v as T[]) : undefined;
const objectOrUndefined = <T>(v: unknown): T | undefined =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as T) : undefined;

function swallow(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => undefined,
    () => undefined,
  );
}

// ---- shared functions --------------------------------------------------------------------------

/** Writes text to the clipboard; true when written, false when refused. Never throws. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator === "undefined" || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function projectScope(project: { scope?: string | null } | null | undefined): "team" | "mine" {
  return project?.scope === "team" ? "team" : "mine";
}

export function teamLabel(settings: Partial<SyncSettingsView> | null | undefined): string {
  if (!settings) return "";
  const teamId = asText(settings.team_id);
  if (teamId === "") return "";
  const name = asText(settings.team_name).trim();
  if (name !== "") return name;
  if (teamId === "harbor-lumen") return "Harbor Lumen Team";
  return cutChars(teamId, 8);
}

// ---- account link --------------------------------------------------------------------------------

/** What the account module lends this module; it registers itself when the page loads it. */
export interface AccountLink {
  hasAccount(): Promise<boolean>;
  fetchCalendarWindow(): Promise<CalendarFetchResult>;
  listConnectedCalendars(): Promise<unknown>;
  addConnectedCalendar(calendar: unknown): Promise<unknown>;
  removeConnectedCalendar(id: string): Promise<unknown>;
}

let accountLink: AccountLink | null = null;

export function registerAccountLink(link: AccountLink | null): void {
  accountLink = link;
}

export async function hasAccount(): Promise<boolean> {
  return accountLink ? accountLink.hasAccount() : false;
}

export async function listConnectedCalendars(): Promise<unknown> {
  if (!accountLink) return [];
  return accountLink.listConnectedCalendars();
}

export async function addConnectedCalendar(calendar: unknown): Promise<unknown> {
  if (!accountLink) throw "Sign in first.";
  return accountLink.addConnectedCalendar(calendar);
}

export async function removeConnectedCalendar(id: string): Promise<unknown> {
  if (!accountLink) throw "Sign in first.";
  return accountLink.removeConnectedCalendar(id);
}

// ---- notes -------------------------------------------------------------------------------------

export const listNotes = () => invoke<NoteListItem[]>("list_notes");
/** The first `limit` notes of the list, the same as the start of `listNotes`. */
export const listFirstNotes = (limit: number) => invoke<NoteListItem[]>("list_notes", { limit });
export const getNote = (id: string) => invoke<NoteDetail>("get_note", { id });
export const noteExists = (id: string) => invoke<boolean>("note_exists", { id });
export const insertNoteFromCloud = (note: NoteDetail) => invoke<boolean>("insert_note_from_cloud", { note });
export const fillNoteFromCloud = (note: NoteDetail) => invoke<boolean>("fill_note_from_cloud", { note });
export const listTrashedNotes = () => invoke<NoteListItem[]>("list_trashed_notes");
export const setNotePinned = (id: string, pinned: boolean) => invoke<NoteDetail>("set_note_pinned", { id, pinned });
export const setNoteTrashed = (id: string, trashed: boolean) => invoke<NoteDetail>("set_note_trashed", { id, trashed });
export const setNoteTags = (id: string, tags: string[]) => invoke<NoteDetail>("set_note_tags", { id, tags });
export const deleteNoteForever = (id: string) => invoke<null>("delete_note_forever", { id });
export const processNote = (id: string) => invoke<null>("process_note", { id });
export const retryFailedNotes = () => invoke<number>("retry_failed_notes");
export const searchNotes = (query: string) => invoke<NoteListItem[]>("search_notes", { query });
export const listOrganizerModes = () => invoke<OrganizerMode[]>("list_organizer_modes");
export const setOrganizerMode = (id: string, enabled: boolean) =>
  invoke<OrganizerMode[]>("set_organizer_mode", { id, enabled });
export const mergeNotes = (survivorId: string, duplicateIds: string[]) =>
  invoke<number>("merge_notes", { survivorId, duplicateIds });

// ---- sessions ----------------------------------------------------------------------------------

export const startLiveSession = () => invoke<SessionDetail>("start_live_session");
export const pauseLiveSession = (id: string) => invoke<SessionDetail>("pause_live_session", { id });
export const resumeLiveSession = (id: string) => invoke<SessionDetail>("resume_live_session", { id });
export const endLiveSession = (id: string) => invoke<SessionDetail>("end_live_session", { id });
export const getLiveSession = () => invoke<SessionDetail | null>("get_live_session");
export const getSession = (id: string) => invoke<SessionDetail>("get_session", { id });
export const listSessions = () => invoke<SessionListItem[]>("list_sessions");
export const deleteSession = (id: string) => invoke<null>("delete_session", { id });

export function ingestChunk(chunk: PageClip & { sessionId: string }): Promise<null> {
  const args: Record<string, unknown> = {
    sessionId: chunk.sessionId,
    seq: chunk.seq,
    wavBytes: bytes(chunk.wavBytes),
    durationSecs: chunk.durationSecs,
  };
  if (chunk.systemWavBytes) args.systemWavBytes = bytes(chunk.systemWavBytes);
  return invoke<null>("ingest_chunk", args);
}

export const createImportSession = (title: string) => invoke<SessionDetail>("create_import_session", { title });
export const appendWindowsTranscript = (sessionId: string, text: string) =>
  invoke<SessionDetail>("append_windows_transcript", { sessionId, text });
export const setScratchPad = (sessionId: string, text: string) =>
  invoke<SessionDetail>("set_scratch_pad", { sessionId, text });
export const attachCalendar = (sessionId: string, event: CalendarEvent | null) =>
  invoke<SessionDetail>("attach_calendar", { sessionId, event });

// ---- audio -------------------------------------------------------------------------------------

export const listNoteAudio = (id: string) => orDefault(invoke("list_note_audio", { id }), listOrUndefined<string>, () => []);
export const listSessionAudio = (id: string) =>
  orDefault(invoke("list_session_audio", { id }), listOrUndefined<string>, () => []);
export const readAudioFile = (path: string) => invoke<number[]>("read_audio_file", { path });

export async function appendHearLog(text: string): Promise<void> {
  const trimmed = text.trim();
  if (trimmed === "") return;
  await swallow(invoke("append_hear_log", { text: trimmed }));
}

export const seedHearLookback = (sessionId: string, secs: number) =>
  invoke<unknown>("seed_hear_lookback", { sessionId, secs });
export const ingestLookback = (sessionId: string, secs: number) => invoke<unknown>("ingest_lookback", { sessionId, secs });
export const startLookbackMic = () => invoke<null>("start_lookback_mic");
export const stopLookbackMic = () => invoke<null>("stop_lookback_mic");
export const lookbackMicHeldSecs = () =>
  orDefault(invoke("lookback_mic_held_secs"), (v) => (typeof v === "number" && Number.isFinite(v) ? v : undefined), () => 0);

export function lookbackMicStatus(): Promise<LookbackMicStatus> {
  return orDefault(
    invoke("lookback_mic_status"),
    (v) => {
      const o = objectOrUndefined<Record<string, unknown>>(v) ?? {};
      return {
        running: o.running === true,
        held_secs: typeof o.held_secs === "number" && Number.isFinite(o.held_secs) ? o.held_secs : 0,
        error: typeof o.error === "string" ? o.error : "",
      };
    },
    () => ({ running: false, held_secs: 0, error: "" }),
  );
}

export const startComputerLoopback = () => invoke<null>("start_computer_loopback", { pid: null });
export const stopComputerLoopback = () => invoke<null>("stop_computer_loopback");
export const drainComputerLoopback = () =>
  orDefault(invoke("drain_computer_loopback"), nonEmptyListOrUndefined<number>, () => [] as number[]);
export const computerLoopbackRunning = () =>
  orDefault(invoke("computer_loopback_running"), (v) => v === true, () => false);
export const listAudioInputDevices = () =>
  orDefault(invoke("list_audio_input_devices"), nonEmptyListOrUndefined<{ id: string; label: string }>, () => []);

export const getMicInputSettings = () =>
  orDefault(
    invoke("get_mic_input_settings"),
    objectOrUndefined<MicInputSettings>,
    (): MicInputSettings => ({ dictationDeviceId: "", dictationLabel: "", liveDeviceId: "", liveLabel: "" }),
  );
export const setMicInputSettings = (settings: MicInputSettings) =>
  invoke<MicInputSettings>("set_mic_input_settings", { settings });
export const getTranscribeSettings = () =>
  orDefault(
    invoke("get_transcribe_settings"),
    objectOrUndefined<TranscribeSettings>,
    (): TranscribeSettings => ({ engine: "", windowsBackup: false, whisperReady: false }),
  );
export const getSessionDropFillers = () =>
  orDefault(invoke("get_session_drop_fillers"), (v) => (typeof v === "boolean" ? v : undefined), () => true);
export const setSessionDropFillers = (enabled: boolean) => invoke<boolean>("set_session_drop_fillers", { enabled });
export const getVoiceActivation = () =>
  orDefault(invoke("get_voice_activation"), (v) => (typeof v === "boolean" ? v : undefined), () => true);
export const setVoiceActivation = (enabled: boolean) => invoke<boolean>("set_voice_activation", { enabled });
export const getMcpAudioAccess = () => invoke<boolean>("get_mcp_audio_access");
export const setMcpAudioAccess = (enabled: boolean) => invoke<boolean>("set_mcp_audio_access", { enabled });

// ---- engines -----------------------------------------------------------------------------------

export const getEngineSettings = () =>
  orDefault(invoke("get_engine_settings"), objectOrUndefined<EngineSettings>, () => null as EngineSettings | null);
export const setEngineSettings = (settings: {
  engine: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  jobs: ThinkJobs;
}) =>
  invoke<EngineSettings>("set_engine_settings", {
    engine: settings.engine,
    baseUrl: settings.baseUrl,
    apiKey: settings.apiKey,
    model: settings.model,
    jobs: settings.jobs,
  });
export const ensureWhisperSetup = () => invoke<boolean>("ensure_whisper_setup");
export const testCloudEngine = () => invoke<{ ok: boolean; message: string }>("test_cloud_engine");
export const getLocalAiStatus = () => invoke<unknown>("get_local_ai_status");
export const ensureLocalModels = (tierId: string) =>
  invoke<boolean>("ensure_local_models", { tierId: tierId === "" ? null : tierId });

// ---- dictation ---------------------------------------------------------------------------------

export async function getDictationSettings(): Promise<DictationSettings> {
  let answer: unknown;
  try {
    answer = await invoke("get_dictation_settings");
  } catch {
    return dictationDefaults();
  }
  return normalizeDictationSettings(answer);
}

export const setDictationSettings = (s: DictationSettings) =>
  invoke<DictationSettings>("set_dictation_settings", {
    enabled: s.enabled,
    screenContext: s.screenContext,
    shortcut: s.shortcut,
    triggerMode: s.triggerMode,
    hudMark: s.hudMark,
    hudPlace: s.hudPlace,
    historyKeep: s.historyKeep,
    thinkRules: s.thinkRules,
  });
export const polishDictationText = (text: string, nPredict?: number | null) =>
  invoke<{ text: string; polished: boolean; elapsedMs: number }>("polish_dictation_text", {
    text,
    nPredict: nPredict ?? null,
  });
export const typeDictationText = (text: string, continuing: boolean, heard?: string | null) =>
  invoke<null>("type_dictation_text", { text, continuing, heard: heard ?? null });
export const listDictationHistory = () =>
  orDefault(invoke("list_dictation_history"), listOrUndefined<unknown>, () => []);
export const setDictationHud = (on: boolean, caption = "") => swallow(invoke("set_dictation_hud", { on, caption }));
export const setDictationPin = (x: number, y: number, h: number) => swallow(invoke("set_dictation_pin", { x, y, h }));
export const holdDictationField = () => swallow(invoke("hold_dictation_field"));
export const dropDictationField = () => swallow(invoke("drop_dictation_field"));
export const learnDictationCorrection = (from: string, to: string) =>
  invoke<boolean>("learn_dictation_correction", { from, to });
export const getListeningDictionary = () => invoke<unknown>("get_listening_dictionary");
export const learnDictionaryName = (name: string) => invoke<boolean>("learn_dictionary_name", { name });
export const removeDictionaryName = (name: string) => invoke<boolean>("remove_dictionary_name", { name });

// ---- brains and graphs -------------------------------------------------------------------------

export const getKnowledgeGraph = () => invoke<unknown>("get_knowledge_graph");
export const getNoteLinks = () => orDefault(invoke("get_note_links"), listOrUndefined<unknown>, () => []);
export const listBrains = () =>
  orDefault(invoke("list_brains"), nonEmptyListOrUndefined<BrainRow>, () => [notesBrainFallback()]);
export const getBrainGraph = (brainId: string) =>
  orDefault(
    invoke("get_brain_graph", { brainId }),
    (v) => {
      const g = objectOrUndefined<Record<string, unknown>>(v);
      return g && Array.isArray(g.nodes) && Array.isArray(g.links) ? (g as unknown as BrainGraph) : undefined;
    },
    () => null as BrainGraph | null,
  );
export const addRepoBrain = (name: string, path: string) => invoke<BrainRow>("add_repo_brain", { name, path });
export const reindexRepoBrain = (id: string) => invoke<BrainRow>("reindex_repo_brain", { id });
export const removeBrain = (id: string) => invoke<null>("remove_brain", { id });
export const upsertDriveBrain = (name: string, nodes: unknown[], links: unknown[]) =>
  invoke<BrainRow>("upsert_drive_brain", { name, nodes, links });
export const upsertGithubBrain = (name: string, repo: string, nodes: unknown[], links: unknown[]) =>
  invoke<BrainRow>("upsert_github_brain", { name, repo, nodes, links });
export const listLocalFileCatalog = () => invoke<unknown>("list_local_file_catalog");

// ---- calendar and phone ------------------------------------------------------------------------

export const getKelpwiseSettings = () =>
  orDefault(invoke("get_kelpwise_settings"), objectOrUndefined<KelpwiseSettings>, () => null as KelpwiseSettings | null);

export async function fetchCalendar(): Promise<CalendarFetchResult> {
  const viaAccount = accountLink !== null && (await accountLink.hasAccount());
  const result =
    viaAccount && accountLink ? await accountLink.fetchCalendarWindow() : await invoke<CalendarFetchResult>("fetch_calendar");
  const names: string[] = [];
  for (const event of Array.isArray(result?.events) ? result.events : []) {
    for (const person of Array.isArray(event?.people) ? event.people : []) names.push(asText(person));
    names.push(asText(event?.projectName));
    names.push(asText(event?.sourceName));
  }
  if (names.length > 0) void swallow(invoke("remember_context_names", { names }));
  return result;
}

export const pocketPair = () => invoke<unknown>("pocket_pair");
export const pocketStatus = () => invoke<unknown>("pocket_status");

// ---- export, chat and tasks --------------------------------------------------------------------

export const exportNote = (id: string, kind: string) => invoke<unknown>("export_note", { id, kind });
export const exportNotePackManifest = (id: string) => invoke<unknown>("export_note_pack_manifest", { id });
export const exportNotePack = (id: string) => invoke<unknown>("export_note_pack", { id });
/** Where the desktop window saves downloads: the Downloads folder, or the home folder when there is none. */
export const downloadsFolder = () => invoke<{ path: string; isDownloads: boolean }>("downloads_folder");
export const listNoteChat = (id: string) => orDefault(invoke("list_note_chat", { id }), listOrUndefined<unknown>, () => []);
export const chatNote = (id: string, message: string) => invoke<unknown>("chat_note", { id, message });
export const applyNoteProposal = (id: string, proposal: unknown) =>
  invoke<NoteDetail>("apply_note_proposal", { id, proposal });
export const draftActionPrompt = (id: string, actionText: string) =>
  invoke<unknown>("draft_action_prompt", { id, actionText });

/** The board's tasks; null (not loaded) when the command fails. */
export const listActions = () =>
  orDefault(invoke("list_actions"), listOrUndefined<BoardTask>, () => null as BoardTask[] | null);
export const listTaskStages = (boardId: string) => invoke<unknown>("list_task_stages", { boardId });
export const saveTaskStages = (boardId: string, stages: unknown[]) => invoke<unknown>("save_task_stages", { boardId, stages });
export const addBoardTask = (text: string, projectId: string, status: string) =>
  invoke<BoardTask>("add_board_task", { text, projectId, status });
export const dismissAction = (noteId: string, text: string) => invoke<null>("dismiss_action", { noteId, text });
export const setActionStatus = (noteId: string, text: string, status: string) =>
  invoke<null>("set_action_status", { noteId, text, status });
export const claimAction = (noteId: string, text: string, owner: string) =>
  invoke<null>("claim_action", { noteId, text, owner });
export const setActionOwner = (noteId: string, text: string, owner: string) =>
  invoke<null>("set_action_owner", { noteId, text, owner });
export const setChecklistStep = (noteId: string, text: string, step: string, done: boolean) =>
  invoke<null>("set_checklist_step", { noteId, text, step, done });

// ---- projects and signals ----------------------------------------------------------------------

export const listProjects = () => orDefault(invoke("list_projects"), listOrUndefined<ProjectRow>, () => []);
export const addProject = (name: string, aliases: string[], scope = "mine") =>
  invoke<ProjectRow>("add_project", { name, aliases, scope });
export const updateProject = (id: string, name: string, aliases: string[], brainId: string | null) =>
  invoke<ProjectRow>("update_project", { id, name, aliases, brainId });
export const removeProject = (id: string) => invoke<null>("remove_project", { id });
export const listSignals = () =>
  orDefault(
    invoke("list_signals"),
    (v) => (Array.isArray(v) ? v.map(normalizeSignal) : undefined),
    () => [] as SignalRow[],
  );
/** The signals as `listSignals` reads them, except that a failure reaches the caller (views that say so in place). */
export const listSignalsOrFail = () =>
  invoke<unknown>("list_signals").then((v) => (Array.isArray(v) ? v.map(normalizeSignal) : ([] as SignalRow[])));
export const dismissSignal = (id: string) => invoke<null>("dismiss_signal", { id });

// ---- asking the notes --------------------------------------------------------------------------

/**
 * Asks the notes a question; answer pieces reach `onToken` as they arrive, and the call ends with the
 * whole answer and its citations, or fails with the error of the ask.
 */
export async function askNotesStreaming(
  question: string,
  history: Array<{ role: string; text: string }>,
  onToken: (piece: string) => void,
): Promise<AskAnswer> {
  let stopToken: Unlisten | null = null;
  let stopDone: Unlisten | null = null;
  try {
    stopToken = await listen<unknown>("ask-token", (e) => onToken(asText(e.payload)));
    let settleDone!: (v: AskAnswer) => void;
    let failDone!: (e: unknown) => void;
    const done = new Promise<AskAnswer>((resolve, reject) => {
      settleDone = resolve;
      failDone = reject;
    });
    stopDone = await listen<unknown>("ask-done", (e) => {
      stopDone?.();
      stopDone = null;
      const p = e.payload && typeof e.payload === "object" ? (e.payload as Record<string, unknown>) : {};
      if (p.error !== undefined && p.error !== null) {
        failDone(asText(p.error));
        return;
      }
      const citations = Array.isArray(p.citations) ? (p.citations as NoteRef[]) : [];
      settleDone({ answer: typeof p.answer === "string" ? p.answer : "", citations });
    });
    try {
      await invoke("ask_notes_streaming", { question, history });
    } catch (e) {
      stopDone?.();
      stopDone = null;
      throw e;
    }
    return await done;
  } finally {
    stopToken?.();
    (stopDone as Unlisten | null)?.();
  }
}

// ---- team sync, account token, diagnostics, sign-in --------------------------------------------

export const getSyncSettings = () =>
  orDefault(invoke("get_sync_settings"), (v) => v as SyncSettingsView | null, () => null as SyncSettingsView | null);
export const createSyncTeam = (baseUrl: string, name: string) => invoke<string>("create_sync_team", { baseUrl, name });
export const joinSyncTeam = (baseUrl: string, code: string, label: string) =>
  invoke<null>("join_sync_team", { baseUrl, code, label });
export const applyAccountTeam = (baseUrl: string, token: string, teamId: string, force = false) =>
  invoke<null>("apply_account_team", { baseUrl, token, teamId, force });
export const leaveSyncTeam = () => invoke<null>("leave_sync_team");
export const mintJoinCode = () => invoke<string>("mint_join_code");
export const getYouToken = () => orDefault(invoke("get_you_token"), (v) => (typeof v === "string" ? v : ""), () => "");
export const setYouToken = (token: string) => swallow(invoke("set_you_token", { token }));
export const diagnosticLogTail = () =>
  orDefault(invoke("diagnostic_log_tail"), (v) => (typeof v === "string" ? v : ""), () => "");
export const enableAutostart = () => invoke<null>("enable_autostart");
export const googleOauthStart = () => invoke<string>("google_oauth_start");
export const googleOauthWait = () => invoke<{ code: string; state: string; error: string }>("google_oauth_wait");
export const googleOauthCancel = () => swallow(invoke("google_oauth_cancel"));

export { errorText };
