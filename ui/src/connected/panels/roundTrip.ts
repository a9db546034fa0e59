// The browser round trip that connects an outside account: the web service's link opens in the
// browser, then the page asks the service every 1.6 s until it reports the connection or the
// deadline passes.

import { openUrl } from "../../account/signin";

export const POLL_EVERY_MS = 1600;
export const GOOGLE_DEADLINE_MS = 120_000;
export const JOBBER_DEADLINE_MS = 120_000;
export const GITHUB_DEADLINE_MS = 180_000;
export const FINISH_IN_BROWSER = "Finish in the browser, then open Me again.";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Opens `url` (https only, http for this computer) and polls `status` until it says connected.
 * Answers that status; fails with "Finish in the browser, then open Me again." when the deadline
 * passes. A failed status check counts as not connected yet.
 */
export async function browserRoundTrip<T extends { connected?: unknown }>(
  url: string,
  status: () => Promise<T>,
  deadlineMs: number,
): Promise<T> {
  await openUrl(url);
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    await sleep(POLL_EVERY_MS);
    try {
      const s = await status();
      if (s?.connected === true) return s;
    } catch {
      // not yet
    }
  }
  throw new Error(FINISH_IN_BROWSER);
}
