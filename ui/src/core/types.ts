// Records that the core sends the page, with the fields the page reads.

export interface MindMapNode {
  label: string;
  children?: MindMapNode[];
}

export interface CalendarEvent {
  title?: string;
  people?: string[];
  projectName?: string | null;
  sourceName?: string | null;
  [key: string]: unknown;
}

export interface NoteListItem {
  id: string;
  title: string;
  created_at: string;
  status: string;
  status_message: string;
  summary_preview: string;
  duration_secs: number;
  category: string;
  session_id: string | null;
  pinned: boolean;
  trashed: boolean;
  tags: string[];
  mind_map_confidence: number | null;
  project_id: string | null;
  lens: string | null;
}

export interface ActionItem {
  text: string;
  done: boolean;
  status?: string;
}

export interface NoteDetail {
  id: string;
  title: string;
  status: string;
  status_message: string;
  transcript: string;
  summary: string;
  action_items: ActionItem[];
  mind_map: MindMapNode[];
  tags: string[];
  category: string;
  project_id: string | null;
  lens: string | null;
  mind_map_confidence: number | null;
  pinned: boolean;
  trashed: boolean;
}

export interface SessionDetail {
  id: string;
  started_at: string;
  status: "live" | "paused" | "ended" | string;
  title: string;
  summary: string;
  live_transcript: string;
  whisper_transcript: string;
  windows_transcript: string;
  whisper_you: string;
  whisper_them: string;
  transcribe_engine: string;
  mind_map: MindMapNode[];
  chunks_pending: number;
  chunks_done: number;
  duration_secs: number;
  scratch_pad: string;
  calendar: CalendarEvent | null;
  organize_error: string;
  organize_fails: number;
  organize_gave_up: boolean;
}

export interface SessionListItem {
  id: string;
  started_at: string;
  status: string;
  title: string;
  summary_preview: string;
  duration_secs: number;
  note_count: number;
  chunks_pending: number;
  chunks_done: number;
  calendar_title: string;
  note_title: string;
  transcript_preview: string;
  organize_error: string;
  organize_fails: number;
  organize_gave_up: boolean;
}

export interface BoardTask {
  kind: string;
  noteId: string;
  noteTitle: string;
  projectId: string | null;
  text: string;
  done: boolean;
  status: string;
  taskPack?: string;
  owner: string;
}

export interface ProjectRow {
  id: string;
  name: string;
  aliases: string[];
  color: string;
  brainId?: string | null;
  noteCount: number;
  scope?: string;
}

export interface BrainRow {
  id: string;
  name: string;
  kind: string;
  source: string;
  status: string;
  node_count: number;
}

export interface BrainGraph {
  nodes: unknown[];
  links: unknown[];
}

export interface OrganizerMode {
  id: string;
  label: string;
  description: string;
  enabled: boolean;
}

/** Which engine does one AI job: "cloud", "local" or "api" (model = the API's model id). */
export interface JobPick {
  source: string;
  model: string;
}

export interface ThinkJobs {
  organize: JobPick;
  chat: JobPick;
  dictation: JobPick;
  transcribe: JobPick;
}

export interface EngineSettings {
  engine: string;
  baseUrl: string;
  model: string;
  hasKey: boolean;
  keyHint: string;
  jobs: ThinkJobs;
}

export interface KelpwiseSettings {
  hasKey: boolean;
  keyHint: string;
}

export interface SignalRow {
  id: string;
  kind: string;
  title: string;
  detail: string;
  noteIds: string[];
  survivorId?: string;
  actionText?: string;
  sessionId?: string;
}

export interface ThinkRule {
  id: string;
  text: string;
  enabled: boolean;
}

export interface DictationSettings {
  enabled: boolean;
  screenContext: boolean;
  shortcut: string;
  triggerMode: string;
  hudMark: string;
  hudPlace: string;
  historyKeep: string;
  thinkRules: ThinkRule[];
}

export interface MicInputSettings {
  dictationDeviceId: string;
  dictationLabel: string;
  liveDeviceId: string;
  liveLabel: string;
}

export interface TranscribeSettings {
  engine: string;
  windowsBackup: boolean;
  whisperReady: boolean;
}

export interface LookbackMicStatus {
  running: boolean;
  held_secs: number;
  error: string;
}

export interface SyncSettingsView {
  base_url: string;
  has_token: boolean;
  team_id: string;
  team_name: string;
  token_hint: string;
}

export interface NoteRef {
  id: string;
  title: string;
}

export interface AskAnswer {
  answer: string;
  citations: NoteRef[];
}

export interface CalendarFetchResult {
  ok: boolean;
  reason: string;
  message: string;
  events: CalendarEvent[];
}

/** One recorded clip as the page sends it: 16 kHz mono 16-bit WAV bytes. */
export interface PageClip {
  wavBytes: number[] | Uint8Array;
  durationSecs: number;
  seq: number;
  systemWavBytes?: number[] | Uint8Array | null;
}
