// Background sync with the web service, started once by the app root: the notebook copy (run by
// the store after note changes, and by the note actions on trash, restore and delete), the
// file-catalog heartbeat and the refresh of the integration brains.

import { registerNotebookSync } from "../../core/store";
import { registerNoteBackup } from "../../shell/noteActions";
import { isSignedIn, onMeChange } from "../../account/client";
import { startFileCatalogHeartbeat } from "./catalog";
import { refreshIntegrationBrains } from "./brains";
import { deleteRemoteNote, pushNote, scheduleNotebookSync } from "./notebook";
import { forgetSyncRecords, personId } from "./service";

export { scheduleNotebookSync, syncNotebook, pushNote, deleteRemoteNote, normalizeCloudNote } from "./notebook";
export { sendFileCatalog, startFileCatalogHeartbeat } from "./catalog";
export { refreshDriveBrain, refreshFolderBrains, refreshGithubBrains, refreshIntegrationBrains } from "./brains";

/** Registers the note backup with the store and the note actions, starts the heartbeat and the brain refresh. */
export function startBackgroundSync(): () => void {
  registerNotebookSync(scheduleNotebookSync);
  registerNoteBackup({ pushNote, deleteRemoteNote });
  const followPerson = () => {
    if (!isSignedIn()) forgetSyncRecords();
    else void personId().catch(() => "");
  };
  const stopFollowing = onMeChange(followPerson);
  // At start the token may still sit only in the core's copy: nothing is dropped before it is read.
  void personId().catch(() => "");
  const stopHeartbeat = startFileCatalogHeartbeat();
  void refreshIntegrationBrains();
  return () => {
    stopHeartbeat();
    stopFollowing();
    registerNotebookSync(null);
    registerNoteBackup(null);
  };
}
