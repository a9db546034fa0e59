// The microphones the page can offer, and storing the choice for dictation or live sessions.

import { isDesktopShell } from "../core/bridge";
import { getMicInputSettings, listAudioInputDevices, setMicInputSettings } from "../core/commands";
import type { MicInputSettings } from "../core/types";

export interface MicEntry {
  /** The page's media device id; empty for the system default. */
  deviceId: string;
  label: string;
}

export type MicUse = "dictation" | "live";

export async function listMicrophones(): Promise<MicEntry[]> {
  const out: MicEntry[] = [{ deviceId: "", label: "System default" }];
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  // Device labels are readable only once the page has had the microphone.
  try {
    const stream = await media?.getUserMedia({ audio: true });
    stream?.getTracks().forEach((t) => t.stop());
  } catch {
    // refused or absent: the labels may stay empty
  }
  try {
    const devices = (await media?.enumerateDevices()) ?? [];
    for (const d of devices) {
      if (d.kind !== "audioinput" || out.some((e) => e.deviceId === d.deviceId)) continue;
      out.push({ deviceId: d.deviceId, label: d.label.trim() || "Microphone" });
    }
  } catch {
    // nothing to enumerate
  }
  if (isDesktopShell()) {
    try {
      for (const d of await listAudioInputDevices()) {
        // The core names a microphone by its source name (id) and its description (label); the
        // page may know the same microphone by either, and lists it once.
        const id = typeof d.id === "string" ? d.id.trim() : "";
        const label = (typeof d.label === "string" ? d.label.trim() : "") || id;
        if (label === "" || out.some((e) => e.label === label || (id !== "" && e.label === id))) continue;
        // Not one the page enumerated: it is offered with the system default's id.
        out.push({ deviceId: "", label });
      }
    } catch {
      // the core's list is a bonus
    }
  }
  return out;
}

/** Stores the microphone chosen for one use (and, with `mirror`, for the other too); answers what the core stored. */
export async function saveMicChoice(which: MicUse, deviceId: string, label: string, mirror: boolean): Promise<MicInputSettings> {
  const current = await getMicInputSettings();
  const choice = { deviceId, label: label.trim() || "System default" };
  const next = { ...current };
  if (which === "dictation" || mirror) {
    next.dictationDeviceId = choice.deviceId;
    next.dictationLabel = choice.label;
  }
  if (which === "live" || mirror) {
    next.liveDeviceId = choice.deviceId;
    next.liveLabel = choice.label;
  }
  return setMicInputSettings(next);
}

/**
 * The place of the stored choice among the entries: the entry with its device id and label, else the
 * first with its device id, else the first entry (the system default).
 */
export function chosenEntry(entries: ReadonlyArray<MicEntry>, deviceId: string, label: string): number {
  const exact = entries.findIndex((e) => e.deviceId === deviceId && e.label === label.trim());
  if (exact >= 0) return exact;
  const byId = entries.findIndex((e) => e.deviceId === deviceId);
  return byId >= 0 ? byId : 0;
}
