// A list drawn a step at a time (useStepwise) whose reader jumps ahead of the steps (End, a fast
// wheel): once the space kept for the rows not drawn yet comes into sight, every row is drawn at
// once, and a reader who was at the very end of the scrolling area stays at its end while the rows
// take their real heights. Stepping alone moved the end away under the reader: each press of End
// landed where the drawn rows ended (a 600-turn transcript at turn 60, 180, 300 …).
//
// End and Ctrl+End are taken over while rows are still to be drawn: the browser's own scroll to the
// end glides towards the end as it stood at the key press, where only an estimate of the rows not
// drawn yet held their room, and stopped there once they were drawn (at turn 519 to 530 of 600).
// Instead every row is drawn at once and the reader is taken to the real end and kept there.

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { isTyping } from "./shortcuts";

/** Frames the reader is kept at the end after the rest is drawn, while the rows settle. */
const SETTLE_FRAMES = 60;
/** Scrolling up by more than this while kept at the end gives the reader the scroll back. */
const LET_GO_PX = 40;

function scrollerOf(el: Element): Element {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return document.scrollingElement ?? document.documentElement;
}

const atEnd = (s: Element) => s.scrollTop > 0 && s.scrollTop + s.clientHeight >= s.scrollHeight - 2;

/** Keeps `s` scrolled to its end for a while, unless the reader scrolls away. */
function holdAtEnd(s: Element): void {
  let frames = 0;
  let placed = Number.NaN;
  const hold = () => {
    // Rows that came out shorter than their estimate pull the end up under the reader, who is still at it.
    if (!Number.isNaN(placed) && s.scrollTop < placed - LET_GO_PX && !atEnd(s)) return;
    s.scrollTop = s.scrollHeight;
    placed = s.scrollTop;
    if (++frames < SETTLE_FRAMES) requestAnimationFrame(hold);
  };
  hold();
}

/**
 * Watches `reserve`, the element that keeps the room of the rows not drawn yet (rendered while `more`):
 * when any of it is in sight, `showAll` runs, and the reader at the end stays there.
 */
export function useReaderAhead(reserve: RefObject<Element | null>, more: boolean, shown: number, showAll: () => void): void {
  const pin = useRef<Element | null>(null);
  useEffect(() => {
    const el = reserve.current;
    if (!more || !el || typeof IntersectionObserver === "undefined") return;
    const watch = new IntersectionObserver((seen) => {
      if (!seen.some((e) => e.isIntersecting)) return;
      const s = scrollerOf(el);
      if (atEnd(s)) pin.current = s;
      showAll();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, [reserve, more, showAll]);
  useEffect(() => {
    if (!more) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "End" || e.altKey || e.shiftKey || isTyping(e.target)) return;
      const el = reserve.current;
      if (!el) return;
      const s = scrollerOf(el);
      // The key scrolls what holds the focus: another scrolling area keeps it.
      const focus = document.activeElement;
      if (focus && focus !== document.body && !s.contains(focus)) return;
      e.preventDefault();
      pin.current = s;
      showAll();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [reserve, more, showAll]);
  useLayoutEffect(() => {
    const s = pin.current;
    if (!s || more) return;
    pin.current = null;
    holdAtEnd(s);
  }, [more, shown]);
}
