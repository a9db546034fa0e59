// The pieces every modal, popover and small menu of the page is built from.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
} from "react";

export const LEAVE_MS = 180;

export function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
    : false;
}

// ---- leave transition --------------------------------------------------------------------------

/** Keeps a closing overlay on screen for its exit animation (none when reduced motion is asked for). */
export function useLeaveTransition(open: boolean): { shown: boolean; leaving: boolean } {
  const [remembered, setRemembered] = useState(open);
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useLayoutEffect(() => {
    if (open) {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      setRemembered(true);
      setLeaving(false);
      return;
    }
    if (!remembered) return;
    if (prefersReducedMotion()) {
      setRemembered(false);
      setLeaving(false);
      return;
    }
    setLeaving(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setLeaving(false);
      setRemembered(false);
    }, LEAVE_MS);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  return { shown: open || leaving || remembered, leaving: !open && leaving };
}

/** Holds a modal's last content while it leaves, so it fades out with its last state. */
export function OverlayGate({ open, className, children }: { open: boolean; className?: string; children: ReactNode }) {
  const { shown, leaving } = useLeaveTransition(open);
  const last = useRef<ReactNode>(children);
  if (open) last.current = children;
  if (!shown) return null;
  return (
    <div className={`overlay-gate${className ? ` ${className}` : ""}${leaving ? " is-leaving" : ""}`}>
      {open ? children : last.current}
    </div>
  );
}

// ---- modal frame -------------------------------------------------------------------------------

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The focusable elements of a modal that are laid out (or hold the focus). */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if (el === root) return false;
    if (el.getAttribute("tabindex") === "-1") return false;
    if (el === document.activeElement) return true;
    return el.getClientRects().length > 0;
  });
}

/**
 * Keeps Tab inside `root`: past the last focusable element (or from outside) to the first, and
 * Shift+Tab from the first (or from `root` itself, or outside) round to the last. False when `root`
 * holds nothing focusable, leaving that case to the caller.
 */
export function wrapTab(e: KeyboardEvent, root: HTMLElement): boolean {
  const items = focusableIn(root);
  if (items.length === 0) return false;
  const active = document.activeElement as HTMLElement | null;
  const first = items[0];
  const last = items[items.length - 1];
  const outside = !active || !root.contains(active);
  if (e.shiftKey) {
    if (active === first || active === root || outside) {
      e.preventDefault();
      last.focus();
    }
  } else if (active === last || outside) {
    e.preventDefault();
    first.focus();
  }
  return true;
}

export interface ModalFrameProps {
  onClose: () => void;
  className?: string;
  label?: string;
  labelledBy?: string;
  width?: number;
  locked?: boolean;
  children: ReactNode;
}

export function ModalFrame({ onClose, className, label, labelledBy, width, locked = false, children }: ModalFrameProps) {
  const modal = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  // Taken while rendering, before anything inside the modal can take the focus.
  const [before] = useState(() => (typeof document !== "undefined" ? (document.activeElement as HTMLElement | null) : null));

  useEffect(() => {
    const root = modal.current;
    if (!root) return;
    root.focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        e.preventDefault();
        if (!lockedRef.current) closeRef.current();
        return;
      }
      if (e.key !== "Tab") return;
      if (!wrapTab(e, root)) {
        e.preventDefault();
        root.focus({ preventScroll: true });
      }
    };
    document.addEventListener("keydown", onKey, true);

    const area = scroller.current;
    const onScroll = () => {
      if (!area) return;
      const active = document.activeElement as HTMLElement | null;
      if (!active || active === root || !area.contains(active)) return;
      const a = area.getBoundingClientRect();
      const r = active.getBoundingClientRect();
      if (r.bottom < a.top + 8 || r.top > a.bottom - 8) root.focus({ preventScroll: true });
    };
    area?.addEventListener("scroll", onScroll, { passive: true });

    return () => {
      document.removeEventListener("keydown", onKey, true);
      area?.removeEventListener("scroll", onScroll);
      if (before && typeof before.focus === "function" && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [before]);

  const onBackdrop = (e: ReactMouseEvent) => {
    if (e.target !== e.currentTarget) return;
    if (!lockedRef.current) closeRef.current();
  };
  const style: CSSProperties | undefined = width ? { width: `min(${width}px, calc(100% - 40px))` } : undefined;

  return (
    <div className="graph-modal-backdrop fixed" onMouseDown={onBackdrop}>
      <div
        ref={modal}
        className={`graph-card graph-modal${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={labelledBy ? undefined : label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        style={style}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="modal-scroll" ref={scroller}>
          {children}
        </div>
        <ModalRail scroller={scroller} />
      </div>
    </div>
  );
}

/** A modal's closing row: its one Close button. */
export function ModalCloseRow({ onClose }: { onClose: () => void }) {
  return (
    <div className="modal-actions">
      <button type="button" className="btn" onClick={onClose}>
        Close
      </button>
    </div>
  );
}

// ---- rail scroll bar ---------------------------------------------------------------------------

export interface RailGeometry {
  on: boolean;
  thumbHeight: number;
  thumbTop: number;
}

/** Where the rail's thumb goes for a scroll area of the given measures. */
export function railGeometry(scrollTop: number, scrollHeight: number, visible: number, railHeight: number): RailGeometry {
  if (scrollHeight - visible <= 1 || railHeight < 8) return { on: false, thumbHeight: 0, thumbTop: 0 };
  const thumbHeight = Math.max(16, (visible / scrollHeight) * railHeight);
  const thumbTop = (scrollTop / (scrollHeight - visible)) * (railHeight - thumbHeight);
  return { on: true, thumbHeight, thumbTop };
}

export function ModalRail({ scroller }: { scroller: RefObject<HTMLElement | null> }) {
  const rail = useRef<HTMLDivElement>(null);
  const [geo, setGeo] = useState<RailGeometry>({ on: false, thumbHeight: 0, thumbTop: 0 });
  const drag = useRef<{ y: number; top: number } | null>(null);

  const measure = useCallback(() => {
    const area = scroller.current;
    const r = rail.current;
    if (!area || !r) return;
    setGeo(railGeometry(area.scrollTop, area.scrollHeight, area.clientHeight, r.clientHeight));
  }, [scroller]);

  useLayoutEffect(() => {
    const area = scroller.current;
    if (!area) return;
    measure();
    area.addEventListener("scroll", measure, { passive: true });
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(measure);
      observer.observe(area);
      if (area.firstElementChild) observer.observe(area.firstElementChild);
    }
    return () => {
      area.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [scroller, measure]);

  const onThumbDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const area = scroller.current;
    if (!area) return;
    e.stopPropagation();
    e.preventDefault();
    (e.target as Element).setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, top: area.scrollTop };
  };
  const onThumbMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const area = scroller.current;
    const r = rail.current;
    if (!drag.current || !area || !r) return;
    const range = area.scrollHeight - area.clientHeight;
    area.scrollTop = drag.current.top + ((e.clientY - drag.current.y) * range) / Math.max(1, r.clientHeight - geo.thumbHeight);
  };
  const onThumbUp = () => {
    drag.current = null;
  };
  const onRailDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const area = scroller.current;
    const r = rail.current;
    if (!area || !r || !geo.on) return;
    const top = r.getBoundingClientRect().top;
    const range = area.scrollHeight - area.clientHeight;
    area.scrollTop = ((e.clientY - top - geo.thumbHeight / 2) / Math.max(1, r.clientHeight - geo.thumbHeight)) * range;
  };

  return (
    <div ref={rail} className={`modal-rail${geo.on ? "" : " is-off"}`} aria-hidden="true" onPointerDown={onRailDown}>
      {geo.on ? (
        <div
          className="modal-rail-thumb"
          style={{ height: geo.thumbHeight, transform: `translateY(${geo.thumbTop}px)` }}
          onPointerDown={onThumbDown}
          onPointerMove={onThumbMove}
          onPointerUp={onThumbUp}
          onPointerCancel={onThumbUp}
        />
      ) : null}
    </div>
  );
}

// ---- anchored placement ------------------------------------------------------------------------

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const MENU_SIZE_UNMEASURED = { width: 176, height: 140 };

/** Places a menu above its anchor, inside an 8 px margin of the window. */
export function placeAboveAnchor(
  anchor: Pick<Rect, "left" | "top">,
  menu: { width: number; height: number } = MENU_SIZE_UNMEASURED,
  win: { width: number; height: number } = { width: window.innerWidth, height: window.innerHeight },
): { left: number; bottom: number } {
  const gap = 6;
  const margin = 8;
  const usableW = Math.max(8, win.width - 2 * margin);
  const usableH = Math.max(8, win.height - 2 * margin);
  const w = Math.min(menu.width, usableW);
  const h = Math.min(menu.height, usableH);
  let left = anchor.left;
  if (left + w > win.width - margin) left = win.width - margin - w;
  left = Math.max(margin, left);
  let bottom = win.height - anchor.top + gap;
  if (win.height - bottom - h < margin) bottom = win.height - margin - h;
  bottom = Math.max(margin, bottom);
  return { left, bottom };
}

/**
 * Places a pop-over beside its anchor (to the right of it, level with its top), inside an 8 px
 * margin of the window: moved left and up as far as it must, never past the left or top margin.
 */
export function placeBesideAnchor(
  anchor: Pick<Rect, "top" | "right">,
  pop: { width: number; height: number },
  win: { width: number; height: number } = { width: window.innerWidth, height: window.innerHeight },
): { left: number; top: number } {
  const gap = 8;
  const margin = 8;
  const left = Math.max(margin, Math.min(anchor.right + gap, win.width - margin - pop.width));
  const top = Math.max(margin, Math.min(anchor.top, win.height - margin - pop.height));
  return { left, top };
}

// ---- small-menu behaviour ----------------------------------------------------------------------

/** Closes a pop-up on a mouse-down outside `inside`, Escape, window resize and (optionally) any scroll. */
export function useDismiss(
  open: boolean,
  close: () => void,
  inside: Array<RefObject<HTMLElement | null>>,
  options: { onScroll?: boolean } = {},
): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const within = (t: EventTarget | null) => inside.some((r) => r.current && t instanceof Node && r.current.contains(t));
    const onDown = (e: MouseEvent) => {
      if (!within(e.target)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        closeRef.current();
      }
    };
    const onResize = () => closeRef.current();
    const onScroll = (e: Event) => {
      if (!within(e.target)) closeRef.current();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", onResize);
    if (options.onScroll) document.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", onResize);
      if (options.onScroll) document.removeEventListener("scroll", onScroll, true);
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}

// ---- card menu ---------------------------------------------------------------------------------

export interface CardMenuItem {
  label: string;
  danger?: boolean;
  onSelect: () => void;
}

export function CardMenu({ items }: { items: CardMenuItem[] }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ right: number; top: number }>({ right: 0, top: 0 });
  const [confirming, setConfirming] = useState<number | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const { shown, leaving } = useLeaveTransition(open);

  const close = useCallback(() => {
    setOpen(false);
    setConfirming(null);
  }, []);
  useDismiss(open, close, [button, menu], { onScroll: true });

  const toggle = (e: ReactMouseEvent) => {
    e.stopPropagation();
    if (open) {
      close();
      return;
    }
    const r = button.current?.getBoundingClientRect();
    if (r) setPlace({ right: window.innerWidth - r.right, top: r.bottom + 4 });
    setConfirming(null);
    setOpen(true);
  };

  const choose = (index: number, e: ReactMouseEvent) => {
    e.stopPropagation();
    const item = items[index];
    if (item.danger && confirming !== index) {
      setConfirming(index);
      return;
    }
    close();
    item.onSelect();
  };

  const stop = (e: ReactMouseEvent | ReactKeyboardEvent) => e.stopPropagation();

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`card-menu-btn${open ? " active" : ""}`}
        title="More"
        aria-label="More"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        onMouseDown={stop}
      >
        <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
          <circle cx="5" cy="12" r="1.8" fill="currentColor" />
          <circle cx="12" cy="12" r="1.8" fill="currentColor" />
          <circle cx="19" cy="12" r="1.8" fill="currentColor" />
        </svg>
      </button>
      {shown ? (
        <div
          ref={menu}
          className={`card-menu overlay-pop${leaving ? " is-leaving" : ""}`}
          role="menu"
          style={{ position: "fixed", right: place.right, top: place.top }}
          onClick={stop}
          onMouseDown={stop}
          onPointerDown={stop}
        >
          {items.map((item, i) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className={`card-menu-item${item.danger ? " danger" : ""}${confirming === i ? " confirming" : ""}`}
              onClick={(e) => choose(i, e)}
            >
              {confirming === i ? "Sure?" : item.label}
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}

// ---- chip fold ---------------------------------------------------------------------------------

export function ChipFold({
  label = "Tags",
  summary,
  active = false,
  children,
}: {
  label?: string;
  summary?: string;
  active?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className="chip-fold">
      <button
        type="button"
        className={`project-chip chip-fold-btn${active || open ? " active" : ""}`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {summary || label}
      </button>
      {open ? <div className="chip-fold-body">{children}</div> : null}
    </div>
  );
}

// ---- tab strip ---------------------------------------------------------------------------------

export function TabStrip<K extends string>({
  tabs,
  active,
  onChange,
  label,
}: {
  tabs: ReadonlyArray<readonly [K, string]>;
  active: K;
  onChange: (key: K) => void;
  label: string;
}) {
  return (
    <div className="tab-strip" role="tablist" aria-label={label}>
      {tabs.map(([key, text]) => (
        <button
          key={key}
          type="button"
          role="tab"
          aria-selected={key === active}
          className={`tab${key === active ? " active" : ""}`}
          onClick={() => onChange(key)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
