// The file-catalog heartbeat: tells the web service which files this computer holds, now and then
// every 90 s, while someone is signed in.

import { listLocalFileCatalog } from "../../core/commands";
import { isSignedIn, pushFileCatalog } from "../../account/client";
import { logFailure } from "./service";

export const HEARTBEAT_MS = 90_000;

let inFlight = false;

/** One heartbeat; skipped while signed out or while the one before is still on its way. */
export async function sendFileCatalog(): Promise<void> {
  if (!isSignedIn() || inFlight) return;
  inFlight = true;
  try {
    const answer = await listLocalFileCatalog();
    const c = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
    await pushFileCatalog({
      machine_id: typeof c.machine_id === "string" ? c.machine_id : "",
      machine_name: typeof c.machine_name === "string" ? c.machine_name : "",
      files: Array.isArray(c.files) ? c.files : [],
    });
  } catch (e) {
    logFailure("file catalog", e);
  } finally {
    inFlight = false;
  }
}

/** Sends the catalog now and then every 90 s; answers the function that stops the timer. */
export function startFileCatalogHeartbeat(): () => void {
  void sendFileCatalog();
  const timer = setInterval(() => void sendFileCatalog(), HEARTBEAT_MS);
  return () => clearInterval(timer);
}
