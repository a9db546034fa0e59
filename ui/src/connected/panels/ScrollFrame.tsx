// A scrolling frame inside a panel, with the page's own scroll rail beside it.

import type { ReactNode, RefObject } from "react";
import { ModalRail } from "../../overlays/overlays";

export function ScrollFrame({ className, scroller, children }: { className: string; scroller: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  return (
    <div className={`scroll-frame ${className}`}>
      <div className="scroll-frame-area" ref={scroller}>
        {children}
      </div>
      <ModalRail scroller={scroller} />
    </div>
  );
}
