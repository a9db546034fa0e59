// The page's one link to the product's web service: the account token, every request to the
// service, its error sentences, the signed-in person's record ("me record") and one wrapper per
// endpoint. The native core is not in the path; it only keeps a copy of the token for its own
// hosted-model calls (`set_you_token`).

import { getYouToken, setYouToken, upsertDriveBrain } from "../core/commands";
import { webServiceBase } from "../core/config";
import type { CalendarEvent } from "../core/types";

// ---- where the service is ------------------------------------------------------------------------

/** Scheme and host of the web service, no trailing slash. */
export let ACCOUNT_HOST = webServiceBase();

/** Points the client at another service (the tests' stand-in). */
export function setAccountHost(host: string): void {
  ACCOUNT_HOST = host.replace(/\/+$/, "");
}

// ---- records ---------------------------------------------------------------------------------------

export interface Person {
  id: string;
  phone: string;
  name: string;
  email: string;
  photo: string;
}

export interface BrainSettings {
  preset: string;
  base_url: string;
  has_key: boolean;
  organize: string;
  chat: string;
  dictation: string;
  transcribe: string;
}

export interface TeamEntry {
  id: string;
  name: string;
  role: string;
  auto: boolean;
}

export interface MeRecord {
  person: Person;
  needs_name?: boolean;
  needs_email?: boolean;
  needs_brain?: boolean;
  brain?: Partial<BrainSettings> | null;
  teams?: TeamEntry[] | null;
  team?: { id?: string; name?: string; role?: string; token?: string } | null;
  membership?: { shop?: boolean; reason?: string } | null;
  dev?: boolean;
  token?: string;
}

export type AccountKind = "shop" | "team" | "individual";

// ---- the token ---------------------------------------------------------------------------------------

export const TOKEN_KEY = "vorda.you.token";
const OLDER_TOKEN_KEYS = ["brimcote.you.token", "fenlow.you.token"];
const ALL_TOKEN_KEYS = [TOKEN_KEY, ...OLDER_TOKEN_KEYS];

let memoryToken = "";
// The one restore of this page load; every caller waits for it, not only the first.
let restoring: Promise<void> | null = null;
// Counts the page's own sign-ins and sign-outs, so a restore does not undo one made while it waited.
let tokenWrites = 0;

function readKey(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function storedToken(): string {
  for (const key of ALL_TOKEN_KEYS) {
    const t = readKey(key);
    if (t !== "") return t;
  }
  return "";
}

/** The current token: the one in memory, else the first stored one. */
export function currentToken(): string {
  return memoryToken !== "" ? memoryToken : storedToken();
}

export function isSignedIn(): boolean {
  return currentToken() !== "";
}
export const hasAccount = isSignedIn;

/** Keeps the token in memory, local storage and the core (an empty token clears all three). */
export async function storeToken(token: string): Promise<void> {
  memoryToken = token;
  tokenWrites++;
  try {
    if (token !== "") window.localStorage.setItem(TOKEN_KEY, token);
    else window.localStorage.removeItem(TOKEN_KEY);
    for (const key of OLDER_TOKEN_KEYS) window.localStorage.removeItem(key);
  } catch {
    // storage refused: memory and the core still hold it
  }
  await setYouToken(token);
}

/**
 * Once per page load: the stored token, else the core's copy. A caller that comes while the core is
 * still answering waits for the same answer (it would otherwise see the page as signed out).
 */
export function restoreToken(): Promise<void> {
  restoring ??= restoreOnce();
  return restoring;
}

async function restoreOnce(): Promise<void> {
  const stored = storedToken();
  if (stored !== "") {
    memoryToken = stored;
    void setYouToken(stored);
    return;
  }
  const writesBefore = tokenWrites;
  const fromCore = await getYouToken();
  // A sign-in or sign-out made while the core answered is newer than its copy.
  if (tokenWrites !== writesBefore) return;
  memoryToken = fromCore;
  if (fromCore !== "") {
    try {
      window.localStorage.setItem(TOKEN_KEY, fromCore);
    } catch {
      // ignored
    }
  }
}

/** For tests: forget the token in memory and the once-only restore. */
export function resetAccountClient(): void {
  memoryToken = "";
  restoring = null;
}

// ---- requests ----------------------------------------------------------------------------------------

export const NETWORK_ERROR = "Can't reach vorda right now. Check the internet and try again.";

function nonBlank(v: unknown): string {
  if (typeof v !== "string") return "";
  const t = v.trim();
  return t === "[object Object]" ? "" : t;
}

/** The error sentence of a failed answer's body (text or record), else the fallback. */
export function answerErrorText(answer: unknown, fallback: string): string {
  if (typeof answer === "string") return nonBlank(answer) || fallback;
  if (answer && typeof answer === "object") {
    const rec = answer as Record<string, unknown>;
    const direct = nonBlank(rec.error);
    if (direct) return direct;
    if (rec.error && typeof rec.error === "object") {
      const inner = nonBlank((rec.error as Record<string, unknown>).message);
      if (inner) return inner;
    }
    const message = nonBlank(rec.message);
    if (message) return message;
  }
  return fallback;
}

export function failureText(text: unknown, status: number): string {
  return nonBlank(text) || `Request failed (${status})`;
}

/** One request to the service, with the shell mark, a JSON content type for bodies and the token. */
export async function accountReq(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers ?? {});
  headers.set("x-vorda-shell", "windows");
  if (init.body !== undefined && init.body !== null && !headers.has("content-type")) headers.set("content-type", "application/json");
  const token = currentToken();
  if (token !== "") headers.set("authorization", `Bearer ${token}`);
  return fetch(`${ACCOUNT_HOST}${path}`, { ...init, headers });
}

/** A failed answer of the service, with its status (0 when the service could not be reached). */
export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** The JSON of an answer; a failed answer throws its short sentence. */
export async function answerJson<T = Record<string, unknown>>(res: Response): Promise<T> {
  const text = await res.text().catch(() => "");
  let body: unknown = {};
  let parsed = false;
  if (text.trim() !== "") {
    try {
      body = JSON.parse(text);
      parsed = true;
    } catch {
      body = {};
    }
  }
  if (!res.ok) {
    const fallback = `Request failed (${res.status})`;
    throw new ServiceError(parsed ? answerErrorText(body, fallback) : fallback, res.status);
  }
  return (body ?? {}) as T;
}

/** A request whose answer is JSON; failures become short sentences. */
export async function accountJson<T = Record<string, unknown>>(path: string, init: RequestInit = {}): Promise<T> {
  let res: Response;
  try {
    res = await accountReq(path, init);
  } catch {
    throw new ServiceError(NETWORK_ERROR, 0);
  }
  return answerJson<T>(res);
}

const json = (method: string, body?: unknown): RequestInit =>
  body === undefined ? { method } : { method, body: JSON.stringify(body) };

// ---- the me record -----------------------------------------------------------------------------------

export const ME_CHANGED = "vorda-me-changed";

export function bumpMe(): void {
  try {
    window.dispatchEvent(new Event(ME_CHANGED));
  } catch {
    // nobody listens
  }
}

export function onMeChange(listener: () => void): () => void {
  window.addEventListener(ME_CHANGED, listener);
  return () => window.removeEventListener(ME_CHANGED, listener);
}

/** The signed-in person's record; null when signed out (a 401 signs out silently). */
export async function fetchMe(): Promise<MeRecord | null> {
  await restoreToken();
  if (!isSignedIn()) return null;
  let res: Response;
  try {
    res = await accountReq("/api/account/me");
  } catch {
    throw new Error(NETWORK_ERROR);
  }
  if (res.status === 401) {
    await storeToken("");
    return null;
  }
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(failureText((body as Record<string, unknown>)?.error, res.status));
  return body as MeRecord;
}

async function signedInAnswer(answer: MeRecord): Promise<MeRecord> {
  if (typeof answer.token === "string" && answer.token !== "") await storeToken(answer.token);
  bumpMe();
  return answer;
}

async function personAnswer(p: Promise<{ person: Person }>): Promise<Person> {
  const a = await p;
  bumpMe();
  return a.person;
}

// ---- sign-in -------------------------------------------------------------------------------------------

export const startCode = (phone: string) =>
  accountJson<{ phone: string }>("/api/account/start", json("POST", { phone: toE164(phone) ?? phone }));

export async function verifyCode(phone: string, code: string): Promise<MeRecord> {
  return signedInAnswer(await accountJson<MeRecord>("/api/account/verify", json("POST", { phone, code, shell: "windows" })));
}

export const startGoogleLogin = () =>
  accountJson<{ url?: string; pending?: string }>("/api/account/google/login", json("POST", { shell: "windows" }));
export const startFacebookLogin = () =>
  accountJson<{ url?: string; pending?: string }>("/api/account/facebook/login", json("POST", { shell: "windows" }));

export async function finishGoogleLogin(pending: string): Promise<MeRecord> {
  return signedInAnswer(
    await accountJson<MeRecord>("/api/account/google/login/finish", json("POST", { pending, shell: "windows" })),
  );
}

/** Exchanges a desktop Google code (with its PKCE verifier) for a sign-in. */
export async function finishGoogleDesktop(code: string, redirectUri: string, verifier: string): Promise<MeRecord> {
  return signedInAnswer(
    await accountJson<MeRecord>(
      "/api/account/google/login/native",
      json("POST", { code, redirect_uri: redirectUri, code_verifier: verifier, shell: "windows" }),
    ),
  );
}

// ---- profile ---------------------------------------------------------------------------------------------

export const saveName = (name: string) => personAnswer(accountJson("/api/account/name", json("POST", { name })));
export const saveEmail = (email: string) => personAnswer(accountJson("/api/account/email", json("PUT", { email })));
export const savePhoto = (photo: string) => personAnswer(accountJson("/api/account/photo", json("PUT", { photo })));
export const clearPhoto = () => personAnswer(accountJson("/api/account/photo", json("DELETE")));
export const useGooglePhoto = () => personAnswer(accountJson("/api/account/photo/google", json("POST")));

export interface BrainSave {
  preset: string;
  base_url: string;
  api_key: string;
  organize: string;
  chat: string;
  dictation: string;
  transcribe: string;
}

export async function saveBrain(brain: BrainSave): Promise<BrainSettings> {
  const a = await accountJson<{ brain: BrainSettings }>("/api/account/brain", json("PUT", brain));
  bumpMe();
  return a.brain;
}

/** Signs out: the token is cleared and the change announced whether or not the request succeeds. */
export async function signOut(): Promise<void> {
  try {
    await accountJson("/api/account/signout", json("POST"));
  } finally {
    await storeToken("");
    bumpMe();
  }
}

// ---- connected services ------------------------------------------------------------------------------------

/** The wrapper's request, or its signed-out answer without a request. */
function whenSignedIn<T>(signedOut: () => T, run: () => Promise<T>): Promise<T> {
  return isSignedIn() ? run() : Promise.resolve(signedOut());
}

export interface CalendarWindow {
  ok: boolean;
  reason: string;
  message: string;
  events: CalendarEvent[];
  team: boolean;
  calendars: unknown[];
}

export const fetchCalendarWindow = () =>
  whenSignedIn<CalendarWindow>(
    () => ({
      ok: false,
      reason: "no_account",
      message: "Sign in under Me if you want work bookings on this list. You can always skip this.",
      events: [],
      team: false,
      calendars: [],
    }),
    () => accountJson<CalendarWindow>("/api/account/calendar"),
  );

export const listConnectedCalendars = () =>
  whenSignedIn<Record<string, unknown>>(
    () => ({ team: false, workBookings: false, calendars: [] }),
    () => accountJson("/api/account/calendars"),
  );

export const addConnectedCalendar = (feed: { url: string; name?: string }) => {
  const body: Record<string, string> = { url: feed.url };
  if (feed.name && feed.name.trim() !== "") body.name = feed.name;
  return accountJson("/api/account/calendars", json("POST", body));
};

export const removeConnectedCalendar = (id: string) =>
  accountJson(`/api/account/calendars/${encodeURIComponent(id)}`, json("DELETE"));

export const jobberStatus = () =>
  whenSignedIn<Record<string, unknown>>(() => ({ connected: false }), () => accountJson("/api/account/jobber"));
export const startJobber = () => accountJson<{ url: string }>("/api/account/jobber/start", json("POST"));
export const disconnectJobber = () => accountJson("/api/account/jobber", json("DELETE"));

export interface GoogleStatus {
  connected: boolean;
  configured?: boolean;
  email?: string;
  picture?: string;
  driveNeedsPick?: boolean;
  drive?: { nodes?: unknown[]; links?: unknown[] } | null;
}

export const googleStatus = () =>
  whenSignedIn<GoogleStatus>(() => ({ connected: false }), () => accountJson<GoogleStatus>("/api/account/google"));
export const startGoogle = () => accountJson<{ connected: boolean; url: string }>("/api/account/google/start", json("POST"));
export const disconnectGoogle = () => accountJson("/api/account/google", json("DELETE"));
export const googleDriveCatalog = () =>
  accountJson<{ items: Array<{ id: string; name: string; kind: string; parent: string }>; picked: string[] }>(
    "/api/account/google/drive",
  );
export const saveGoogleDrivePick = (ids: string[]) => accountJson<GoogleStatus>("/api/account/google/drive", json("PUT", { ids }));
export const saveToDrive = (name: string, contentB64: string, parentId: string) =>
  accountJson<{ name: string }>("/api/account/google/drive/upload", json("POST", { name, content_b64: contentB64, parent_id: parentId }));

/** Puts the connected Drive into the Drive brain; false when there is nothing to put. */
export async function syncGoogleDriveBrain(status?: GoogleStatus | null): Promise<boolean> {
  const s = status ?? (await googleStatus());
  if (!s.connected || s.driveNeedsPick === true) return false;
  await upsertDriveBrain("Google Drive", s.drive?.nodes ?? [], s.drive?.links ?? []);
  return true;
}

export const mcpStatus = () => accountJson<{ url: string; keys: Array<{ prefix: string }> }>("/api/account/mcp");
export const mintMcpKey = () => accountJson<{ url: string; key: string }>("/api/account/mcp", json("POST"));
export const rotateMcpKey = () => accountJson<{ url: string; key: string }>("/api/account/mcp/rotate", json("POST"));

export const githubStatus = () =>
  whenSignedIn<Record<string, unknown>>(() => ({ connected: false }), () => accountJson("/api/account/github"));
export const startGithub = () => accountJson<{ connected: boolean; url: string }>("/api/account/github/start", json("POST"));
export const disconnectGithub = () => accountJson("/api/account/github", json("DELETE"));
export const githubRepoCatalog = () =>
  accountJson<{ repos: Array<{ full_name: string }>; picked: string[] }>("/api/account/github/repos");
export const saveGithubPick = (repos: string[]) => accountJson("/api/account/github/repos", json("PUT", { repos }));
export const githubIndex = () =>
  whenSignedIn<Record<string, unknown>>(
    () => ({ connected: false, repos: [], trees: [] }),
    () => accountJson("/api/account/github/index"),
  );

export const fetchLibrarySnapshot = () =>
  whenSignedIn<Record<string, unknown> | null>(() => null, () => accountJson("/api/account/library"));
export const saveLibraryOrganize = (choice: unknown) => accountJson("/api/account/library/organize", json("POST", choice));
export const applyLibraryProposal = (id: string) =>
  accountJson<{ applied: boolean }>("/api/account/library/apply", json("POST", { proposal_id: id }));

export const listAccountFiles = (q = "") =>
  whenSignedIn<Record<string, unknown>>(
    () => ({ machines: [], files: [] }),
    () => accountJson(`/api/account/files?q=${encodeURIComponent(q)}`),
  );
export const pushFileCatalog = (catalog: { machine_id: string; machine_name: string; files: unknown[] }) =>
  accountJson("/api/account/files/heartbeat", json("POST", catalog));

export const createAccountTeam = (name: string) =>
  accountJson<{ team: { id: string; token: string; join_code: string } }>("/api/account/teams", json("POST", { name }));
export const joinAccountTeam = (code: string) =>
  accountJson<{ team: { id: string; token: string; name: string } }>("/api/account/teams/join", json("POST", { code }));
export const mintAccountJoinCode = (teamId?: string) =>
  accountJson<{ join_code: string }>("/api/account/teams/code", json("POST", teamId ? { team_id: teamId } : {}));
export const leaveAccountTeam = (teamId: string) => accountJson("/api/account/teams/leave", json("POST", { team_id: teamId }));

export async function sendDevFeedback(body: unknown): Promise<unknown> {
  await restoreToken();
  return accountJson("/api/account/dev/feedback", json("POST", body));
}

// ---- the person ---------------------------------------------------------------------------------------------

export function titleCaseName(text: string): string {
  if (text.includes("@") || text.includes("+")) return text;
  return text
    .split(/[\s._-]+/u)
    .filter((p) => p !== "")
    .map((p) => {
      const chars = Array.from(p);
      return chars[0].toUpperCase() + chars.slice(1).join("").toLowerCase();
    })
    .join(" ");
}

export function personDisplayName(person: Partial<Person> | null | undefined): string {
  const name = (person?.name ?? "").trim();
  if (name !== "") return titleCaseName(name);
  const email = person?.email ?? "";
  const at = email.indexOf("@");
  const local = (at >= 0 ? email.slice(0, at) : email).trim();
  if (local !== "") return titleCaseName(local);
  return "Me";
}

export function displayName(me: MeRecord | null | undefined): string {
  return personDisplayName(me?.person);
}

export function initialsFromName(text: string): string {
  const words = text.trim().split(/\s+/u).filter((w) => w !== "");
  if (words.length === 0) return "?";
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join("").toUpperCase();
  return (Array.from(words[0])[0] + Array.from(words[words.length - 1])[0]).toUpperCase();
}

export function initialsFor(me: MeRecord | null | undefined): string {
  const name = displayName(me);
  return name === "" || name === "Me" ? "M" : initialsFromName(name);
}

export function ownerTag(person: Partial<Person> | null | undefined): string {
  const id = person?.id ?? "";
  if (id === "") return "";
  const name = (person?.name ?? "").trim();
  return name !== "" ? `${id}|${name}` : id;
}

export function parseOwner(tag: string): { id: string; name: string } {
  const t = tag.trim();
  const bar = t.indexOf("|");
  if (bar <= 0) return { id: t, name: "" };
  return { id: t.slice(0, bar), name: t.slice(bar + 1) };
}

export function ownerIsMe(tag: string, me: MeRecord | null | undefined): boolean {
  const id = parseOwner(tag).id;
  return id !== "" && id === (me?.person?.id ?? "");
}

export function roleLabel(role: string | null | undefined): string {
  const r = (role ?? "").trim();
  const lower = r.toLowerCase();
  if (lower === "admin" || lower === "owner") return "Admin";
  if (lower === "member" || r === "") return "Member";
  return r;
}

const AUTO_TEAMS = new Set(["harbor-lumen", "tarn"]);

export function sessionTeams(me: MeRecord | null | undefined): TeamEntry[] {
  if (me?.teams && me.teams.length > 0) return me.teams;
  const team = me?.team;
  if (team?.id) return [{ id: team.id, name: team.name ?? "", role: team.role ?? "", auto: AUTO_TEAMS.has(team.id) }];
  return [];
}

export function accountKind(me: MeRecord | null | undefined): AccountKind {
  if (!me) return "individual";
  if (me.membership?.shop === true) return "shop";
  const reason = me.membership?.reason;
  if (reason === "team" || reason === "tarn") return "team";
  if (sessionTeams(me).some((t) => t.id !== "harbor-lumen" && !t.auto)) return "team";
  return "individual";
}

export function accountKindLabel(kind: string): string {
  if (kind === "shop") return "KelpWise";
  if (kind === "team") return "Team";
  return "Individual";
}

// ---- phone numbers (United States) -----------------------------------------------------------------------

function nationalDigits(text: string): string {
  let digits = text.replace(/\D/g, "");
  if (digits.length === 11 && digits.startsWith("1")) digits = digits.slice(1);
  return digits;
}

export function toE164(text: string): string | null {
  if (text.trim().toLowerCase().startsWith("google:")) return null;
  const digits = nationalDigits(text);
  if (digits.length !== 10 || !/^[2-9]\d{2}[2-9]\d{6}$/.test(digits)) return null;
  return `+1${digits}`;
}

export function formatPhone(text: string): string {
  const d = nationalDigits(text).slice(0, 10);
  if (d.length === 0) return "";
  if (d.length <= 3) return d;
  if (d.length <= 6) return `(${d.slice(0, 3)}) ${d.slice(3)}`;
  return `(${d.slice(0, 3)}) ${d.slice(3, 6)}-${d.slice(6)}`;
}

export function displayPhone(text: string): string {
  return toE164(text) !== null ? formatPhone(text) : "";
}

// ---- pictures --------------------------------------------------------------------------------------------------

/** A chosen picture as a 256 x 256 JPEG data URL of its centred square. */
export async function preparePhoto(file: File): Promise<string> {
  if (!file.type.startsWith("image/")) throw new Error("Pick a picture file.");
  const url = URL.createObjectURL(file);
  try {
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const i = new Image();
      i.onload = () => resolve(i);
      i.onerror = () => reject(new Error("That file isn't a picture we can use."));
      i.src = url;
    });
    const canvas = document.createElement("canvas");
    canvas.width = 256;
    canvas.height = 256;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Can't read that picture.");
    const w = img.naturalWidth || img.width;
    const h = img.naturalHeight || img.height;
    const side = Math.min(w, h) || 1;
    ctx.drawImage(img, (w - side) / 2, (h - side) / 2, side, side, 0, 0, 256, 256);
    return canvas.toDataURL("image/jpeg", 0.86);
  } finally {
    URL.revokeObjectURL(url);
  }
}
