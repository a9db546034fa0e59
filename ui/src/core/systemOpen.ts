// Opening a holding's file, folder or web address with the system's program from a view whose only
// message line is the toast rail: when no program could open it, the opener's own text (which names
// what could not be opened) is the toast.

import { errorText, openWithSystem } from "./bridge";
import { notify } from "./toasts";

/** The toast channel of the library's openings (the search box's holdings open there too). */
export const LIBRARY_OPEN_CHANNEL = "library";

/** Opens `target` with the system's program; a failure is an error toast on `channel`. Answers whether it opened. */
export async function openOrNotify(target: string, channel: string): Promise<boolean> {
  try {
    await openWithSystem(target);
    return true;
  } catch (e) {
    notify(channel, errorText(e), "error");
    return false;
  }
}
