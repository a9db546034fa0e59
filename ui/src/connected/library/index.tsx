// Lends the library its connected parts: the web-service catalogs, the organize block and the
// projects modal. Registered once by the app root.

import { useMemo, useSyncExternalStore } from "react";
import { reloadProjects, useStoreSelect } from "../../core/store";
import { registerLibraryLinks, type OrganizePanelProps } from "../../views/library/libraryLinks";
import { afterHoldings, entriesOf, loadCatalogHoldings, rootRefs, useCatalogs } from "./catalogs";
import { LibraryOrganize } from "./LibraryOrganize";
import { ProjectsModal } from "./ProjectsModal";
import { OverlayGate } from "../../overlays/overlays";
import "./library-connected.css";

let projectsOpen = false;
const listeners = new Set<() => void>();
function setProjectsOpen(open: boolean): void {
  projectsOpen = open;
  listeners.forEach((l) => l());
}
function useProjectsOpen(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => projectsOpen,
    () => projectsOpen,
  );
}

function ProjectsHost() {
  const open = useProjectsOpen();
  const projects = useStoreSelect((s) => s.projects);
  return (
    <OverlayGate open={open}>
      <ProjectsModal projects={projects} onClose={() => setProjectsOpen(false)} onChanged={reloadProjects} />
    </OverlayGate>
  );
}

/** The organize block over the library, with the projects modal beside it. */
function LibraryPanel({ roots, shelfKind }: OrganizePanelProps) {
  const catalogs = useCatalogs();
  const refs = useMemo(() => rootRefs(roots), [roots]);
  const entries = useMemo(() => entriesOf(refs, catalogs), [refs, catalogs]);
  return (
    <>
      <LibraryOrganize roots={refs} entries={entries} shelfKind={shelfKind} />
      <ProjectsHost />
    </>
  );
}

let started = false;

/** Once per page: hands the library its connected parts. */
export function startLibraryLinks(): void {
  if (started) return;
  started = true;
  registerLibraryLinks({
    loadCatalogHoldings,
    afterHoldings,
    OrganizePanel: LibraryPanel,
    openProjects: () => setProjectsOpen(true),
  });
}
