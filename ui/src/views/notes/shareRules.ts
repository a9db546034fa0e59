// What the share modal hands on: mail bodies and addresses, the meeting pack's zip, and downloads.

import { exportNotePackManifest, listNoteAudio, readAudioFile } from "../../core/commands";
import { makeZip, type ZipEntry } from "../../core/zip";

export const MAIL_WHOLE_CHARS = 1600;
export const MAIL_OPENING_CHARS = 700;
export const CLIPBOARD_NOTICE = "The full note is on your clipboard — paste it below.";
export const PACK_MAIL_LINE = "The zip is in your Downloads folder — attach it to this email.";
export const DEFAULT_PACK_FOLDER = "vorda-meeting";

/** The e-mail body of a note: the whole Markdown when short, else a notice and its opening. */
export function noteMailBody(markdown: string): string {
  const chars = Array.from(markdown);
  if (chars.length <= MAIL_WHOLE_CHARS) return markdown;
  return `${CLIPBOARD_NOTICE}\n\n---\n\n${chars.slice(0, MAIL_OPENING_CHARS).join("")}…`;
}

export function noteMailto(subject: string, markdown: string): string {
  return `mailto:inbox?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(noteMailBody(markdown))}`;
}

/** Where the desktop window saves downloads (`downloads_folder`); null: not known (a browser's own downloads). */
export type SaveFolder = { path: string; isDownloads: boolean } | null;

/** The folder a saved file is in, by name, when it is not the Downloads folder; else null. */
function otherFolder(folder: SaveFolder): string | null {
  return folder && !folder.isDownloads && folder.path.trim() !== "" ? folder.path : null;
}

/** The pack mail's last line: the Downloads folder, or the folder the zip really went to. */
export function packMailLine(folder: SaveFolder = null): string {
  const other = otherFolder(folder);
  return other ? `The zip is in ${other} — attach it to this email.` : PACK_MAIL_LINE;
}

export function packMailto(subject: string, emailBody: string, folder: SaveFolder = null): string {
  return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(`${emailBody}\n${packMailLine(folder)}\n`)}`;
}

/** The message after "Email" of a meeting pack, naming where to attach the zip from. */
export function packEmailedText(folder: SaveFolder): string {
  return `Opened email. Attach the zip from ${otherFolder(folder) ?? "Downloads"}.`;
}

/** The message after "Email" of a meeting pack when no email program could be opened: where the zip is. */
export function packMailFailedText(folder: SaveFolder): string {
  return `Couldn't open an email program. The zip is in ${otherFolder(folder) ?? "your Downloads folder"} — attach it to an email.`;
}

/** The message after "Email note" when no email program could be opened. */
export function noteMailFailedText(copied: boolean): string {
  return copied
    ? "Couldn't open an email program. The note is on your clipboard — paste it into an email."
    : "Couldn't open an email program. Try Save .md file instead.";
}

/** The message after the meeting pack's "Download" in the window: the folder saved, and whether it opened. */
export function packSavedText(pack: { folder_name: string; path: string; files: string[] }, opened: boolean): string {
  const saved = `Saved ${pack.folder_name} (${pack.files.length} files)`;
  return opened ? `${saved}.` : `${saved} at ${pack.path} — no program could open the folder.`;
}

/** "recording/part-001.wav" for the first clip. */
export function recordingPartName(position: number): string {
  return `recording/part-${String(position).padStart(3, "0")}.wav`;
}

export interface NoteExport {
  kind: string;
  title: string;
  filename: string;
  subject: string;
  markdown: string;
}

export interface NotePack {
  title: string;
  folder_name: string;
  path: string;
  files: string[];
  subject: string;
  email_body: string;
  audio_count: number;
}

export interface NotePackManifest {
  title: string;
  folder_name: string;
  zip_name: string;
  subject: string;
  email_body: string;
  files: Array<{ path: string; text: string }>;
  audio_paths: string[];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const record = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export function readExport(v: unknown): NoteExport {
  const o = record(v);
  return { kind: text(o.kind), title: text(o.title), filename: text(o.filename), subject: text(o.subject), markdown: text(o.markdown) };
}

export function readPack(v: unknown): NotePack {
  const o = record(v);
  return {
    title: text(o.title),
    folder_name: text(o.folder_name),
    path: text(o.path),
    files: Array.isArray(o.files) ? o.files.filter((f): f is string => typeof f === "string") : [],
    subject: text(o.subject),
    email_body: text(o.email_body),
    audio_count: typeof o.audio_count === "number" ? o.audio_count : 0,
  };
}

export function readManifest(v: unknown): NotePackManifest {
  const o = record(v);
  const files = Array.isArray(o.files)
    ? o.files.map(record).filter((f) => typeof f.path === "string").map((f) => ({ path: text(f.path), text: text(f.text) }))
    : [];
  return {
    title: text(o.title),
    folder_name: text(o.folder_name),
    zip_name: text(o.zip_name),
    subject: text(o.subject),
    email_body: text(o.email_body),
    files,
    audio_paths: Array.isArray(o.audio_paths) ? o.audio_paths.filter((p): p is string => typeof p === "string") : [],
  };
}

export interface PackZip {
  zipName: string;
  bytes: Uint8Array;
  manifest: NotePackManifest;
}

/**
 * The meeting pack as a zip: the manifest's text files and the recording, every entry under the
 * pack's folder. A clip that cannot be read or is empty is left out; its number is not reused.
 */
export async function buildPackZip(noteId: string): Promise<PackZip> {
  const manifest = readManifest(await exportNotePackManifest(noteId));
  const folder = manifest.folder_name.trim() || DEFAULT_PACK_FOLDER;
  const encoder = new TextEncoder();
  const entries: ZipEntry[] = manifest.files.map((f) => ({ name: f.path, data: encoder.encode(f.text) }));
  let audio = manifest.audio_paths.filter((p) => p.trim() !== "");
  if (audio.length === 0) audio = await listNoteAudio(noteId).catch(() => [] as string[]);
  for (let i = 0; i < audio.length; i++) {
    try {
      const bytes = await readAudioFile(audio[i]);
      if (!Array.isArray(bytes) || bytes.length === 0) continue;
      entries.push({ name: recordingPartName(i + 1), data: Uint8Array.from(bytes) });
    } catch {
      // a clip that cannot be read is left out
    }
  }
  const zipName = manifest.zip_name.trim() || `${folder}.zip`;
  return { zipName, bytes: makeZip(entries.map((e) => ({ ...e, name: `${folder}/${e.name}` }))), manifest };
}

/** Hands a file to the browser's download (in the window, the desktop shell saves it into Downloads). */
/**
 * The message after "Save as a file": the Downloads folder by name, or the folder the file really went
 * to when that is another one (no Downloads folder: the home folder). `folder` null: not known.
 */
export function savedText(filename: string, folder: SaveFolder): string {
  const other = otherFolder(folder);
  return other ? `Saved ${filename} to ${other}.` : `Saved ${filename} (check your Downloads folder).`;
}

export function downloadFile(name: string, data: BlobPart, type: string): void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
