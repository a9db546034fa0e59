import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { flush, installFakeCore, type FakeCore } from "../test/fakeCore";
import { readStore, resetStore } from "../core/store";
import type { EngineSettings } from "../core/types";
import { registerThinkAccount, type AccountBrainSave } from "./account";
import { localStatusOf, setupProgressOf, testWithin, ThinkPanel } from "./ThinkPanel";
import { defaultJobs, jobsFromEngine } from "./jobs";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  core.calls.length = 0;
  core.answers.clear();
  core.fallback = () => ({ ok: null });
  resetStore();
});
afterEach(() => {
  cleanup();
  registerThinkAccount(null);
  vi.useRealTimers();
});

const settings = (over: Partial<EngineSettings> = {}): EngineSettings => ({
  engine: "cloud",
  baseUrl: "",
  model: "",
  hasKey: false,
  keyHint: "",
  jobs: defaultJobs(),
  ...over,
});

const STATUS = {
  safe: false,
  modelsReady: false,
  offered: true,
  message: "",
  pickId: "small",
  pickLabel: "Qwen 2.5 3B",
  choices: [
    { id: "small", label: "Qwen 2.5 3B", fits: true },
    { id: "large", label: "Qwen 2.5 14B", fits: false },
  ],
};

function inGroup(name: string, choice: string) {
  const group = screen.getByRole("group", { name });
  return [...group.querySelectorAll("button")].find((b) => b.textContent === choice)!;
}

describe("the engine test", () => {
  it("an engine that answers after 20 s reads as no answer at 16 s", async () => {
    vi.useFakeTimers();
    const slow = () => new Promise<{ ok: boolean; message: string }>((r) => setTimeout(() => r({ ok: true, message: "late" }), 20_000));
    let got: { ok: boolean; message: string } | null = null;
    void testWithin(slow).then((r) => (got = r));
    await vi.advanceTimersByTimeAsync(15_999);
    expect(got).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(got).toEqual({ ok: false, message: "No answer in time." });
  });

  it("an answer in time wins", async () => {
    expect(await testWithin(async () => ({ ok: true, message: "Works." }))).toEqual({ ok: true, message: "Works." });
  });
});

describe("install progress and status", () => {
  it.each([
    [{ stage: "done", percent: 12, message: "Ready" }, { percent: 100, message: "Ready" }],
    [{ stage: "model", percent: 42.5, message: "Model" }, { percent: 42.5, message: "Model" }],
    [{ stage: "model", percent: 140 }, { percent: 100, message: "" }],
    [{ stage: "model", percent: "x" }, { percent: 0, message: "" }],
    [null, { percent: 0, message: "" }],
  ])("%j shows %j", (payload, want) => {
    expect(setupProgressOf(payload)).toEqual(want);
  });

  it("reads the status the core reports, dropping choices without an id", () => {
    expect(localStatusOf({ ...STATUS, choices: [...STATUS.choices, { label: "no id" }, 3] })).toEqual(STATUS);
    expect(localStatusOf("nope")).toBeNull();
  });
});

describe("the Think panel", () => {
  it("saves only Hear on this computer as the cloud engine, and tells the store", async () => {
    core.answers.set("get_local_ai_status", () => STATUS);
    core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: false }));
    core.answers.set("set_engine_settings", (a) => ({ ...settings(), engine: a.engine, jobs: a.jobs }));
    render(<ThinkPanel settings={settings()} />);
    await act(flush);
    expect(screen.getByText("Hear uses Whisper.")).toBeTruthy();
    fireEvent.click(inGroup("Hear", "This computer"));
    expect(screen.getByText("Hear uses Whisper. Pick a model that fits, then Install.")).toBeTruthy();
    expect(inGroup("Local model", "Qwen 2.5 14B").disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    const sent = core.callsOf("set_engine_settings");
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ engine: "cloud", baseUrl: "", apiKey: "", model: "" });
    expect((sent[0].jobs as { transcribe: unknown }).transcribe).toEqual({ source: "local", model: "" });
    expect(readStore().engine?.engine).toBe("cloud");
  });

  it("where the core hears with Whisper, shows Hear on this computer whatever the stored pick, and says why Test waits", async () => {
    core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }));
    render(<ThinkPanel settings={settings()} />);
    await act(flush);
    expect(screen.getByText("Hear uses Whisper.")).toBeTruthy();
    expect(inGroup("Hear", "This computer").getAttribute("aria-pressed")).toBe("true");
    expect(inGroup("Hear", "Cloud").getAttribute("aria-pressed")).toBe("false");
    expect(inGroup("Hear", "Cloud").disabled).toBe(true);
    expect(inGroup("Hear", "API").disabled).toBe(true);
    expect(screen.getByText("Hear always runs on this computer, with Whisper.")).toBeTruthy();
    expect(inGroup("Organize", "Cloud").getAttribute("aria-pressed")).toBe("true");
    const test = screen.getByRole("button", { name: "Test" }) as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    expect(screen.getByText("Sign in to test the cloud engine.").id).toBe(test.getAttribute("aria-describedby"));
  });

  it("refuses API jobs without a model, then without an address, keeping the typed key", async () => {
    render(<ThinkPanel settings={settings()} />);
    await act(flush);
    fireEvent.click(inGroup("Chat", "API"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Type a model for Chat.");
    fireEvent.change(screen.getByLabelText("Chat model"), { target: { value: "gpt-4o" } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "sk-1" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("API needs the service URL.");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("sk-1");
    expect(core.callsOf("set_engine_settings")).toHaveLength(0);
  });

  it("a refused save says why and keeps the key", async () => {
    core.answers.set("set_engine_settings", () => {
      throw "This computer needs a discrete GPU.";
    });
    render(<ThinkPanel settings={settings({ baseUrl: "https://x/v1" })} />);
    await act(flush);
    fireEvent.click(inGroup("Organize", "API"));
    fireEvent.change(screen.getByLabelText("Organize model"), { target: { value: "m1" } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "sk-2" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save: This computer needs a discrete GPU.");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("sk-2");
    expect(core.callsOf("set_engine_settings")[0]).toMatchObject({ engine: "cloud", baseUrl: "https://x/v1", apiKey: "sk-2", model: "m1" });
  });

  it("shows why this computer cannot run a local job", async () => {
    core.answers.set("get_local_ai_status", () => ({ ...STATUS, offered: false, message: "This computer needs a discrete GPU." }));
    render(<ThinkPanel settings={settings()} />);
    await act(flush);
    fireEvent.click(inGroup("Chat", "This computer"));
    expect(screen.getByRole("alert").textContent).toBe("This computer needs a discrete GPU.");
    expect(screen.queryByRole("button", { name: "Install" })).toBeNull();
  });

  it("with an account: its brain fills the jobs and the address, Test runs, and Save stores the picks there too", async () => {
    const saved: AccountBrainSave[] = [];
    registerThinkAccount({
      hasAccount: async () => true,
      fetchMe: async () => ({ brain: { base_url: "https://brain/v1", has_key: true, organize: "m9", chat: "", dictation: "local", transcribe: "" } }),
      saveBrain: async (b) => {
        saved.push(b);
        return b;
      },
    });
    core.answers.set("test_cloud_engine", () => ({ ok: true, message: "The engine answered." }));
    core.answers.set("set_engine_settings", (a) => ({ ...settings(), engine: a.engine, jobs: a.jobs }));
    render(<ThinkPanel settings={settings({ jobs: { ...defaultJobs(), organize: { source: "api", model: "" } } })} />);
    await act(flush);
    await act(flush);
    expect(inGroup("Organize", "API").getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText("Organize model") as HTMLInputElement).value).toBe("m9");
    expect((screen.getByLabelText("Service URL") as HTMLInputElement).value).toBe("https://brain/v1");
    expect(screen.getByLabelText("API key").getAttribute("placeholder")).toBe("Key saved");
    fireEvent.click(screen.getByRole("button", { name: "Test" }));
    await act(flush);
    expect(screen.getByRole("status").textContent).toBe("The engine answered.");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    await act(flush);
    expect(saved).toEqual([
      { preset: "advanced", base_url: "https://brain/v1", api_key: "", organize: "m9", chat: "", dictation: "local", transcribe: "" },
    ]);
    expect(core.callsOf("set_engine_settings")[0]).toMatchObject({ engine: "local", model: "m9" });
  });

  // The install is ready only when it is whole: one of an earlier version may lack the one-shot
  // program (the core still calls it safe, and its next install fetches it), and the upgrade of
  // an earlier version's flat folder may have removed the chat server's program.
  it.each([
    { what: "a whole install", safe: true, modelsReady: true, message: "", ready: true },
    { what: "an install without llama-completion", safe: true, modelsReady: false, message: "", ready: false },
    {
      what: "an install whose server program the upgrade removed",
      safe: false,
      modelsReady: false,
      message: "The local brain's program is missing, so chat and search on this PC are off. Install puts it back.",
      ready: false,
    },
  ])("$what on this PC shows ready: $ready", async ({ safe, modelsReady, message, ready }) => {
    core.answers.set("get_local_ai_status", () => ({ ...STATUS, safe, modelsReady, message }));
    core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }));
    render(<ThinkPanel settings={settings({ engine: "local", jobs: jobsFromEngine("local") })} />);
    await act(flush);
    expect(screen.queryByText("Organize · Qwen 2.5 3B") !== null).toBe(ready);
    expect(screen.queryByRole("button", { name: "Install" }) !== null).toBe(!ready);
    if (message) expect(screen.getByText(message)).toBeTruthy();
    expect(screen.queryByText(/program is missing/) !== null).toBe(message !== "");
  });

  it("an install that leaves the engine incomplete does not say the PC is ready", async () => {
    core.answers.set("get_local_ai_status", () => STATUS);
    core.answers.set("get_transcribe_settings", () => ({ engine: "whisper", windowsBackup: false, whisperReady: true }));
    core.answers.set("ensure_local_models", () => ({ ok: true }));
    render(<ThinkPanel settings={settings({ engine: "local", jobs: jobsFromEngine("local") })} />);
    await act(flush);
    core.answers.set("get_local_ai_status", () => ({ ...STATUS, safe: true, modelsReady: false }));
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await act(flush);
    await act(flush);
    expect(screen.queryByText("This computer is ready.")).toBeNull();
    expect(core.callsOf("set_engine_settings")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Install" })).toBeTruthy();
  });
});
