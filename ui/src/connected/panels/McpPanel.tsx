// The MCP block of the Profile tab: the account's remote MCP endpoint and its access key (minted or
// rotated here, shown in full only right after), ready-to-paste configuration for four agent
// hosts, and the local switch that lets agents on this computer read raw audio.

import { useEffect, useRef, useState } from "react";
import { ACCOUNT_HOST, mcpStatus, mintMcpKey, rotateMcpKey } from "../../account/client";
import { copyText, getMcpAudioAccess, setMcpAudioAccess } from "../../core/commands";
import { defaultMcpUrl, MCP_HOSTS, mcpSnippet } from "./mcpSnippet";
import "./panels.css";

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return "That didn't work.";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function readPrefixes(raw: unknown): string[] {
  return (Array.isArray(raw) ? raw : [])
    .map((k) => (k && typeof k === "object" ? text((k as Record<string, unknown>).prefix) : ""))
    .filter((p) => p !== "");
}

export function McpPanel() {
  const [url, setUrl] = useState(() => defaultMcpUrl(ACCOUNT_HOST));
  const [prefixes, setPrefixes] = useState<string[]>([]);
  // The full key lives only here, only after it was minted or rotated, and goes with the block.
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [setupOpen, setSetupOpen] = useState(false);
  const [audio, setAudio] = useState(false);
  const alive = useRef(true);

  const loadStatus = async () => {
    try {
      const s = await mcpStatus();
      if (!alive.current) return;
      setUrl(text(s?.url).trim() !== "" ? text(s.url).trim() : defaultMcpUrl(ACCOUNT_HOST));
      setPrefixes(readPrefixes(s?.keys));
    } catch {
      // the last known state stays
    }
  };

  useEffect(() => {
    alive.current = true;
    void loadStatus();
    getMcpAudioAccess().then(
      (on) => alive.current && setAudio(on === true),
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const mainPress = async () => {
    setBusy(true);
    setMessage("");
    try {
      const a = prefixes.length > 0 ? await rotateMcpKey() : await mintMcpKey();
      const fresh = text(a?.key);
      if (!alive.current) return;
      setUrl(text(a?.url).trim() !== "" ? text(a.url).trim() : defaultMcpUrl(ACCOUNT_HOST));
      setKey(fresh);
      const copied = await copyText(fresh);
      if (alive.current) setMessage(copied ? "Copied." : "");
      await loadStatus();
    } catch (e) {
      if (alive.current) setMessage(messageOf(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const copy = async (value: string) => {
    const ok = await copyText(value);
    if (alive.current) setMessage(ok ? "Copied." : "Copy failed.");
  };

  const switchAudio = async (on: boolean) => {
    const before = audio;
    setAudio(on);
    try {
      await setMcpAudioAccess(on);
    } catch {
      if (alive.current) setAudio(before);
    }
  };

  return (
    <section className="me-subsection mcp-section" aria-label="MCP">
      <div className="mcp-head">
        <div>
          <h3 className="panel-title">MCP</h3>
          <p className="panel-hint mcp-key-line">{prefixes.length > 0 ? `${prefixes[0]}…` : "No key yet"}</p>
        </div>
        <div className="panel-row">
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void mainPress()}>
            {busy ? "Working…" : prefixes.length > 0 ? "Rotate" : "Copy key"}
          </button>
          <button type="button" className="btn" disabled={busy} aria-expanded={setupOpen} onClick={() => setSetupOpen((o) => !o)}>
            {setupOpen ? "Hide" : "Setup"}
          </button>
        </div>
      </div>
      {key !== "" ? <code className="mcp-key">{key}</code> : null}
      {message !== "" ? (
        <p className="panel-note" role="status">
          {message}
        </p>
      ) : null}
      {setupOpen ? (
        <div className="mcp-setup">
          <div className="panel-row">
            <code className="mcp-url">{url}</code>
            <button type="button" className="btn" disabled={busy} onClick={() => void copy(url)}>
              Copy URL
            </button>
          </div>
          <div className="panel-row">
            {MCP_HOSTS.map(({ host, label }) => (
              <button key={host} type="button" className="btn" disabled={busy} onClick={() => void copy(mcpSnippet(host, url, key, ACCOUNT_HOST))}>
                {label}
              </button>
            ))}
          </div>
          <label className="panel-check">
            <input type="checkbox" checked={audio} onChange={(e) => void switchAudio(e.target.checked)} />
            <span>Allow agents on this computer to read raw audio</span>
          </label>
        </div>
      ) : null}
    </section>
  );
}
