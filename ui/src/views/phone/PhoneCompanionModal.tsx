// The phone companion modal: asks the core for a pairing code and the phone link, shows them with a
// QR code, and follows the pairing state live (the "pocket-status" event and a status call every 3 s)
// until the phone records.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listen, errorText, type Unlisten } from "../../core/bridge";
import { pocketPair, pocketStatus } from "../../core/commands";
import { isOpenableLink } from "../../core/webLink";
import { ModalFrame, OverlayGate } from "../../overlays/overlays";
import {
  afterPairing,
  firstStep,
  linkText,
  pendingLine,
  qrDrawing,
  readPairing,
  readStatus,
  statusLine,
  type PocketStatus,
} from "./pairing";
import "./phone.css";

const STATUS_EVERY_MS = 3000;

function QrCode({ link }: { link: string }) {
  // Rebuilt only when the link changes.
  const drawing = useMemo(() => qrDrawing(link), [link]);
  return (
    <svg
      className="pocket-qr"
      role="img"
      aria-label="QR code to open vorda on your phone"
      viewBox={`0 0 ${drawing.size} ${drawing.size}`}
      shapeRendering="crispEdges"
    >
      <rect width={drawing.size} height={drawing.size} fill="#fff" />
      <path d={drawing.path} fill="#000" />
    </svg>
  );
}

export function PhoneCompanionModal({ onClose }: { onClose: () => void }) {
  const [status, setStatus] = useState<PocketStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const pair = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = readPairing(await pocketPair());
      if (alive.current && answer) setStatus((previous) => afterPairing(previous, answer));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    let unlisten: Unlisten | null = null;
    let stopped = false;
    void pair();
    listen("pocket-status", (e) => {
      const next = readStatus(e.payload);
      if (next && !stopped) setStatus(next);
    }).then(
      (u) => (stopped ? u() : (unlisten = u)),
      () => {},
    );
    const timer = setInterval(() => {
      pocketStatus().then(
        (v) => {
          const next = readStatus(v);
          if (next && !stopped) setStatus(next);
        },
        (e) => {
          if (!stopped) setError(errorText(e));
        },
      );
    }, STATUS_EVERY_MS);
    return () => {
      alive.current = false;
      stopped = true;
      clearInterval(timer);
      unlisten?.();
    };
  }, [pair]);

  const link = status?.phone_url ?? null;
  const safeLink = link !== null && isOpenableLink(link) ? link : null;
  const waiting = pendingLine(status?.pending ?? 0);
  const shownError = error ?? status?.last_error ?? null;
  // No pairing runs and something went wrong: nothing is on its way, so nothing says it is.
  const stalled = !busy && shownError !== null;
  const line = statusLine(status, stalled);

  return (
    <ModalFrame onClose={onClose} className="pocket-modal" label="Phone companion" width={460}>
      <h2 className="modal-title pocket-title display-face">Phone companion</h2>
      <p className="pocket-lead">
        Record on your phone. Once connected, it stays connected. Audio streams here as you talk — even if you are not on
        the same Wi{"\u2011"}Fi.
      </p>
      {status?.code ? (
        <p className="pocket-code" aria-label="pairing code">
          {status.code}
        </p>
      ) : null}
      {safeLink ? <QrCode link={safeLink} /> : null}
      {link ? (
        <p className="pocket-link">
          On your phone open
          <br />
          {safeLink ? (
            <a href={safeLink} target="_blank" rel="noopener noreferrer">
              {linkText(safeLink)}
            </a>
          ) : (
            <span>{linkText(link)}</span>
          )}
        </p>
      ) : null}
      {line !== null ? <p className={`pocket-status${status?.recording ? " live" : ""}`}>{line}</p> : null}
      {waiting ? <p className="pocket-pending">{waiting}</p> : null}
      {shownError ? (
        <p className="pocket-error" role="alert">
          {shownError}
        </p>
      ) : null}
      <ol className="pocket-steps">
        <li>{firstStep({ link: Boolean(link), square: Boolean(safeLink) }, stalled)}</li>
        <li>
          Tap <b>Add to Home Screen</b> if you want an app icon.
        </li>
        <li>
          Type the code, then tap <b>Record</b>. You only do this once.
        </li>
        <li>You can lock the phone. Do not swipe vorda away or the mic stops.</li>
      </ol>
      <div className="pocket-actions">
        <button type="button" className="btn" disabled={busy} onClick={() => void pair()}>
          {busy ? "Working…" : "New code"}
        </button>
        <button type="button" className="btn btn-primary" onClick={onClose}>
          Done
        </button>
      </div>
    </ModalFrame>
  );
}

/** Opens the modal on the page event "vorda:open-phone" (the capture options send it). */
export function PhoneCompanionHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener("vorda:open-phone", onOpen);
    return () => window.removeEventListener("vorda:open-phone", onOpen);
  }, []);
  return (
    <OverlayGate open={open}>
      <PhoneCompanionModal onClose={() => setOpen(false)} />
    </OverlayGate>
  );
}
