// The window's frame: title bar, sidebar (a bottom bar in the narrow layout), the main area with one
// view per route, the frame's modals and the toast rail.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactElement } from "react";
import { appVersion, appWindow, isDesktopShell } from "../core/bridge";
import { enableAutostart, getSessionDropFillers, setSessionDropFillers } from "../core/commands";
import { startStoreSync, useStoreSelect } from "../core/store";
import { ToastRail } from "../core/ToastRail";
import { APP_CONFIG } from "../core/config";
import { PhoneCompanionHost } from "../views/phone/PhoneCompanionModal";
import { ModalCloseRow, ModalFrame, OverlayGate, placeAboveAnchor, placeBesideAnchor, useDismiss, useLeaveTransition } from "../overlays/overlays";
import { startDiagnosticsShip } from "../core/diagnostics";
import {
  DictationIcon,
  GearIcon,
  HomeIcon,
  LibraryIcon,
  PersonIcon,
  SearchIcon,
  SessionsIcon,
  SignalsIcon,
  SlidersIcon,
  TasksIcon,
} from "./icons";
import { toggleLiveCapture, useLiveCapture, useMeRecord } from "./links";
import { CaptureOptionBoxes, LookbackQuestion, liveCapture } from "../live";
import { MeProfile } from "../account/MeProfile";
import { IntegrationsPanel } from "../connected/panels/IntegrationsPanel";
import { startAccountLink } from "../account/link";
import { startBackgroundSync } from "../connected/sync";
import { startLibraryLinks } from "../connected/library";
import { goBack, goForward, navigate, useRoute, type View } from "./routes";
import {
  flexRowContentWidth,
  isTyping,
  matchShortcut,
  minimumSize,
  minSizeApplier,
  modifierLabel,
  type Shortcut,
} from "./shortcuts";
import { MainView, preloadMindMap } from "./views";
import { prepareShelves } from "../views/library/heldShelves";
import { useNarrow } from "./useNarrow";
import { FrameContext, type FrameServices, type MeTab } from "./frameContext";
import { deleteNote, pinNote, trashNote, useProjectFilter } from "./noteActions";
import type { BoardTask } from "../core/types";
import { TaskModal } from "../views/tasks/TaskModal";
import { SearchOrAsk, type Box } from "../search/SearchOrAsk";
import { DictationSettingsPanel } from "../dictation/DictationSettingsPanel";
import { MicChooser } from "../dictation/MicChooser";
import { DevFeedbackVeil } from "../dictation/DevFeedbackVeil";
import { sendDevFeedback } from "../account/client";
import { useDictationHotkey } from "../dictation/hotkey";
import { dictationKit } from "../dictation/speechKit";
import { BrandMark, UpdateBadge, menuCheckForUpdates } from "./UpdateMarks";
import { startUpdateChecks } from "./update";
import { ThinkPanel } from "../think/ThinkPanel";
import { BrainMark, thinkLabel, useCaptureWork, WorkLine } from "../think/WorkIndicator";

export const NAV_ENTRIES: ReadonlyArray<{ view: View; label: string; digit: string; Icon: () => ReactElement }> = [
  { view: "home", label: "Home", digit: "1", Icon: HomeIcon },
  { view: "library", label: "Library", digit: "2", Icon: LibraryIcon },
  { view: "meetings", label: "Sessions", digit: "4", Icon: SessionsIcon },
  { view: "tasks", label: "Tasks", digit: "5", Icon: TasksIcon },
  { view: "dictation", label: "Dictation", digit: "6", Icon: DictationIcon },
];

// The build's one version (the window reports the same one).
const DEFAULT_VERSION = APP_CONFIG.version;

function useAppVersion(): string {
  const [version, setVersion] = useState(DEFAULT_VERSION);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let alive = true;
    appVersion().then(
      (v) => alive && setVersion(v),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

const NOT_DRAG = "no-drag";

// ---- title bar ---------------------------------------------------------------------------------

function WindowMenu({ at, version, onClose }: { at: { x: number; y: number }; version: string; onClose: () => void }) {
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(true, onClose, [menu]);
  const [pos, setPos] = useState(at);
  useLayoutEffect(() => {
    const m = menu.current;
    if (!m) return;
    const r = m.getBoundingClientRect();
    setPos({
      x: Math.max(8, Math.min(at.x, window.innerWidth - 8 - r.width)),
      y: Math.max(8, Math.min(at.y, window.innerHeight - 8 - r.height)),
    });
  }, [at]);
  const run = (action: () => unknown) => () => {
    onClose();
    Promise.resolve()
      .then(action)
      .catch(() => {});
  };
  return (
    <div ref={menu} className={`window-menu overlay-pop ${NOT_DRAG}`} role="menu" style={{ left: pos.x, top: pos.y }}>
      <button type="button" role="menuitem" onClick={run(appWindow.minimize)}>
        Minimize
      </button>
      <button type="button" role="menuitem" onClick={run(appWindow.toggleMaximize)}>
        Maximize
      </button>
      <button
        type="button"
        role="menuitem"
        aria-label={`Check for updates, v${version}`}
        onClick={run(menuCheckForUpdates)}
      >
        v{version}
      </button>
      <button type="button" role="menuitem" onClick={run(appWindow.close)}>
        Close
      </button>
    </div>
  );
}

function CaptureOptions({ anchor, onClose }: { anchor: React.RefObject<HTMLButtonElement | null>; onClose: () => void }) {
  const pop = useRef<HTMLDivElement>(null);
  useDismiss(true, onClose, [pop, anchor]);
  const [place, setPlace] = useState({ right: 0, top: 0 });
  const [dropFillers, setDropFillers] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);

  useLayoutEffect(() => {
    const r = anchor.current?.getBoundingClientRect();
    if (r) setPlace({ right: window.innerWidth - r.right, top: r.bottom + 6 });
  }, [anchor]);

  useEffect(() => {
    let alive = true;
    getSessionDropFillers().then((v) => alive && setDropFillers(v));
    return () => {
      alive = false;
    };
  }, []);

  const change = async (next: boolean) => {
    const before = dropFillers;
    setDropFillers(next);
    setSaving(true);
    try {
      const stored = await setSessionDropFillers(next);
      setDropFillers(typeof stored === "boolean" ? stored : next);
    } catch {
      setDropFillers(before);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div
      ref={pop}
      className={`capture-options overlay-pop ${NOT_DRAG}`}
      role="dialog"
      aria-label="Capture options"
      style={{ right: place.right, top: place.top }}
    >
      <MicChooser which="live" />
      <CaptureOptionBoxes />
      <label className="capture-option">
        <input
          type="checkbox"
          checked={dropFillers ?? true}
          disabled={saving || dropFillers === null}
          onChange={(e) => void change(e.target.checked)}
        />
        <span>Drop fillers</span>
      </label>
      <button
        type="button"
        className="pop-link"
        onClick={() => {
          onClose();
          window.dispatchEvent(new Event("vorda:open-phone"));
        }}
      >
        Phone companion
      </button>
    </div>
  );
}

function TitleBar({
  asking,
  onSearch,
  version,
  barRef,
}: {
  asking: boolean;
  onSearch: (rect: DOMRect) => void;
  version: string;
  barRef: React.RefObject<HTMLElement | null>;
}) {
  const live = useLiveCapture();
  const paused = useStoreSelect((s) => s.session?.status === "paused");
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const optionsBtn = useRef<HTMLButtonElement>(null);
  const searchBtn = useRef<HTMLButtonElement>(null);
  const mod = modifierLabel();

  useEffect(() => {
    const onOpen = () => setOptionsOpen(true);
    window.addEventListener("vorda:open-capture", onOpen);
    return () => window.removeEventListener("vorda:open-capture", onOpen);
  }, []);

  const interactive = (target: EventTarget | null) =>
    target instanceof Element && target.closest(`button, a, input, textarea, select, .${NOT_DRAG}`) !== null;

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || interactive(e.target)) return;
    if (isDesktopShell()) appWindow.startDragging().catch(() => {});
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    if (interactive(e.target)) return;
    appWindow.toggleMaximize().catch(() => {});
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    setMenuAt({ x: e.clientX, y: e.clientY });
  };

  const goLabel = live.micLive ? "Pause" : paused ? "Resume" : "Go live";
  // Buttons whose label says what they do carry no tooltip, and a button's tooltip goes while its
  // menu is open: the window's web engine keeps a shown tooltip's text until the pointer moves (the
  // go-live button's said "Go live" over "Pause") and puts it over a menu that opens below it.

  return (
    <header
      ref={barRef}
      className={`titlebar${asking ? " is-asking" : ""}`}
      data-drag-region=""
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      onContextMenu={onContextMenu}
    >
      <div className="brand">
        <BrandMark className={NOT_DRAG} />
        <button type="button" className={`brand-name ${NOT_DRAG}`} onClick={() => navigate({ view: "home" })}>
          vorda
        </button>
        <span className="stage-tag" title="Alpha">
          Alpha
        </span>
      </div>
      <button
        ref={searchBtn}
        type="button"
        className={`search-btn ${NOT_DRAG}`}
        onClick={() => searchBtn.current && onSearch(searchBtn.current.getBoundingClientRect())}
      >
        <SearchIcon />
        <span className="search-label">Search or ask…</span>
        <kbd className="search-kbd">
          {mod} K
        </kbd>
      </button>
      <div className={`capture-cluster ${NOT_DRAG}`}>
        <LookbackQuestion />
        <button
          ref={optionsBtn}
          type="button"
          className={`capture-options-btn${optionsOpen ? " active" : ""}`}
          title={optionsOpen ? undefined : "Capture options"}
          aria-label="Capture options"
          aria-expanded={optionsOpen}
          onClick={() => setOptionsOpen((o) => !o)}
        >
          <SlidersIcon />
        </button>
        <button
          type="button"
          className={`go-live-btn${live.micLive ? " is-live" : ""}`}
          aria-pressed={live.micLive}
          disabled={!live.available}
          title={live.available ? undefined : "Live capture is not part of this build yet."}
          onClick={toggleLiveCapture}
        >
          <span className="go-live-dot" aria-hidden="true" />
          {goLabel}
        </button>
      </div>
      {optionsOpen ? <CaptureOptions anchor={optionsBtn} onClose={() => setOptionsOpen(false)} /> : null}
      {menuAt ? <WindowMenu at={menuAt} version={version} onClose={() => setMenuAt(null)} /> : null}
    </header>
  );
}

// ---- sidebar -----------------------------------------------------------------------------------

// The Think pop-over's size until it has been measured.
const THINK_POP_UNMEASURED = { width: 280, height: 320 };

function ThinkButton({ compact = false }: { compact?: boolean }) {
  const route = useRoute();
  const onGraph = route.view === "graph";
  const engine = useStoreSelect((s) => s.engine);
  const work = useCaptureWork();
  const [open, setOpen] = useState(false);
  const btn = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const { shown, leaving } = useLeaveTransition(open);
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const [pos, setPos] = useState<{ left: number; bottom: number } | { left: number; top: number }>({ left: 0, top: 0 });
  useDismiss(open, () => setOpen(false), [btn, pop]);

  // Above the button in the narrow layout's bottom bar, beside it in the sidebar; always
  // inside the window.
  const place = useCallback(
    (r: DOMRect, size: { width: number; height: number }) => (compact ? placeAboveAnchor(r, size) : placeBesideAnchor(r, size)),
    [compact],
  );

  useEffect(() => {
    const onOpen = () => {
      if (btn.current && btn.current.getClientRects().length > 0) openAt();
    };
    window.addEventListener("vorda:open-think", onOpen);
    return () => window.removeEventListener("vorda:open-think", onOpen);
  });

  // Placed again once its real size is known.
  useLayoutEffect(() => {
    const r = pop.current?.getBoundingClientRect();
    if (shown && anchor && r) setPos(place(anchor, { width: r.width, height: r.height }));
  }, [shown, anchor, place]);

  const openAt = () => {
    const r = btn.current?.getBoundingClientRect();
    if (!r) return;
    preloadMindMap();
    setAnchor(r);
    setPos(place(r, THINK_POP_UNMEASURED));
    setOpen(true);
  };

  return (
    <>
      <button
        ref={btn}
        type="button"
        className={`think-btn sidebar-brain${compact ? " compact nav-compact" : ""}${onGraph ? " active" : ""}${work ? " is-thinking" : ""}${open || onGraph ? " is-open" : ""}`}
        aria-expanded={open}
        aria-label={thinkLabel(work)}
        aria-current={onGraph ? "page" : undefined}
        onClick={() => (open ? setOpen(false) : openAt())}
      >
        <BrainMark />
        <span className="nav-label">Think</span>
      </button>
      {shown ? (
        <div ref={pop} className={`think-pop overlay-pop${leaving ? " is-leaving" : ""}`} role="dialog" aria-label="Think" style={pos}>
          <p className="pop-title display-face">Think</p>
          {engine ? <ThinkPanel settings={engine} /> : <p className="pop-empty">This computer's engine isn't available in this build.</p>}
          <button
            type="button"
            className="pop-link"
            onClick={() => {
              setOpen(false);
              navigate({ view: "graph" });
            }}
          >
            Mind map
          </button>
        </div>
      ) : null}
    </>
  );
}

function SignalsButton({ compact = false }: { compact?: boolean }) {
  const count = useStoreSelect((s) => s.signals.length);
  const route = useRoute();
  if (count < 1) return null;
  return (
    <button
      type="button"
      className={`signals-btn${compact ? " compact" : ""}${route.view === "signals" ? " active" : ""}`}
      title="Signals"
      onClick={() => navigate({ view: "signals" })}
    >
      <SignalsIcon />
      <span className="nav-label">Signals</span>
      <span className="signals-count">{count}</span>
    </button>
  );
}

function Avatar() {
  const me = useMeRecord();
  return me.avatarUrl ? (
    <img className="me-face" src={me.avatarUrl} alt="" />
  ) : (
    <span className="me-face me-face-empty">
      <PersonIcon />
    </span>
  );
}

function JumpMenu({
  anchor,
  narrow,
  version,
  onClose,
  openMe,
}: {
  anchor: DOMRect;
  narrow: boolean;
  version: string;
  onClose: () => void;
  openMe: (tab: MeTab) => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState(() => placeAboveAnchor(anchor));
  useDismiss(true, onClose, [menu]);
  useLayoutEffect(() => {
    const r = menu.current?.getBoundingClientRect();
    if (r) setPos(placeAboveAnchor(anchor, { width: r.width, height: r.height }));
  }, [anchor]);
  const pick = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <div ref={menu} className="jump-menu overlay-pop" role="menu" style={{ left: pos.left, bottom: pos.bottom }}>
      {narrow ? (
        <button type="button" role="menuitem" onClick={pick(() => openMe("profile"))}>
          Profile
        </button>
      ) : null}
      <button type="button" role="menuitem" onClick={pick(() => window.dispatchEvent(new Event("vorda:open-think")))}>
        Think
      </button>
      <button type="button" role="menuitem" onClick={pick(() => openMe("dictation"))}>
        Dictation
      </button>
      <button
        type="button"
        role="menuitem"
        aria-label={`Check for updates, v${version}`}
        onClick={pick(() => void menuCheckForUpdates().catch(() => {}))}
      >
        v{version}
      </button>
    </div>
  );
}

function AccountEntry({ narrow, compact = false, version, openMe }: { narrow: boolean; compact?: boolean; version: string; openMe: (tab: MeTab) => void }) {
  const me = useMeRecord();
  const [menuAnchor, setMenuAnchor] = useState<DOMRect | null>(null);
  const name = me.name.trim() || "Me";
  const openMenu = (el: HTMLElement) => setMenuAnchor((a) => (a ? null : el.getBoundingClientRect()));
  return (
    <div className={`account-entry${compact ? " compact" : ""}`}>
      {narrow ? (
        <button type="button" className="account-btn" aria-label="You" onClick={(e) => openMenu(e.currentTarget)}>
          <Avatar />
          <span className="nav-label">You</span>
        </button>
      ) : (
        <>
          <button type="button" className="account-btn" onClick={() => openMe("profile")}>
            <Avatar />
            <span className="nav-label">{name}</span>
          </button>
          <button
            type="button"
            className="jump-btn"
            title={menuAnchor ? undefined : "Jump"}
            aria-label="Jump"
            aria-expanded={menuAnchor !== null}
            onClick={(e) => openMenu(e.currentTarget)}
          >
            <GearIcon />
          </button>
        </>
      )}
      {menuAnchor ? (
        <JumpMenu anchor={menuAnchor} narrow={narrow} version={version} onClose={() => setMenuAnchor(null)} openMe={openMe} />
      ) : null}
    </div>
  );
}

function Sidebar({
  narrow,
  version,
  openMe,
  navRef,
}: {
  narrow: boolean;
  version: string;
  openMe: (tab: MeTab) => void;
  navRef: React.RefObject<HTMLElement | null>;
}) {
  const route = useRoute();
  const work = useCaptureWork();
  return (
    <aside className="sidebar">
      <div className="sidebar-tools">
        <ThinkButton />
        <WorkLine work={work} />
      </div>
      <nav className="nav-row" aria-label="Main" ref={navRef}>
        {NAV_ENTRIES.map(({ view, label, Icon }) => {
          const active = route.view === view || (view === "meetings" && route.view === "meeting");
          return (
            <button
              key={view}
              type="button"
              className={`nav-item${active ? " active" : ""}`}
              aria-current={active ? "page" : undefined}
              onClick={() => navigate({ view })}
            >
              <Icon />
              <span className="nav-label">{label}</span>
            </button>
          );
        })}
        {narrow ? (
          <>
            <ThinkButton compact />
            <SignalsButton compact />
            <AccountEntry narrow compact version={version} openMe={openMe} />
          </>
        ) : null}
      </nav>
      <div className="sidebar-foot">
        <UpdateBadge />
        <SignalsButton />
        {narrow ? null : <AccountEntry narrow={false} version={version} openMe={openMe} />}
      </div>
    </aside>
  );
}

// ---- modals ------------------------------------------------------------------------------------

const ME_TABS: Record<MeTab, string> = { profile: "Profile", dictation: "Dictation", integrations: "Integrations" };

function MeModal({ tab, onClose }: { tab: MeTab; onClose: () => void }) {
  // Opens on the opener's tab and follows it whenever the opener changes it.
  const [shown, setShown] = useState<MeTab>(tab);
  useEffect(() => setShown(tab), [tab]);
  const tabs: MeTab[] = ["profile", "dictation", "integrations"];
  return (
    <ModalFrame onClose={onClose} className="engine-modal me-modal" label={ME_TABS[shown]} width={560}>
      <div className="me-tabs" role="tablist" aria-label="You">
        {tabs.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            id={`me-tab-${t}`}
            aria-selected={shown === t}
            tabIndex={shown === t ? 0 : -1}
            onClick={() => setShown(t)}
          >
            {ME_TABS[t]}
          </button>
        ))}
      </div>
      {shown === "profile" ? (
        <div role="tabpanel" aria-labelledby="me-profile-title">
          <MeProfile headingId="me-profile-title" onClose={onClose} />
        </div>
      ) : (
        <div role="tabpanel" aria-label={ME_TABS[shown]}>
          {shown === "dictation" ? (
            <DictationSettingsPanel />
          ) : (
            <IntegrationsPanel showTitle={false} />
          )}
          <ModalCloseRow onClose={onClose} />
        </div>
      )}
    </ModalFrame>
  );
}

// ---- the frame ---------------------------------------------------------------------------------

/** Mouse back and forward buttons move through the route history. */
function mouseNavigation(e: MouseEvent): void {
  if (e.button === 3) {
    e.preventDefault();
    goBack();
  } else if (e.button === 4) {
    e.preventDefault();
    goForward();
  }
}

export function Frame() {
  const narrow = useNarrow();
  const version = useAppVersion();
  const route = useRoute();
  const [asking, setAsking] = useState(false);
  const [meTab, setMeTab] = useState<MeTab | null>(null);
  const lastMeTab = useRef<MeTab>("profile");
  if (meTab) lastMeTab.current = meTab;
  const titleRef = useRef<HTMLElement>(null);
  const navRef = useRef<HTMLElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  // Every view opens at its top: the main area is one scroller for all of them, and a new view
  // (another view, or the same view for another record) must not start at the last one's place.
  // A change of tab keeps the place.
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [route.view, route.id]);
  const live = useLiveCapture();
  const me = useMeRecord();
  // Dictation with the global shortcut; the microphone is Go live's while it records.
  // Dictation pauses the wake-phrase listener while it has the microphone.
  useDictationHotkey({ blocked: live.micLive, suspendWake: liveCapture.suspendWake, resumeWake: liveCapture.resumeWake }, dictationKit);

  // Page start: store sync, mouse history buttons, diagnostics; start at login in the desktop window.
  useEffect(() => {
    if (isDesktopShell()) enableAutostart().catch(() => {});
    startAccountLink();
    const stopBackground = startBackgroundSync();
    startLibraryLinks();
    const stopSync = startStoreSync();
    const stopShelves = prepareShelves();
    window.addEventListener("mouseup", mouseNavigation);
    const stopShip = startDiagnosticsShip();
    const stopLive = liveCapture.mount({ onFreshSession: () => navigate({ view: "home" }) });
    return () => {
      stopLive();
      stopSync();
      stopShelves();
      stopBackground();
      window.removeEventListener("mouseup", mouseNavigation);
      stopShip();
    };
  }, []);

  const [askFrom, setAskFrom] = useState<Box | null>(null);
  const openSearch = useCallback((from?: DOMRect) => {
    setAskFrom(from ? { left: from.left, top: from.top, width: from.width, height: from.height } : null);
    setAsking(true);
  }, []);
  const openMe = useCallback((tab: MeTab) => setMeTab(tab), []);
  const [openCard, setOpenCard] = useState<BoardTask | null>(null);
  const lastCard = useRef<BoardTask | null>(null);
  if (openCard) lastCard.current = openCard;
  const openTask = useCallback((card: BoardTask) => setOpenCard(card), []);
  const [projectFilter, setProjectFilter] = useProjectFilter();
  const services = useMemo<FrameServices>(
    () => ({ projectFilter, setProjectFilter, pinNote, trashNote, deleteNote, openMe, openSearch, openTask }),
    [projectFilter, setProjectFilter, openMe, openSearch, openTask],
  );

  // Keyboard shortcuts.
  const shortcuts = useMemo<Shortcut[]>(
    () => [
      { key: "k", mod: true, whileTyping: true, run: () => openSearch() },
      { key: "r", mod: true, run: toggleLiveCapture },
      { key: "3", mod: true, run: () => navigate({ view: "graph" }) },
      ...NAV_ENTRIES.map((n) => ({ key: n.digit, mod: true, run: () => navigate({ view: n.view }) })),
      { key: "arrowleft", alt: true, whileTyping: true, run: goBack },
      { key: "arrowright", alt: true, whileTyping: true, run: goForward },
      { key: "backspace", run: goBack },
    ],
    [openSearch],
  );
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const hit = matchShortcut(shortcuts, e, isTyping(e.target));
      if (!hit) return;
      e.preventDefault();
      hit.run();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcuts]);

  // Update checks run while the frame is up (only inside the desktop window).
  useEffect(() => startUpdateChecks(), []);

  // The window's minimum size follows what the title bar and the nav row need.
  useEffect(() => {
    if (!isDesktopShell()) return;
    const apply = minSizeApplier((w, h) => appWindow.setMinSize(w, h));
    const measure = () => {
      const title = titleRef.current;
      if (!title) return;
      const nav = navRef.current;
      apply(
        minimumSize({
          windowWidth: window.innerWidth,
          titleScrollWidth: flexRowContentWidth(title),
          titleHeight: title.getBoundingClientRect().height,
          nav: nav ? { scrollWidth: flexRowContentWidth(nav), height: nav.getBoundingClientRect().height } : null,
        }),
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    if (titleRef.current) observer.observe(titleRef.current);
    if (navRef.current) observer.observe(navRef.current);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [narrow]);

  return (
    <FrameContext.Provider value={services}>
    <div className={`frame${narrow ? " is-narrow" : ""}${live.micLive ? " is-live" : ""}`}>
      <TitleBar asking={asking} onSearch={openSearch} version={version} barRef={titleRef} />
      <Sidebar narrow={narrow} version={version} openMe={openMe} navRef={navRef} />
      <main ref={mainRef} className="main-area" aria-label="Content">
        <MainView route={route} />
      </main>
      <OverlayGate open={meTab !== null}>
        <MeModal tab={meTab ?? lastMeTab.current} onClose={() => setMeTab(null)} />
      </OverlayGate>
      <OverlayGate open={openCard !== null}>
        {lastCard.current ? (
          <TaskModal
            card={openCard ?? lastCard.current}
            onClose={() => setOpenCard(null)}
            onOpenNote={(id) => navigate({ view: "note", id })}
          />
        ) : null}
      </OverlayGate>
      <PhoneCompanionHost />
      <ToastRail />
      {asking ? <SearchOrAsk from={askFrom} onClosed={() => setAsking(false)} /> : null}
      <DevFeedbackVeil me={me} send={sendDevFeedback} />
    </div>
    </FrameContext.Provider>
  );
}

