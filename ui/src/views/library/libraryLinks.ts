// What the library takes from the connected-services part of the page once that part registers:
// the web-service catalogs (Drive, GitHub, other machines' files), the organize-plan panel and the
// projects modal. Until it registers, the library shows the notes, folder brains and this
// computer's files, with no plan panel and no manage chip.

import { useSyncExternalStore, type ComponentType } from "react";
import type { Holding, ShelfKind } from "./shelfRules";

export interface OrganizeRoot {
  key: string;
  name: string;
  kind: "drive" | "repo" | "folder";
}

export interface OrganizePanelProps {
  /** Picked Drive folders, picked repositories and folder brains. */
  roots: OrganizeRoot[];
  /** The kind of the open shelf, or null on the library home. */
  shelfKind: ShelfKind | "album" | null;
}

export interface LibraryLinks {
  /**
   * Drive items, GitHub repositories (only the picked ones when a pick exists) and the files other
   * machines reported (this machine's left out), each failing to empty; with the picked Drive
   * folders and repositories as the plan panel's roots.
   */
  loadCatalogHoldings?: (
    thisMachineId: string,
  ) => Promise<{ drive: Holding[]; github: Holding[]; otherFiles: Holding[]; pickedRoots?: OrganizeRoot[] }>;
  /** Runs once the holdings are in: tree entries for the plan panel, then the integration brains. */
  afterHoldings?: () => Promise<void>;
  OrganizePanel?: ComponentType<OrganizePanelProps>;
  openProjects?: () => void;
}

let links: LibraryLinks = {};
const listeners = new Set<() => void>();

export function registerLibraryLinks(next: LibraryLinks | null): void {
  links = next ?? {};
  listeners.forEach((l) => l());
}

export function useLibraryLinks(): LibraryLinks {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => links,
    () => links,
  );
}
