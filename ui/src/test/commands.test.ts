import { beforeEach, describe, expect, it } from "vitest";
import { installFakeCore, type FakeCore } from "./fakeCore";
import * as c from "../core/commands";
import { invoke } from "../core/bridge";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
});

describe("commands with every call failing", () => {
  it("answer their defaults", async () => {
    core.fallback = () => ({ err: "boom" });
    const d = await c.getDictationSettings();
    expect(d).toEqual({
      enabled: true,
      screenContext: true,
      shortcut: "Ctrl+Super+Space",
      triggerMode: "hold",
      hudMark: "thread",
      hudPlace: "caret",
      historyKeep: "7d",
      thinkRules: [
        { id: "drop-filler-words", text: "Drop filler words", enabled: true },
        { id: "correct-indecisiveness", text: "Correct indecisiveness", enabled: true },
        { id: "structure-lists", text: "Structure lists as lists", enabled: true },
      ],
    });
    expect(await c.listBrains()).toEqual([
      { id: "notes", name: "My Notes", kind: "notes", source: "", status: "ready", node_count: 0 },
    ]);
    expect(await c.listActions()).toBeNull();
    expect(await c.listProjects()).toEqual([]);
    expect(await c.listSignals()).toEqual([]);
    expect(await c.getEngineSettings()).toBeNull();
    expect(await c.getKelpwiseSettings()).toBeNull();
    expect(await c.getBrainGraph("notes")).toBeNull();
    expect(await c.getSyncSettings()).toBeNull();
    expect(await c.lookbackMicHeldSecs()).toBe(0);
    expect(await c.lookbackMicStatus()).toEqual({ running: false, held_secs: 0, error: "" });
    expect(await c.drainComputerLoopback()).toEqual([]);
    expect(await c.computerLoopbackRunning()).toBe(false);
    expect(await c.listAudioInputDevices()).toEqual([]);
    expect(await c.getMicInputSettings()).toEqual({ dictationDeviceId: "", dictationLabel: "", liveDeviceId: "", liveLabel: "" });
    expect(await c.getTranscribeSettings()).toEqual({ engine: "", windowsBackup: false, whisperReady: false });
    expect(await c.getSessionDropFillers()).toBe(true);
    expect(await c.getVoiceActivation()).toBe(true);
    expect(await c.getYouToken()).toBe("");
    expect(await c.diagnosticLogTail()).toBe("");
    expect(await c.listDictationHistory()).toEqual([]);
    expect(await c.listNoteAudio("n")).toEqual([]);
    expect(await c.listSessionAudio("s")).toEqual([]);
    expect(await c.getNoteLinks()).toEqual([]);
    expect(await c.listNoteChat("n")).toEqual([]);
    await expect(c.setDictationHud(true)).resolves.toBeUndefined();
    await expect(c.setYouToken("t")).resolves.toBeUndefined();
    await expect(c.googleOauthCancel()).resolves.toBeUndefined();
  });

  it("let the error text through where the wrapper has no default", async () => {
    core.answers.set("get_session", () => {
      throw "Session not found.";
    });
    await expect(c.getSession("x")).rejects.toBe("Session not found.");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});

describe("listBrains", () => {
  it("gives the notes brain alone for an empty or odd answer, a fresh copy each time", async () => {
    for (const answer of [[], null, { id: "x" }, "text"]) {
      core.answers.set("list_brains", () => answer);
      const brains = await c.listBrains();
      expect(brains).toEqual([{ id: "notes", name: "My Notes", kind: "notes", source: "", status: "ready", node_count: 0 }]);
      brains[0].name = "changed";
    }
    expect(c.notesBrainFallback().name).toBe("My Notes");
    const real = [{ id: "repo::a", name: "A", kind: "repo", source: "/a", status: "ready", node_count: 3 }];
    core.answers.set("list_brains", () => real);
    expect(await c.listBrains()).toEqual(real);
  });
});

describe("getDictationSettings normalization", () => {
  const base = {
    enabled: false,
    screenContext: false,
    shortcut: "Alt+D",
    triggerMode: "toggle",
    hudMark: "pulse",
    hudPlace: "field",
    historyKeep: "30d",
    thinkRules: [{ id: "a", text: "Keep it short", enabled: false }],
  };
  const cases: Array<[string, Record<string, unknown>, (d: Awaited<ReturnType<typeof c.getDictationSettings>>) => void]> = [
    ["keeps valid values, enables every rule", {}, (d) => {
      expect(d).toMatchObject({ shortcut: "Alt+D", hudMark: "pulse", hudPlace: "field", historyKeep: "30d", enabled: false });
      expect(d.thinkRules).toEqual([{ id: "a", text: "Keep it short", enabled: true }]);
    }],
    ["unknown historyKeep becomes 7d", { historyKeep: "14d" }, (d) => expect(d.historyKeep).toBe("7d")],
    ["unknown hudMark becomes thread", { hudMark: "sparkle" }, (d) => expect(d.hudMark).toBe("thread")],
    ["unknown hudPlace becomes caret", { hudPlace: "corner" }, (d) => expect(d.hudPlace).toBe("caret")],
    ["thinkRules null gives the built-in rules", { thinkRules: null }, (d) =>
      expect(d.thinkRules.map((r) => r.id)).toEqual(["drop-filler-words", "correct-indecisiveness", "structure-lists"])],
    ["45 rules keep the first 40", { thinkRules: Array.from({ length: 45 }, (_, i) => ({ id: `r${i}`, text: `rule ${i}` })) }, (d) => {
      expect(d.thinkRules).toHaveLength(40);
      expect(d.thinkRules[39].id).toBe("r39");
    }],
    ["a repeated id keeps the first and renews the second", { thinkRules: [{ id: "x", text: "one" }, { id: "x", text: "two" }] }, (d) => {
      expect(d.thinkRules[0].id).toBe("x");
      expect(d.thinkRules[1].id).not.toBe("x");
      expect(d.thinkRules[1].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }],
    ["a long rule keeps its first 240 characters (not UTF-16 units)", { thinkRules: [{ id: "l", text: "😀".repeat(300) }] }, (d) =>
      expect(Array.from(d.thinkRules[0].text)).toHaveLength(240)],
    ["blank rules and non-objects are dropped", { thinkRules: [{ id: "s", text: "   " }, 5, null, ["x"], { text: " ok " }] }, (d) => {
      expect(d.thinkRules).toHaveLength(1);
      expect(d.thinkRules[0].text).toBe("ok");
    }],
  ];
  for (const [name, change, check] of cases) {
    it(name, async () => {
      core.answers.set("get_dictation_settings", () => ({ ...base, ...change }));
      check(await c.getDictationSettings());
    });
  }
});

describe("arguments sent", () => {
  it("shapes the argument objects as the core reads them", async () => {
    core.fallback = () => ({ ok: null });
    await c.appendHearLog("   ");
    expect(core.callsOf("append_hear_log")).toEqual([]);
    await c.appendHearLog("  hello there \n");
    expect(core.callsOf("append_hear_log")).toEqual([{ text: "hello there" }]);
    await c.ensureLocalModels("");
    await c.ensureLocalModels("small");
    expect(core.callsOf("ensure_local_models")).toEqual([{ tierId: null }, { tierId: "small" }]);
    await c.startComputerLoopback();
    expect(core.callsOf("start_computer_loopback")).toEqual([{ pid: null }]);
    await c.ingestChunk({ sessionId: "s1", seq: 2, wavBytes: new Uint8Array([1, 2, 255]), durationSecs: 10 });
    await c.ingestChunk({ sessionId: "s1", seq: 3, wavBytes: [1], durationSecs: 10, systemWavBytes: [9] });
    expect(core.callsOf("ingest_chunk")).toEqual([
      { sessionId: "s1", seq: 2, wavBytes: [1, 2, 255], durationSecs: 10 },
      { sessionId: "s1", seq: 3, wavBytes: [1], durationSecs: 10, systemWavBytes: [9] },
    ]);
    await c.addProject("P", []);
    await c.applyAccountTeam("https://t", "tok", "team");
    await c.polishDictationText("hi");
    await c.typeDictationText("hi", false);
    expect(core.callsOf("add_project")).toEqual([{ name: "P", aliases: [], scope: "mine" }]);
    expect(core.callsOf("apply_account_team")).toEqual([{ baseUrl: "https://t", token: "tok", teamId: "team", force: false }]);
    expect(core.callsOf("polish_dictation_text")).toEqual([{ text: "hi", nPredict: null }]);
    expect(core.callsOf("type_dictation_text")).toEqual([{ text: "hi", continuing: false, heard: null }]);
  });
});

describe("listActions and listSignals", () => {
  it("tells not loaded from no tasks", async () => {
    core.answers.set("list_actions", () => []);
    expect(await c.listActions()).toEqual([]);
    core.answers.set("list_actions", () => ({}));
    expect(await c.listActions()).toBeNull();
  });

  it("normalizes signal rows from either key style", async () => {
    core.answers.set("list_signals", () => [
      null,
      { id: 7, kind: "duplicates", title: "T", note_ids: ["a", 2], survivor_id: "a", action_text: "", session_id: null },
      { id: "s", noteIds: ["x"], survivorId: null, actionText: "do it", sessionId: "sess" },
    ]);
    expect(await c.listSignals()).toEqual([
      { id: "", kind: "", title: "", detail: "", noteIds: [] },
      { id: "7", kind: "duplicates", title: "T", detail: "", noteIds: ["a", "2"], survivorId: "a" },
      { id: "s", kind: "", title: "", detail: "", noteIds: ["x"], actionText: "do it", sessionId: "sess" },
    ]);
  });
});

describe("askNotesStreaming", () => {
  it("passes pieces on and ends with the answer", async () => {
    core.answers.set("ask_notes_streaming", () => {
      setTimeout(() => {
        core.emit("ask-token", "Hel");
        core.emit("ask-token", "lo");
        core.emit("ask-done", { answer: "Hello", citations: [{ id: "n1", title: "One" }] });
      });
      return null;
    });
    const pieces: string[] = [];
    const answer = await c.askNotesStreaming("q?", [], (p) => pieces.push(p));
    expect(pieces).toEqual(["Hel", "lo"]);
    expect(answer).toEqual({ answer: "Hello", citations: [{ id: "n1", title: "One" }] });
    // Both subscriptions are gone: a late piece reaches nobody.
    core.emit("ask-token", "late");
    expect(pieces).toEqual(["Hel", "lo"]);
  });

  it("fails with the ask's error after the pieces delivered, and reads a null answer as empty", async () => {
    core.answers.set("ask_notes_streaming", () => {
      setTimeout(() => {
        core.emit("ask-token", "part");
        core.emit("ask-done", { error: "Search failed." });
      });
      return null;
    });
    const pieces: string[] = [];
    await expect(c.askNotesStreaming("q", [], (p) => pieces.push(p))).rejects.toBe("Search failed.");
    expect(pieces).toEqual(["part"]);

    core.answers.set("ask_notes_streaming", () => {
      setTimeout(() => core.emit("ask-done", { answer: null }));
      return null;
    });
    expect(await c.askNotesStreaming("q", [], () => {})).toEqual({ answer: "", citations: [] });
  });

  it("fails with the invoke's error", async () => {
    core.answers.set("ask_notes_streaming", () => {
      throw "Ask something first.";
    });
    await expect(c.askNotesStreaming("", [], () => {})).rejects.toBe("Ask something first.");
  });
});

describe("small shared functions", () => {
  it("teamLabel", () => {
    expect(c.teamLabel(null)).toBe("");
    expect(c.teamLabel({ team_id: "" })).toBe("");
    expect(c.teamLabel({ team_id: "abcdefghijkl", team_name: "  " })).toBe("abcdefgh");
    expect(c.teamLabel({ team_id: "harbor-lumen", team_name: "" })).toBe("Harbor Lumen Team");
    expect(c.teamLabel({ team_id: "t", team_name: " Crew " })).toBe("Crew");
  });

  it("projectScope", () => {
    expect(c.projectScope({ scope: "team" })).toBe("team");
    expect(c.projectScope({ scope: "other" })).toBe("mine");
    expect(c.projectScope(null)).toBe("mine");
  });

  it("builtInThinkRules without fillers", () => {
    expect(c.builtInThinkRules(true).map((r) => r.id)).toEqual(["correct-indecisiveness", "structure-lists"]);
  });

  it("fetchCalendar remembers the people and project names of the events", async () => {
    core.answers.set("fetch_calendar", () => ({
      ok: true,
      reason: "",
      message: "",
      events: [{ title: "Standup", people: ["Ana", "Bo"], projectName: "Roof" }],
    }));
    core.answers.set("remember_context_names", () => 2);
    const r = await c.fetchCalendar();
    expect(r.events).toHaveLength(1);
    await new Promise((res) => setTimeout(res, 0));
    expect(core.callsOf("remember_context_names")).toEqual([{ names: ["Ana", "Bo", "Roof", ""] }]);
  });
});

describe("the desktop bridge", () => {
  it("reads an answer handed over as JSON text, and refuses an unreadable one", async () => {
    const replies: unknown[] = ['{"ok": [1, 2]}', '{"err": "Command nope not found"}', "not json", 42];
    window.webkit = { messageHandlers: { vorda: { postMessage: () => Promise.resolve(replies.shift() as never) } } };
    expect(await invoke("list_notes")).toEqual([1, 2]);
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    await expect(invoke("list_notes")).rejects.toBe("The core sent an answer the page cannot read.");
    await expect(invoke("list_notes")).rejects.toBe("The core sent an answer the page cannot read.");
  });
});
