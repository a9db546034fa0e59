// What the mind map takes from the account module: refreshing the Google Drive brain before the
// brains are listed, and one file-catalog heartbeat after a folder is connected. The Drive refresh is
// the account client's; the heartbeat belongs to the background sync, which registers it here (until
// then it is skipped).

import { syncGoogleDriveBrain } from "../../account/client";

export interface GraphAccountLink {
  syncGoogleDriveBrain(): Promise<unknown>;
  sendFileCatalog(): Promise<unknown>;
}

let link: GraphAccountLink | null = {
  syncGoogleDriveBrain: () => syncGoogleDriveBrain(),
  sendFileCatalog: async () => undefined,
};

export function registerGraphAccount(next: GraphAccountLink | null): void {
  link = next;
}

export async function syncDriveBrain(): Promise<void> {
  try {
    await link?.syncGoogleDriveBrain();
  } catch {
    // the brains are listed either way
  }
}

export async function fileCatalogHeartbeat(): Promise<void> {
  try {
    await link?.sendFileCatalog();
  } catch {
    // the catalog is sent again by the background sync
  }
}
