// Types of the web-service stand-in, for the page's unit tests.
export interface RecordedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  /** Size of the request body in bytes (binary bodies are not decoded into `body`). */
  bytes: number;
  token: string;
}
export interface StandInPerson {
  id: string;
  phone: string;
  name: string;
  email: string;
  photo: string;
  googlePicture: string;
  dev: boolean;
  needsBrain: boolean;
  brain: Record<string, unknown>;
  teams: Array<Record<string, unknown>>;
  team: Record<string, unknown> | null;
  membership: { shop: boolean; reason: string };
  connections: any;
  notes: Map<string, any>;
  audio: Map<string, { bytes: number; type: string; puts: number }>;
  heartbeats: any[];
  library: { organize: boolean | null; ask_dismissed: boolean; declined_ids: string[]; proposals: any[]; roots: any[] };
}
export interface StandInAnswer {
  status: number;
  body?: unknown;
  text?: string;
}
export interface WebService {
  url: string;
  requests: RecordedRequest[];
  people: Map<string, StandInPerson>;
  state: { nextId: number; serverGoogle: unknown; facebook: unknown; publicUrl?: string; syncTeams?: Map<string, any>; accountTeams?: Map<string, any> };
  phoneCode: string;
  addPerson(fields?: Partial<StandInPerson>): StandInPerson;
  tokenFor(personId: string): string;
  issueGoogleCode(code: string, o: { challenge: string; redirectUri: string; person?: StandInPerson }): StandInPerson;
  answer(method: string, path: string, fn: (req: RecordedRequest) => StandInAnswer): void;
  reset(): void;
  close(): Promise<void>;
}
export function startWebService(): Promise<WebService>;
export function challengeOf(verifier: string): string;
