// Whether the window is in the narrow layout (at most `NARROW_MAX_WIDTH` wide), kept current.

import { useEffect, useState } from "react";
import { NARROW_MAX_WIDTH } from "./shortcuts";

export function useNarrow(): boolean {
  const query = `(max-width: ${NARROW_MAX_WIDTH}px)`;
  const [narrow, setNarrow] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const mq = window.matchMedia(query);
    const on = () => setNarrow(mq.matches);
    mq.addEventListener("change", on);
    return () => mq.removeEventListener("change", on);
  }, [query]);
  return narrow;
}
