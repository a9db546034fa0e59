// What the mind map takes from the account module: refreshing the Google Drive brain before the
// brains are listed, and one file-catalog heartbeat after a folder is connected. The account module
// registers itself here when it is loaded; without it both are skipped.

export interface GraphAccountLink {
  syncGoogleDriveBrain(): Promise<unknown>;
  sendFileCatalog(): Promise<unknown>;
}

let link: GraphAccountLink | null = null;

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
