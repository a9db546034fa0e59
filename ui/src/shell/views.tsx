// One view per route. The views are filled by later work; until then each says plainly that it has
// nothing to show.

import { TabStrip } from "../overlays/overlays";
import { navigate, type Route } from "./routes";
import { ViewPage } from "./viewParts";
import { TaskBoardView } from "../views/tasks/TaskBoard";
import { SignalsView } from "../views/tasks/SignalsView";
import { SessionsView } from "../views/sessions/SessionsView";
import { MeetingView } from "../views/sessions/MeetingView";
import { NoteView } from "../views/notes/NoteView";
import { DictationPage } from "../views/dictation/DictationPage";
import { HomeView } from "../views/home/HomeView";
import { useLiveCapture as usePageLiveCapture } from "../live";
import { LibraryView } from "../views/library/LibraryView";
import { lazy, Suspense } from "react";

const loadMindMap = () => import("../views/graph/MindMapExplorer");
const MindMapExplorer = lazy(loadMindMap);

/**
 * Starts fetching the mind map (the explorer, which fetches its drawing at once) ahead of its
 * opening, when the user heads for it: the Think pop-over that leads there has opened.
 */
export function preloadMindMap(): void {
  void loadMindMap().catch(() => {});
}

const TITLES: Record<Route["view"], string> = {
  home: "Home",
  library: "Library",
  graph: "Mind map",
  meetings: "Sessions",
  meeting: "Session",
  tasks: "Tasks",
  signals: "Signals",
  dictation: "Dictation",
  note: "Note",
};

const EMPTY: Record<Route["view"], string> = {
  home: "Nothing here yet. The home dashboard is not part of this build.",
  library: "Nothing here yet. The library is not part of this build.",
  graph: "Nothing here yet. The mind map is not part of this build.",
  meetings: "Nothing here yet. The sessions list is not part of this build.",
  meeting: "Nothing here yet. The session view is not part of this build.",
  tasks: "Nothing here yet. The task board is not part of this build.",
  signals: "Nothing here yet. The signals view is not part of this build.",
  dictation: "Nothing here yet. The dictation history is not part of this build.",
  note: "Nothing here yet. The note view is not part of this build.",
};

const DETAIL_TABS = [
  ["summary", "Summary"],
  ["transcript", "Transcript"],
] as const;

export function MainView({ route }: { route: Route }) {
  if (route.view === "home") return <HomeRoute />;
  if (route.view === "library") return <LibraryView />;
  if (route.view === "tasks") return <TaskBoardView />;
  if (route.view === "graph")
    return (
      <Suspense fallback={<p className="view-empty graph-loading" data-view="graph">Loading mind map…</p>}>
        <MindMapExplorer />
      </Suspense>
    );
  if (route.view === "signals") return <SignalsView />;
  if (route.view === "meetings") return <SessionsView />;
  if (route.view === "dictation") return <DictationPage />;
  if (route.view === "meeting" && route.id) return <MeetingView key={route.id} id={route.id} tab={route.tab} />;
  if (route.view === "note" && route.id) return <NoteView key={route.id} id={route.id} tab={route.tab} />;
  const withTabs = route.view === "note" || route.view === "meeting";
  const tab = route.tab ?? "summary";
  return (
    <ViewPage
      view={route.view}
      title={TITLES[route.view]}
      head={
        withTabs ? (
          <TabStrip
            tabs={DETAIL_TABS}
            active={tab as (typeof DETAIL_TABS)[number][0]}
            label={`${TITLES[route.view]} sections`}
            onChange={(key) => navigate({ view: route.view, id: route.id, tab: key })}
          />
        ) : null
      }
    >
      <p className="view-empty">{EMPTY[route.view]}</p>
    </ViewPage>
  );
}

// The home view with the page's live capture controller behind its live card and drop zone.
function HomeRoute() {
  const live = usePageLiveCapture();
  return <HomeView capture={{ ...live, canImport: true }} />;
}
