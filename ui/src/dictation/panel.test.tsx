import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { flush, installFakeCore, type FakeCore } from "../test/fakeCore";
import { clearToast, readToasts } from "../core/toasts";
import { dictationDefaults } from "../core/commands";
import type { DictationSettings } from "../core/types";
import { DictationSettingsPanel, DICTATION_SETTINGS_EVENT } from "./DictationSettingsPanel";
import { ListeningDictionaryPanel } from "./ListeningDictionaryPanel";
import { chosenEntry, listMicrophones } from "./microphones";
import { DictationHistoryList, emptyText, filterEntries } from "../views/dictation/DictationPage";

let core: FakeCore;
let stored: DictationSettings;
let announced: DictationSettings[];
const onAnnounce = (e: Event) => announced.push((e as CustomEvent).detail);

beforeAll(() => {
  core = installFakeCore();
});
beforeEach(() => {
  cleanup();
  core.calls.length = 0;
  core.answers.clear();
  core.fallback = () => ({ ok: null });
  for (const t of readToasts()) clearToast(t.subsystem);
  stored = dictationDefaults();
  announced = [];
  window.addEventListener(DICTATION_SETTINGS_EVENT, onAnnounce);
  core.answers.set("get_dictation_settings", () => stored);
  // The core's own checks of a save, as far as these tests need them.
  core.answers.set("set_dictation_settings", (args) => {
    const s = args as unknown as DictationSettings;
    if (s.shortcut.trim() === "") throw "Press a shortcut.";
    stored = { ...s, thinkRules: s.thinkRules.map((r) => ({ ...r })) };
    return stored;
  });
  core.answers.set("get_listening_dictionary", () => ({ corrections: [], names: [], hearing: [] }));
  core.answers.set("get_mic_input_settings", () => ({ dictationDeviceId: "", dictationLabel: "", liveDeviceId: "", liveLabel: "" }));
  core.answers.set("list_audio_input_devices", () => []);
});
afterEach(() => window.removeEventListener(DICTATION_SETTINGS_EVENT, onAnnounce));

const saves = () => core.callsOf("set_dictation_settings") as unknown as DictationSettings[];
const settle = async () => {
  for (let i = 0; i < 5; i++) await act(flush);
};

async function openPanel() {
  render(<DictationSettingsPanel />);
  await settle();
  return screen.getByRole("button", { name: "Dictate anywhere" });
}

describe("dictation settings panel", () => {
  it("stores hudMark off when Show signs is unchecked and thread when checked again", async () => {
    stored = { ...dictationDefaults(), hudMark: "pulse" };
    await openPanel();
    const signs = screen.getByRole("checkbox", { name: "Show signs" }) as HTMLInputElement;
    expect(signs.checked).toBe(true);
    fireEvent.click(signs);
    await settle();
    fireEvent.click(signs);
    await settle();
    expect(saves().map((s) => s.hudMark)).toEqual(["off", "thread"]);
    expect(announced.map((s) => s.hudMark)).toEqual(["off", "thread"]);
    expect(signs.checked).toBe(true);
  });

  it("hides the Add button at the 40th rule", async () => {
    const rules = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, text: `Rule ${i}`, enabled: true }));
    stored = { ...dictationDefaults(), thinkRules: rules(39) };
    await openPanel();
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    const field = screen.getByRole("textbox", { name: "New rule" });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "   Say it short   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(saves()).toHaveLength(1);
    expect(saves()[0].thinkRules).toHaveLength(40);
    expect(saves()[0].thinkRules[39]).toMatchObject({ text: "Say it short", enabled: true });
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
  });

  it("saves an edited rule on leaving it, and nothing when it did not change", async () => {
    await openPanel();
    const first = screen.getByRole("textbox", { name: "Rule 1" });
    fireEvent.focus(first);
    fireEvent.blur(first);
    await settle();
    expect(saves()).toHaveLength(0);
    fireEvent.change(first, { target: { value: "Drop filler words and ums " } });
    fireEvent.blur(first);
    await settle();
    expect(saves()).toHaveLength(1);
    expect(saves()[0].thinkRules[0].text).toBe("Drop filler words and ums");
    fireEvent.click(screen.getByRole("button", { name: "Remove Correct indecisiveness" }));
    await settle();
    expect(saves()[1].thinkRules.map((r) => r.id)).toEqual(["drop-filler-words", "structure-lists"]);
  });

  it("puts the old settings back and shows a voice toast when the core refuses a save", async () => {
    core.answers.set("set_dictation_settings", () => {
      throw "Press a shortcut.";
    });
    const toggle = await openPanel();
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(toggle);
    await settle();
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(readToasts().map((t) => [t.subsystem, t.text, t.tone])).toEqual([["voice", "Press a shortcut.", "error"]]);
    expect(announced).toEqual([]);
  });

  it("records a shortcut: Ctrl alone keeps recording, Ctrl+Shift+K is saved, Escape changes nothing", async () => {
    await openPanel();
    expect(screen.getByText("Hold Ctrl + Super + Space")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Shortcut" });
    fireEvent.click(button);
    expect(button.textContent).toBe("Press keys");
    fireEvent.keyDown(window, { key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(button.textContent).toBe("Press keys");
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(button.textContent).toBe("Ctrl + Super + Space");
    expect(saves()).toHaveLength(0);
    fireEvent.click(button);
    fireEvent.keyDown(window, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await settle();
    expect(saves().map((s) => s.shortcut)).toEqual(["Ctrl+Shift+K"]);
    expect(button.textContent).toBe("Ctrl + Shift + K");
  });
});

describe("listening dictionary panel", () => {
  it("removes a correction by sending (heard, heard) and says Already saved. when nothing changed", async () => {
    core.answers.set("get_listening_dictionary", () => ({
      corrections: [{ from: "cooper netties", to: "Kubernetes" }],
      names: ["Kubernetes", "kubernetes"],
      hearing: [],
    }));
    core.answers.set("learn_dictation_correction", () => false);
    render(<ListeningDictionaryPanel />);
    await settle();
    expect(screen.getByRole("button", { name: /Names/ }).textContent).toBe("Names1");
    fireEvent.click(screen.getByRole("button", { name: /Corrections/ }));
    fireEvent.click(screen.getByRole("button", { name: "Remove cooper netties" }));
    await settle();
    expect(core.callsOf("learn_dictation_correction")).toEqual([{ from: "cooper netties", to: "cooper netties" }]);
    expect(screen.getByText("Already saved.")).toBeTruthy();
  });

  it("adds a name, reloads on true, and shows the core's refusal", async () => {
    let names: string[] = [];
    core.answers.set("get_listening_dictionary", () => ({ corrections: [], names, hearing: [] }));
    core.answers.set("learn_dictionary_name", (args) => {
      const name = String(args.name);
      if (name.includes("http")) throw "Names cannot be web addresses.";
      names = [...names, name];
      return true;
    });
    render(<ListeningDictionaryPanel />);
    await settle();
    for (const typed of ["  Oksana ", "http://x"]) {
      fireEvent.click(screen.getByRole("button", { name: "Add name" }));
      await settle();
      const field = screen.getByRole("textbox", { name: "Name" });
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    }
    expect(core.callsOf("learn_dictionary_name")).toEqual([{ name: "Oksana" }, { name: "http://x" }]);
    expect(screen.getByRole("button", { name: "Remove Oksana" })).toBeTruthy();
    expect(screen.getByText("Names cannot be web addresses.")).toBeTruthy();
  });
});

describe("microphones", () => {
  it("offers a microphone only the core lists with the system default's id, by its label", async () => {
    core.answers.set("list_audio_input_devices", () => [
      { id: "alsa_input.usb", label: " USB Mic " },
      { id: "testmic", label: "" },
    ]);
    expect(await listMicrophones()).toEqual([
      { deviceId: "", label: "System default" },
      { deviceId: "", label: "USB Mic" },
      { deviceId: "", label: "testmic" },
    ]);
  });

  it("lists a microphone the page enumerates once, whether the page knows it by description or by name", async () => {
    const devices = [
      { kind: "audioinput", deviceId: "d1", label: "Test Microphone" },
      { kind: "audioinput", deviceId: "d2", label: "deskmic" },
      { kind: "audiooutput", deviceId: "o1", label: "Speakers" },
    ];
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: async () => ({ getTracks: () => [] }), enumerateDevices: async () => devices },
    });
    try {
      core.answers.set("list_audio_input_devices", () => [
        { id: "testmic", label: "Test Microphone" },
        { id: "deskmic", label: "Desk Microphone" },
        { id: "usbmic", label: "USB Mic" },
      ]);
      expect(await listMicrophones()).toEqual([
        { deviceId: "", label: "System default" },
        { deviceId: "d1", label: "Test Microphone" },
        { deviceId: "d2", label: "deskmic" },
        { deviceId: "", label: "USB Mic" },
      ]);
    } finally {
      Reflect.deleteProperty(navigator, "mediaDevices");
    }
  });

  it.each([
    ["the exact entry", "", "USB Mic", 2],
    ["the first with its id when the label changed", "d1", "Old name", 1],
    ["the system default when nothing is stored", "", "", 0],
    ["the system default for a device gone", "gone", "Gone", 0],
  ])("shows the stored choice again: %s", (_name, deviceId, label, at) => {
    const entries = [
      { deviceId: "", label: "System default" },
      { deviceId: "d1", label: "Test Microphone" },
      { deviceId: "", label: "USB Mic" },
    ];
    expect(chosenEntry(entries, deviceId, label)).toBe(at);
  });
});

describe("dictation history", () => {
  const entry = (id: string, typed: string, app: string, createdAt = "2026-12-14T10:00:00+00:00") => ({
    id,
    typed,
    heard: typed.toLowerCase(),
    app,
    createdAt,
  });

  it("finds entries by typed, heard or app text whatever the case", () => {
    const list = [entry("1", "Ship it today.", "slack"), entry("2", "Dear Ann,", "thunderbird")];
    expect(filterEntries(list, "SLACK").map((e) => e.id)).toEqual(["1"]);
    expect(filterEntries(list, "dear ann").map((e) => e.id)).toEqual(["2"]);
    expect(filterEntries(list, "")).toHaveLength(2);
  });

  it.each([
    ["", "off", "History is off."],
    ["", "7d", "Nothing typed yet."],
    ["zzz", "off", "Nothing matches."],
  ])("empty text for search %j and keep %s", (search, keep, want) => expect(emptyText(search, keep)).toBe(want));

  it("shows History is off. when history is off and empty, and copies a row's typed text", async () => {
    stored = { ...dictationDefaults(), historyKeep: "off" };
    core.answers.set("list_dictation_history", () => []);
    render(<DictationHistoryList search />);
    await settle();
    expect(screen.getByText("History is off.")).toBeTruthy();
    cleanup();

    core.answers.set("list_dictation_history", () => [entry("1", "Ship it today.", "slack"), entry("2", "No app here.", "", "")]);
    let copied = "";
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void (copied = t) }, configurable: true });
    render(<DictationHistoryList search />);
    await settle();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "SLACK" } });
    const rows = screen.getAllByRole("button");
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toMatch(/^Ship it today\.slack · /);
    fireEvent.click(rows[0]);
    await settle();
    expect(copied).toBe("Ship it today.");
    expect(readToasts().map((t) => [t.subsystem, t.text, t.tone])).toEqual([["voice", "Copied.", "success"]]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "nothing like it" } });
    expect(screen.getByText("Nothing matches.")).toBeTruthy();
  });
});
