import { useEffect, useRef } from "react";

/** A ref that is true while the component is mounted: work that ends after it is gone sets nothing. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
