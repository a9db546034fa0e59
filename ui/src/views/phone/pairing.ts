// The phone companion's state as the modal shows it: the core's status, what a new pairing makes of
// it, the status line, the waiting-clips line, the link as shown, and the QR code.

import QRCode from "qrcode";

export interface PocketStatus {
  code: string | null;
  phone_url: string | null;
  phone_connected: boolean;
  recording: boolean;
  pending: number;
  last_error: string | null;
  paired: boolean;
}

export interface PocketPairing {
  code: string;
  phone_url: string;
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The core's status (the answer of pocket_status or the "pocket-status" payload); null when it is not one. */
export function readStatus(v: unknown): PocketStatus | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  return {
    code: textOrNull(o.code),
    phone_url: textOrNull(o.phone_url),
    phone_connected: o.phone_connected === true,
    recording: o.recording === true,
    pending: typeof o.pending === "number" && Number.isFinite(o.pending) ? o.pending : 0,
    last_error: textOrNull(o.last_error),
    paired: o.paired === true,
  };
}

/** The answer of pocket_pair; null when it is not one. */
export function readPairing(v: unknown): PocketPairing | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.code !== "string" || typeof o.phone_url !== "string") return null;
  return { code: o.code, phone_url: o.phone_url };
}

/** The status after a new pairing: the new code and link; the phone's state carried over until the next status. */
export function afterPairing(previous: PocketStatus | null, pairing: PocketPairing): PocketStatus {
  return {
    code: pairing.code,
    phone_url: pairing.phone_url,
    phone_connected: previous?.phone_connected ?? false,
    recording: previous?.recording ?? false,
    pending: previous?.pending ?? 0,
    last_error: null,
    paired: true,
  };
}

/**
 * The status line. `stalled`: no pairing runs and an error is shown; without a code the line is then
 * null, for no code is being made (the error above the steps says why).
 */
export function statusLine(s: PocketStatus | null, stalled = false): string | null {
  if (s?.recording) return "Your phone is recording. Notes will show up here.";
  if (s?.phone_connected) return "Phone connected. Tap Record on the phone.";
  if (s?.code) return "Open the page on your phone and type this code.";
  if (stalled) return null;
  return "Generating a code…";
}

/** What the modal shows for the phone to open: the link, and the square of the link. */
export interface Shown {
  link: boolean;
  square: boolean;
}

/** The first of the steps: it names only the link and the square that are shown. */
export function firstStep(shown: Shown, stalled: boolean): string {
  if (shown.square) return "Open that link on your phone (or scan the square).";
  if (shown.link) return "Open that link on your phone.";
  if (stalled) return "Once this computer is online, press New code.";
  return "Wait for the link and the code to show here.";
}

/** "1 clip waiting to file", "3 clips waiting to file"; null when nothing waits. */
export function pendingLine(pending: number): string | null {
  if (!(pending > 0)) return null;
  return `${pending} ${pending === 1 ? "clip" : "clips"} waiting to file`;
}

/** The link as shown: without its leading "https://". */
export function linkText(url: string): string {
  return url.startsWith("https://") ? url.slice("https://".length) : url;
}

export const QR_CELL = 5;
export const QR_MARGIN_CELLS = 4;

export interface QrDrawing {
  /** The side of the square, in SVG units, quiet margin included. */
  size: number;
  /** One path of every dark cell. */
  path: string;
}

/** The QR code of `text` encoded as bytes: automatic version, error correction M, 5-unit cells, 4-cell margin. */
export function qrDrawing(text: string): QrDrawing {
  const qr = QRCode.create([{ data: new TextEncoder().encode(text), mode: "byte" }], { errorCorrectionLevel: "M" });
  const n = qr.modules.size;
  const parts: string[] = [];
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (!qr.modules.get(row, col)) continue;
      const x = (col + QR_MARGIN_CELLS) * QR_CELL;
      const y = (row + QR_MARGIN_CELLS) * QR_CELL;
      parts.push(`M${x} ${y}h${QR_CELL}v${QR_CELL}h-${QR_CELL}z`);
    }
  }
  return { size: (n + 2 * QR_MARGIN_CELLS) * QR_CELL, path: parts.join("") };
}
