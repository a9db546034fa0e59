import { describe, expect, it } from "vitest";
import {
  accountPicksToJobs,
  defaultJobs,
  engineForJobs,
  hearEngineForJobs,
  jobsFromEngine,
  jobsFromValue,
  mergeAccountPicks,
  pickFromText,
  pickToText,
  validateApiJobs,
  type JobPick,
  type ThinkJobs,
} from "./jobs";

const cloud: JobPick = { source: "cloud", model: "" };
const local: JobPick = { source: "local", model: "" };
const api = (model: string): JobPick => ({ source: "api", model });
const jobs = (over: Partial<ThinkJobs>): ThinkJobs => ({ ...defaultJobs(), ...over });

describe("one pick as text", () => {
  it.each([
    ["", cloud],
    ["   ", cloud],
    [null, cloud],
    ["local", local],
    ["  local ", local],
    ["gpt-4o-mini", api("gpt-4o-mini")],
    [" qwen2.5:7b ", api("qwen2.5:7b")],
    ["Local", api("Local")],
  ])("%j reads as %j", (text, pick) => {
    expect(pickFromText(text)).toEqual(pick);
  });

  it.each([
    [local, "local"],
    [api("  gpt-4o "), "gpt-4o"],
    [cloud, ""],
    [{ source: "cloud", model: "left over" }, ""],
  ])("%j is written %j", (pick, text) => {
    expect(pickToText(pick)).toBe(text);
  });
});

describe("stored jobs", () => {
  it.each<[string, unknown, ThinkJobs]>([
    ["nothing", undefined, defaultJobs()],
    ["blank text", "  ", defaultJobs()],
    ["unreadable text", "{organize:", defaultJobs()],
    ["a list", [{ source: "local" }], defaultJobs()],
    ["a number as text", "7", defaultJobs()],
    ["JSON text", '{"chat":{"source":"local","model":""}}', jobs({ chat: local })],
    ["an unknown source is cloud", { organize: { source: "gpu", model: "x" } }, jobs({ organize: { source: "cloud", model: "x" } })],
    ["a model is trimmed", { chat: { source: "api", model: " m1 " } }, jobs({ chat: api("m1") })],
    ["a pick without a source reads its model", { dictation: { model: "local" }, chat: { model: "m2" } }, jobs({ dictation: local, chat: api("m2") })],
    ["a pick that is no object is cloud", { transcribe: "local" }, defaultJobs()],
    ["unknown keys are skipped", { organize: { source: "local" }, extra: 1 }, jobs({ organize: local })],
  ])("%s", (_, value, want) => {
    expect(jobsFromValue(value)).toEqual(want);
  });

  it("an old engine setting of local puts every job on this computer", () => {
    expect(jobsFromEngine("local")).toEqual({ organize: local, chat: local, dictation: local, transcribe: local });
    expect(jobsFromEngine("cloud")).toEqual(defaultJobs());
    expect(jobsFromEngine(undefined)).toEqual(defaultJobs());
  });
});

describe("the account's picks", () => {
  it.each<[string, ThinkJobs, Record<string, string>, ThinkJobs]>([
    [
      "an API pick without a model takes the account's model",
      jobs({ organize: api("") }),
      { organize: "gpt-4o" },
      jobs({ organize: api("gpt-4o") }),
    ],
    ["a cloud pick with an empty account text stays cloud", jobs({}), { organize: "", chat: "" }, defaultJobs()],
    [
      "a local pick stays local whatever the account says",
      jobs({ transcribe: local, organize: local }),
      { transcribe: "whisper-1", organize: "" },
      jobs({ transcribe: local, organize: local }),
    ],
    [
      "an API pick with a model stays",
      jobs({ chat: api("mine") }),
      { chat: "theirs" },
      jobs({ chat: api("mine") }),
    ],
    [
      "a cloud job follows the account's choice, this computer included",
      jobs({}),
      { dictation: "local", chat: "m3" },
      jobs({ dictation: local, chat: api("m3") }),
    ],
  ])("%s", (_, held, picks, want) => {
    expect(mergeAccountPicks(held, picks)).toEqual(want);
  });

  it("without the account's picks the jobs stay as they are", () => {
    const held = jobs({ organize: api("") });
    expect(mergeAccountPicks(held, null)).toBe(held);
  });

  it("the account cannot choose this computer: its local picks read as cloud", () => {
    expect(accountPicksToJobs({ organize: "local", chat: "m1", dictation: "", transcribe: undefined })).toEqual(
      jobs({ chat: api("m1") }),
    );
    expect(accountPicksToJobs(null)).toEqual(defaultJobs());
  });
});

describe("engines of the jobs", () => {
  it.each<[string, Partial<ThinkJobs>, string, string]>([
    ["all cloud", {}, "cloud", "windows"],
    ["only dictation local", { dictation: local }, "local", "windows"],
    ["only organize local", { organize: local }, "local", "windows"],
    ["only chat local", { chat: local }, "local", "windows"],
    ["only transcribe local", { transcribe: local }, "cloud", "whisper"],
    ["API jobs are not local", { organize: api("m"), transcribe: api("w") }, "cloud", "windows"],
  ])("%s", (_, over, engine, hear) => {
    expect(engineForJobs(jobs(over))).toBe(engine);
    expect(hearEngineForJobs(jobs(over))).toBe(hear);
  });
});

describe("saving API jobs", () => {
  const noKey = { baseUrl: "", apiKey: "", hasKey: false };
  it.each<[string, Partial<ThinkJobs>, { baseUrl: string; apiKey: string; hasKey: boolean }, string | null]>([
    ["no API job needs nothing", { organize: local }, noKey, null],
    ["chat without a model", { chat: api("") }, noKey, "Type a model for Chat."],
    ["the first job in order is named", { transcribe: api(" "), organize: api("") }, noKey, "Type a model for Organize."],
    ["dictation is Dictate", { dictation: api("") }, noKey, "Type a model for Dictate."],
    ["models but no URL", { chat: api("m") }, { baseUrl: "  ", apiKey: "k", hasKey: false }, "API needs the service URL."],
    ["URL but no key at all", { chat: api("m") }, { baseUrl: "https://x/v1", apiKey: " ", hasKey: false }, "API needs a key."],
    ["a stored key will do", { chat: api("m") }, { baseUrl: "https://x/v1", apiKey: "", hasKey: true }, null],
    ["a typed key will do", { chat: api("m") }, { baseUrl: "https://x/v1", apiKey: "sk-1", hasKey: false }, null],
  ])("%s", (_, over, fields, want) => {
    expect(validateApiJobs(jobs(over), fields)).toBe(want);
  });
});
