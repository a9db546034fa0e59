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
      const pageDevices = [...out];
      for (const d of await listAudioInputDevices()) {
        const label = (typeof d.name === "string" ? d.name.trim() : "") || String(d.id ?? "");
        if (out.some((e) => e.label === label)) continue;
        out.push({ deviceId: pageDevices.find((e) => e.label.trim() === label)?.deviceId ?? "", label });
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
