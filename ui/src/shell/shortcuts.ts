// The frame's keyboard shortcuts and the window's minimum size.

export interface Shortcut {
  key: string;
  mod?: boolean;
  alt?: boolean;
  shift?: boolean;
  whileTyping?: boolean;
  run: () => void;
}

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** "⌘" on a Mac, iPhone or iPad, else "Ctrl". */
export function modifierLabel(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): string {
  return /mac|iphone|ipad/i.test(platform) ? "⌘" : "Ctrl";
}

/** Whether the focus is in a field where keys are typed. */
export function isTyping(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === "input" || tag === "textarea" || tag === "select") return true;
  return el.isContentEditable === true || el.getAttribute?.("contenteditable") === "true";
}

/** The first shortcut that a key press matches, or null. */
export function matchShortcut(entries: Shortcut[], e: KeyInput, typing: boolean): Shortcut | null {
  const key = e.key.toLowerCase();
  const mod = e.ctrlKey || e.metaKey;
  for (const s of entries) {
    if (s.key !== key) continue;
    if (mod !== (s.mod ?? false)) continue;
    if (e.altKey !== (s.alt ?? false)) continue;
    if (s.shift !== undefined && e.shiftKey !== s.shift) continue;
    if (typing && !s.whileTyping) continue;
    return s;
  }
  return null;
}

export const BASE_MIN_WIDTH = 390;
export const BASE_MIN_HEIGHT = 844;
export const NARROW_EXTRA_HEIGHT = 160;
export const NARROW_MAX_WIDTH = 860;

/** `titleScrollWidth` and `nav.scrollWidth`: the width each row's content needs (flexRowContentWidth). */
export interface FrameMeasures {
  windowWidth: number;
  titleScrollWidth: number;
  titleHeight: number;
  nav: { scrollWidth: number; height: number } | null;
}

/**
 * The width a flex row needs to show its content: its side paddings and gaps, the width of every
 * child that cannot shrink, and the minimum width of every child that can. (The row's own
 * scrollWidth is no measure: a row as wide as the window is never narrower than the window.)
 */
export function flexRowContentWidth(row: HTMLElement): number {
  const style = getComputedStyle(row);
  const px = (v: string) => parseFloat(v) || 0;
  const children = [...row.children].filter((c) => getComputedStyle(c).display !== "none");
  let width = px(style.paddingLeft) + px(style.paddingRight) + px(style.columnGap) * Math.max(0, children.length - 1);
  for (const child of children) {
    const own = getComputedStyle(child);
    const margins = px(own.marginLeft) + px(own.marginRight);
    width += margins + (px(own.flexShrink) > 0 ? px(own.minWidth) : child.getBoundingClientRect().width);
  }
  return width;
}

/** The minimum window size the frame needs. */
export function minimumSize(m: FrameMeasures): { width: number; height: number } {
  let width = Math.max(BASE_MIN_WIDTH, Math.ceil(m.titleScrollWidth));
  let height = BASE_MIN_HEIGHT;
  if (m.windowWidth <= NARROW_MAX_WIDTH && m.nav) {
    width = Math.max(width, Math.ceil(m.nav.scrollWidth));
    height = Math.max(BASE_MIN_HEIGHT, Math.ceil(m.titleHeight + m.nav.height + NARROW_EXTRA_HEIGHT));
  }
  return { width, height };
}

/** Applies a minimum size only when it differs from the last one applied. */
export function minSizeApplier(apply: (width: number, height: number) => unknown): (size: { width: number; height: number }) => void {
  let last: { width: number; height: number } | null = null;
  return (size) => {
    if (last && last.width === size.width && last.height === size.height) return;
    last = size;
    try {
      Promise.resolve(apply(size.width, size.height)).catch(() => {});
    } catch {
      // nothing outside the desktop window
    }
  };
}
