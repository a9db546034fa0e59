// Developer feedback: people whose account carries the developer mark report a problem with any
// control by tapping it five times quickly; a card names the control and sends a typed note with the
// control's identity and the page address. For everybody else nothing listens.

import { useEffect, useRef, useState } from "react";
import { errorText } from "../core/bridge";
import "./dictation.css";

export const FEEDBACK_TAPS = 5;
export const FEEDBACK_WINDOW_MS = 700;
export const FEEDBACK_LABEL_CHARS = 80;

export interface DevFeedbackBody {
  selector: string;
  label: string;
  href: string;
  note: string;
}

const CONTROL_TAGS = new Set(["button", "a", "input", "textarea", "select"]);

/** The control a release lands on: the nearest button, link, field or element with data-dev or an id. */
export function controlOf(target: Element): Element {
  for (let el: Element | null = target; el; el = el.parentElement) {
    if (CONTROL_TAGS.has(el.tagName.toLowerCase()) || el.hasAttribute("data-dev") || el.id !== "") return el;
  }
  return target;
}

export function controlKey(el: Element): string {
  for (const v of [el.getAttribute("data-dev"), el.id, el.getAttribute("aria-label"), el.getAttribute("title")]) {
    const t = (v ?? "").trim();
    if (t !== "") return t;
  }
  const tag = el.tagName.toLowerCase();
  const first = (el.getAttribute("class") ?? "").trim().split(/\s+/)[0] ?? "";
  return first === "" ? tag : `${tag}.${first}`;
}

export function controlLabel(el: Element): string {
  const key = controlKey(el);
  const text = Array.from((el.textContent ?? "").replace(/\s+/g, " ").trim()).slice(0, FEEDBACK_LABEL_CHARS).join("");
  return text === "" || text === key ? key : `${key} — ${text}`;
}

interface Card {
  key: string;
  label: string;
}

export function DevFeedbackVeil({
  me,
  send,
}: {
  me: { developer?: boolean } | null | undefined;
  send: (body: DevFeedbackBody) => Promise<unknown>;
}) {
  const developer = me?.developer === true;
  const [card, setCard] = useState<Card | null>(null);
  const [note, setNote] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const veil = useRef<HTMLDivElement>(null);
  const taps = useRef<{ key: string; times: number[] } | null>(null);

  useEffect(() => {
    if (!developer) return;
    const onUp = (e: PointerEvent) => {
      const target = e.target;
      if (!(target instanceof Element) || veil.current?.contains(target)) return;
      const control = controlOf(target);
      const key = controlKey(control);
      const now = performance.now();
      const last = taps.current;
      const times = last && last.key === key ? last.times.filter((t) => now - t < FEEDBACK_WINDOW_MS) : [];
      times.push(now);
      taps.current = { key, times };
      if (times.length < FEEDBACK_TAPS) return;
      taps.current = null;
      e.preventDefault();
      e.stopImmediatePropagation();
      setCard({ key, label: controlLabel(control) });
      setNote("");
      setError("");
    };
    document.addEventListener("pointerup", onUp, true);
    return () => document.removeEventListener("pointerup", onUp, true);
  }, [developer]);

  if (!developer || !card) return null;

  const submit = async () => {
    const text = note.trim();
    if (text === "") {
      setError("Type what is wrong.");
      return;
    }
    setSending(true);
    setError("");
    try {
      await send({ selector: card.key, label: card.label, href: window.location.href, note: text });
      setCard(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div
      ref={veil}
      className="dev-veil"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) setCard(null);
      }}
    >
      <div className="dev-card" role="dialog" aria-modal="true" aria-label={card.label}>
        <h2 className="dev-card-title">{card.label}</h2>
        <textarea
          className="dict-field dev-card-note"
          aria-label="What is wrong"
          autoFocus
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        {error !== "" ? <p className="dict-message">{error}</p> : null}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => setCard(null)}>
            Close
          </button>
          <button type="button" className="btn" disabled={sending} onClick={() => void submit()}>
            {sending ? "Sending…" : "Send"}
          </button>
        </div>
      </div>
    </div>
  );
}
