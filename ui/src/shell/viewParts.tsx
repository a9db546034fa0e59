// Pieces every view draws the same way: the view's frame with its heading, the keys that open a
// card, and the button that asks once more before it does something that cannot be undone.

import { useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";

/** The view's section, labelled by its heading; `head` adds to the heading's row (tabs, a search). */
export function ViewPage({
  view,
  className = "",
  title,
  headClass = "",
  head,
  children,
}: {
  view: string;
  className?: string;
  title: ReactNode;
  headClass?: string;
  head?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className={`view view-${view}${className ? ` ${className}` : ""}`} aria-labelledby="view-title" data-view={view}>
      <header className={`view-head${headClass ? ` ${headClass}` : ""}`}>
        <h1 id="view-title" className="view-title display-face">
          {title}
        </h1>
        {head}
      </header>
      {children}
    </section>
  );
}

/** Enter or Space on the element itself (not on a button inside it) runs `run`, as a click would. */
export function activateOnKey(run: () => void) {
  return (e: ReactKeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      run();
    }
  };
}

/** A danger button that turns into "Sure?" on the first press and runs on the second; leaving it undoes the first. */
export function ConfirmButton({ label, onConfirm }: { label: string; onConfirm: () => void }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <button
      type="button"
      className={`ghost-btn danger${confirming ? " confirming" : ""}`}
      onClick={() => {
        if (!confirming) {
          setConfirming(true);
          return;
        }
        setConfirming(false);
        onConfirm();
      }}
      onBlur={() => setConfirming(false)}
    >
      {confirming ? "Sure?" : label}
    </button>
  );
}
