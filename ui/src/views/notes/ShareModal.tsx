// "Share this note": the note as Markdown for people, as a brief for another AI, or as a meeting
// pack (texts and recording) in a folder or a zip.

import { useRef, useState } from "react";
import { errorText, isDesktopShell, openWithSystem } from "../../core/bridge";
import { copyText, downloadsFolder, exportNote, exportNotePack } from "../../core/commands";
import { ModalCloseRow, ModalFrame } from "../../overlays/overlays";
import {
  buildPackZip,
  downloadFile,
  noteMailFailedText,
  noteMailto,
  packEmailedText,
  packMailFailedText,
  packMailto,
  packSavedText,
  readExport,
  readPack,
  savedText,
} from "./shareRules";

export function ShareModal({ noteId, onClose }: { noteId: string; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const runningRef = useRef(false);

  const run = (work: () => Promise<string>, failure: string) => async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setMessage("");
    setBusy(true);
    try {
      setMessage(await work());
    } catch (e) {
      setMessage(`${failure}: ${errorText(e)}`);
    } finally {
      runningRef.current = false;
      setBusy(false);
    }
  };

  const exported = async (kind: "markdown" | "agent") => readExport(await exportNote(noteId, kind));

  /** Whether the system opened `target`: the window answers a failure when no program could. */
  const opened = (target: string): Promise<boolean> =>
    openWithSystem(target).then(
      () => true,
      () => false,
    );

  const copy = (kind: "markdown" | "agent") =>
    run(
      async () => {
        const e = await exported(kind);
        if (!(await copyText(e.markdown))) return "Couldn't copy — try Save as a file instead.";
        return kind === "agent"
          ? "Copied the agent brief. Paste it into Cursor or ChatGPT and ask for a plan."
          : "Copied the Markdown. Paste it into an email, doc, or chat.";
      },
      "Couldn't export",
    );

  const save = (kind: "markdown" | "agent") =>
    run(
      async () => {
        const e = await exported(kind);
        downloadFile(e.filename, e.markdown, "text/markdown;charset=utf-8");
        const folder = isDesktopShell() ? await downloadsFolder().catch(() => null) : null;
        return savedText(e.filename, folder);
      },
      "Couldn't save",
    );

  const emailNote = run(
    async () => {
      const e = await exported("markdown");
      const copied = await copyText(e.markdown);
      if (!(await opened(noteMailto(e.subject, e.markdown)))) return noteMailFailedText(copied);
      return "Opened your email app. The full note is also on the clipboard if you need to paste.";
    },
    "Couldn't open email",
  );

  const zipPack = async () => {
    const pack = await buildPackZip(noteId);
    downloadFile(pack.zipName, pack.bytes as BlobPart, "application/zip");
    return pack;
  };

  const downloadPack = run(
    async () => {
      if (isDesktopShell()) {
        const pack = await exportNotePack(noteId)
          .then(readPack)
          .catch(() => null);
        // Without a folder the page builds the zip instead.
        if (pack && pack.path.trim() !== "") return packSavedText(pack, await opened(pack.path));
      }
      const zip = await zipPack();
      return `Downloaded ${zip.zipName}.`;
    },
    "Couldn't download pack",
  );

  const emailPack = run(
    async () => {
      const zip = await zipPack();
      const folder = isDesktopShell() ? await downloadsFolder().catch(() => null) : null;
      if (!(await opened(packMailto(zip.manifest.subject, zip.manifest.email_body, folder)))) return packMailFailedText(folder);
      return packEmailedText(folder);
    },
    "Couldn't email pack",
  );

  return (
    <ModalFrame onClose={onClose} className="share-modal" label="Share this note" width={520}>
      <h2 className="modal-title display-face">Share this note</h2>
      <p className="share-lead">Send it to a person, or hand it to another AI so it can help you plan.</p>
      <section className="share-section" aria-label="Meeting pack">
        <h3>Meeting pack</h3>
        <p>Note, transcript, and recording in one folder.</p>
        <div className="share-buttons">
          <button type="button" className="btn primary" disabled={busy} onClick={downloadPack}>
            Download
          </button>
          <button type="button" className="btn" disabled={busy} onClick={emailPack}>
            Email
          </button>
        </div>
      </section>
      <section className="share-section" aria-label="For people">
        <h3>For people</h3>
        <div className="share-buttons">
          <button type="button" className="btn" disabled={busy} onClick={copy("markdown")}>
            Copy Markdown
          </button>
          <button type="button" className="btn" disabled={busy} onClick={save("markdown")}>
            Save .md file
          </button>
          <button type="button" className="btn" disabled={busy} onClick={emailNote}>
            Email note
          </button>
        </div>
      </section>
      <section className="share-section" aria-label="For an AI agent">
        <h3>For an AI agent</h3>
        <p>Summary, tasks, mind map, related notes, and transcript — plus instructions to make a plan without making things up.</p>
        <div className="share-buttons">
          <button type="button" className="btn" disabled={busy} onClick={copy("agent")}>
            Copy for an agent
          </button>
          <button type="button" className="btn" disabled={busy} onClick={save("agent")}>
            Save agent brief
          </button>
        </div>
      </section>
      {message ? (
        <p className={`share-message${message.startsWith("Couldn't") ? " is-error" : ""}`} role="status">
          {message}
        </p>
      ) : null}
      {busy ? <p className="share-preparing">Preparing…</p> : null}
      <ModalCloseRow onClose={onClose} />
    </ModalFrame>
  );
}
