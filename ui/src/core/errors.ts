// How the page reads the core's error texts.

/** Errors that only mean the record was deleted meanwhile; the page never shows them. */
export function isGoneRecordError(text: string): boolean {
  return text.includes("Query returned no rows") || text === "Session not found." || text === "Note not found.";
}

const UNREACHABLE = ["cloud engine unreachable", "connection failed", "connect error", "connection timed out"];

/** The text a background failure is shown with. */
export function friendlyPipelineText(text: string): string {
  const rest = text.replace(/^\s*background worker:\s*/i, "").trim();
  const lower = rest.toLowerCase();
  if (UNREACHABLE.some((needle) => lower.includes(needle))) return "Couldn't reach the service.";
  return rest;
}

/** The core's text for a tool program that is not installed ("whisper-cli not found in …/bin/whisper"). */
export function isToolMissingError(text: string): boolean {
  return /\b(whisper-cli|whisper-server|llama-server|llama-cli) not found\b/.test(text);
}

/** Whether a "pipeline-error" text becomes a toast at all. */
export function pipelineErrorShown(text: string): boolean {
  if (isGoneRecordError(text)) return false;
  // Missing speech tools are reported once through "whisper-setup-needed".
  if (isToolMissingError(text)) return false;
  return true;
}
