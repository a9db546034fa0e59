// Long lists draw a step of rows at a time: the next step once the list's end comes near (within
// 800 px of sight), so opening or scrolling a list costs the same for a hundred rows as for ten
// thousand. Where the page cannot watch for that (no IntersectionObserver), every row is drawn.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

export function useStepwise<E extends Element>(
  total: number,
  step: number,
): { shown: number; more: boolean; sentinel: RefObject<E | null>; showAll: () => void } {
  const canStep = typeof IntersectionObserver !== "undefined";
  const [limit, setLimit] = useState(step);
  const showAll = useCallback(() => setLimit(Number.POSITIVE_INFINITY), []);
  const sentinel = useRef<E>(null);
  const more = canStep && total > limit;
  useEffect(() => {
    const el = sentinel.current;
    if (!more || !el) return;
    const watch = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) setLimit((l) => l + step);
      },
      { rootMargin: "800px 0px" },
    );
    watch.observe(el);
    return () => watch.disconnect();
  }, [more, limit, step]);
  return { shown: canStep ? Math.min(limit, total) : total, more, sentinel, showAll };
}
