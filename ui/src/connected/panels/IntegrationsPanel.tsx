// The outside accounts the web service connects for the signed-in person: Google (calendar and
// Drive), Jobber, GitHub and extra calendar feeds. Connecting is a browser round trip the service
// runs; what is picked in Drive and GitHub becomes a brain of the knowledge graph.

import { Children, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  addConnectedCalendar,
  disconnectGithub,
  disconnectGoogle,
  disconnectJobber,
  githubRepoCatalog,
  githubStatus,
  googleDriveCatalog,
  googleStatus,
  hasAccount,
  jobberStatus,
  listConnectedCalendars,
  removeConnectedCalendar,
  saveGithubPick,
  saveGoogleDrivePick,
  saveToDrive,
  startGithub,
  startGoogle,
  startJobber,
  syncGoogleDriveBrain,
  type GoogleStatus,
} from "../../account/client";
import { isOpenableLink } from "../../core/webLink";
import { refreshGithubBrains } from "../sync";
import {
  buildDriveTree,
  bytesToBase64,
  coveredByAncestor,
  filterDriveTree,
  isFolder,
  isPicked,
  readDriveItems,
  togglePick,
  uploadParent,
  visibleChildren,
  type DriveItem,
  type DriveNode,
} from "./driveTree";
import { browserRoundTrip, GITHUB_DEADLINE_MS, GOOGLE_DEADLINE_MS, JOBBER_DEADLINE_MS } from "./roundTrip";
import { ScrollFrame } from "./ScrollFrame";
import { messageOf, noteLine, text, useBusyAction, type Note } from "./panelAction";
import "./panels.css";

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// ---- the panel -------------------------------------------------------------------------------------

export function IntegrationsPanel({ showTitle = true }: { showTitle?: boolean }) {
  const [changes, setChanges] = useState(0);
  const changed = useCallback(() => setChanges((n) => n + 1), []);
  return (
    <section className="integrations">
      {showTitle ? <h2 className="modal-title display-face">Integrations</h2> : null}
      <GoogleCard onChange={changed} />
      <JobberCard onChange={changed} />
      <GithubCard onChange={changed} />
      <OtherCalendarsCard changes={changes} onChange={changed} />
    </section>
  );
}

// ---- one card ----------------------------------------------------------------------------------------

function LinkIcon() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <path d="M10 13a5 5 0 0 0 7.07 0l3-3a5 5 0 0 0-7.07-7.07l-1.5 1.5" />
      <path d="M14 11a5 5 0 0 0-7.07 0l-3 3a5 5 0 0 0 7.07 7.07l1.5-1.5" />
    </svg>
  );
}

export function IntegrationCard({
  name,
  connected,
  detail,
  busy = false,
  connectLabel = "Connect",
  manageLabel,
  onConnect,
  onDisconnect,
  onManage,
  children,
}: {
  name: string;
  connected: boolean;
  detail?: string;
  busy?: boolean;
  connectLabel?: string;
  manageLabel?: string;
  onConnect?: () => void;
  onDisconnect?: () => void;
  onManage?: () => void;
  children?: ReactNode;
}) {
  const body = Children.toArray(children);
  return (
    <div className={`integration-card${connected ? " on" : ""}`} data-service={name}>
      <div className="integration-head">
        <div className="integration-name">
          <strong>{name}</strong>
          {detail ? <span className="integration-detail">{detail}</span> : null}
        </div>
        <div className="integration-actions">
          {manageLabel && onManage ? (
            <button type="button" className="btn" disabled={busy} onClick={onManage}>
              {manageLabel}
            </button>
          ) : null}
          {connected ? (
            <button
              type="button"
              className="btn icon-btn integration-off"
              aria-label="Disconnect"
              title="Disconnect"
              disabled={busy}
              onClick={(e) => {
                e.stopPropagation();
                onDisconnect?.();
              }}
            >
              <LinkIcon />
            </button>
          ) : onConnect ? (
            <button type="button" className="btn btn-primary" disabled={busy} onClick={onConnect}>
              {busy ? "Waiting…" : connectLabel}
            </button>
          ) : null}
        </div>
      </div>
      {body.length > 0 ? <div className="integration-body">{body}</div> : null}
    </div>
  );
}

// ---- Google ------------------------------------------------------------------------------------------

export const GOOGLE_NEEDS_ACCOUNT = "Sign in to connect Google Calendar and Drive.";

function GoogleCard({ onChange }: { onChange: () => void }) {
  const [account] = useState(hasAccount);
  const [status, setStatus] = useState<GoogleStatus>({ connected: false });
  const [driveOpen, setDriveOpen] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const { busy, run, alive } = useBusyAction(setNote);

  const load = useCallback(async (first: boolean) => {
    let s: GoogleStatus;
    try {
      s = await googleStatus();
    } catch {
      s = { connected: false };
    }
    if (!alive.current) return s;
    setStatus(s);
    if (first && s.connected) {
      if (s.driveNeedsPick === true) setDriveOpen(true);
      else syncGoogleDriveBrain(s).catch(() => {});
    }
    return s;
  }, [alive]);

  useEffect(() => {
    void load(true);
  }, [load]);

  const connected = account && status.connected === true;
  // Signed out the card offers no connect button; it says what would.
  const detail = connected
    ? [text(status.email), "Calendar"].filter((s) => s !== "").join(" · ")
    : account
      ? undefined
      : GOOGLE_NEEDS_ACCOUNT;

  const connect = () =>
    run(async () => {
      const a = await startGoogle();
      if (a?.connected === true) {
        await load(false);
        onChange();
        return;
      }
      if (!text(a?.url)) throw new Error("Google did not return a sign-in link.");
      await browserRoundTrip(a.url, googleStatus, GOOGLE_DEADLINE_MS);
      await load(false);
      onChange();
    });

  const disconnect = async () => {
    try {
      await disconnectGoogle();
    } catch {
      return;
    }
    setDriveOpen(false);
    await load(false);
    onChange();
  };

  return (
    <IntegrationCard
      name="Google"
      connected={connected}
      detail={detail}
      busy={busy}
      manageLabel={connected ? (driveOpen ? "Hide" : "Drive") : undefined}
      onManage={() => setDriveOpen((o) => !o)}
      onConnect={account ? () => void connect() : undefined}
      onDisconnect={() => void disconnect()}
    >
      {connected && driveOpen ? (
        <div className="drive-part">
          <p className="panel-hint">Calendar and Drive share this sign-in.</p>
          <DrivePicker
            setNote={setNote}
            onSaved={(answer, message) => {
              setStatus(answer);
              setNote({ ok: true, text: message });
              if (answer.driveNeedsPick !== true) setDriveOpen(false);
            }}
          />
          <CalendarFeedForm setNote={setNote} onChange={onChange} />
        </div>
      ) : null}
      {noteLine(note)}
    </IntegrationCard>
  );
}

function driveNodeCount(s: GoogleStatus): number {
  return list(s.drive?.nodes).length;
}

function DrivePicker({
  setNote,
  onSaved,
}: {
  setNote: (n: Note) => void;
  onSaved: (answer: GoogleStatus, message: string) => void;
}) {
  const [items, setItems] = useState<DriveItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    googleDriveCatalog().then(
      (c) => {
        if (!alive.current) return;
        setItems(readDriveItems(c?.items));
        setPicked(list(c?.picked).filter((p): p is string => typeof p === "string"));
        setLoading(false);
      },
      (e) => {
        if (!alive.current) return;
        setLoading(false);
        setFailed(true);
        setNote({ ok: false, text: messageOf(e) });
      },
    );
    return () => {
      alive.current = false;
    };
  }, [setNote]);

  const tree = useMemo(() => buildDriveTree(items), [items]);
  const searching = search.trim() !== "";
  const shown = useMemo(() => filterDriveTree(tree.top, search), [tree, search]);

  const toggle = (id: string) => setPicked((p) => togglePick(tree, p, id));

  const save = async () => {
    setSaving(true);
    setNote(null);
    try {
      const answer = await saveGoogleDrivePick(picked);
      await syncGoogleDriveBrain(answer);
      const n = driveNodeCount(answer);
      if (alive.current) setSaving(false);
      onSaved(answer, n > 0 ? `Saved. ${n} on the mind map.` : "Saved. Nothing from Drive on the mind map.");
    } catch (e) {
      if (alive.current) setSaving(false);
      setNote({ ok: false, text: messageOf(e) });
    }
  };

  const upload = async (file: File) => {
    setUploading(true);
    setNote(null);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const answer = await saveToDrive(file.name, bytesToBase64(bytes), uploadParent(items, picked));
      await syncGoogleDriveBrain();
      setNote({ ok: true, text: `Saved ${text(answer?.name)} to Drive.` });
    } catch (e) {
      setNote({ ok: false, text: messageOf(e) });
    } finally {
      if (alive.current) setUploading(false);
    }
  };

  const row = (node: DriveNode, depth: number): ReactNode => {
    const kids = visibleChildren(node, searching);
    const isOpen = kids.length > 0 && (searching || open.has(node.id));
    const covered = coveredByAncestor(tree, picked, node.id) && !picked.includes(node.id);
    const on = isPicked(tree, picked, node.id);
    const pressName = () => {
      if (kids.length > 0) {
        setOpen((o) => {
          const next = new Set(o);
          if (next.has(node.id)) next.delete(node.id);
          else next.add(node.id);
          return next;
        });
      } else if (!covered) toggle(node.id);
    };
    return (
      <li key={node.id} className={`drive-node${isFolder(node) ? " dir" : " file"}`} data-id={node.id}>
        <div className="drive-row" style={{ paddingLeft: `${depth * 14}px` }}>
          <input
            type="checkbox"
            className="drive-mark"
            aria-label={node.name}
            checked={on}
            disabled={covered}
            title={covered ? "Inside a folder you already picked" : undefined}
            onChange={() => !covered && toggle(node.id)}
          />
          <button type="button" className="drive-name" aria-expanded={kids.length > 0 ? isOpen : undefined} onClick={pressName}>
            {kids.length > 0 ? (isOpen ? "▾ " : "▸ ") : ""}
            {node.name}
          </button>
        </div>
        {isOpen ? <ul className="drive-list">{kids.map((k) => row(k, depth + 1))}</ul> : null}
      </li>
    );
  };

  return (
    <div className="drive-picker">
      {loading ? (
        <p className="panel-hint">Loading Drive…</p>
      ) : failed ? null : items.length === 0 ? (
        <p className="panel-hint">No folders came back from Drive.</p>
      ) : (
        <>
          <label className="panel-field">
            <span>Search</span>
            <input type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <ScrollFrame className="drive-frame" scroller={scroller}>
            {shown.length === 0 ? <p className="panel-hint">No match.</p> : <ul className="drive-list">{shown.map((n) => row(n, 0))}</ul>}
          </ScrollFrame>
        </>
      )}
      <div className="panel-row">
        <button type="button" className="btn" disabled={picked.length === 0} onClick={() => setPicked([])}>
          Clear
        </button>
        <button type="button" className="btn btn-primary" disabled={saving || loading} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
        <button type="button" className="btn" disabled={uploading || loading} onClick={() => chooser.current?.click()}>
          {uploading ? "Uploading…" : "Save to Drive"}
        </button>
        <input
          ref={chooser}
          type="file"
          hidden
          aria-label="File for Drive"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void upload(file);
          }}
        />
      </div>
    </div>
  );
}

function CalendarFeedForm({ setNote, onChange }: { setNote: (n: Note) => void; onChange: () => void }) {
  const [open, setOpen] = useState(false);
  const [link, setLink] = useState("");
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);

  const add = async () => {
    setSaving(true);
    try {
      const n = name.trim();
      await addConnectedCalendar(n !== "" ? { url: link.trim(), name: n } : { url: link.trim() });
      setLink("");
      setName("");
      setOpen(false);
      onChange();
    } catch (e) {
      setNote({ ok: false, text: messageOf(e) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="feed-form">
      <button type="button" className="link-btn" onClick={() => setOpen((o) => !o)}>
        {open ? "Hide other calendar" : "Other calendar link"}
      </button>
      {open ? (
        <>
          <label className="panel-field">
            <span>Calendar link</span>
            <input type="url" placeholder="https://… or webcal://…" value={link} onChange={(e) => setLink(e.target.value)} />
          </label>
          <label className="panel-field">
            <span>Name (optional)</span>
            <input placeholder="Work, Family…" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <p className="panel-hint">Outlook, Apple, Fastmail, and others. Google Calendar is already on through this sign-in.</p>
          <button type="button" className="btn btn-primary" disabled={saving || link.trim() === ""} onClick={() => void add()}>
            {saving ? "Saving…" : "Add feed"}
          </button>
        </>
      ) : null}
    </div>
  );
}

// ---- other calendars ------------------------------------------------------------------------------

interface Feed {
  id: string;
  name: string;
  hint: string;
}

function readFeeds(answer: unknown): Feed[] {
  const raw = answer && typeof answer === "object" ? (answer as Record<string, unknown>).calendars : undefined;
  return list(raw)
    .filter((f): f is Record<string, unknown> => !!f && typeof f === "object")
    .map((f) => ({ id: text(f.id), name: text(f.name), hint: text(f.hint) }));
}

function OtherCalendarsCard({ changes, onChange }: { changes: number; onChange: () => void }) {
  const [account, setAccount] = useState(false);
  const [feeds, setFeeds] = useState<Feed[]>([]);
  const [showList, setShowList] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const { busy, run } = useBusyAction(setNote);

  useEffect(() => {
    let live = true;
    const a = hasAccount();
    setAccount(a);
    listConnectedCalendars().then(
      (answer) => live && setFeeds(readFeeds(answer)),
      () => live && setFeeds([]),
    );
    return () => {
      live = false;
    };
  }, [changes]);

  if (!account || feeds.length === 0) return null;

  const remove = (id: string) =>
    run(async () => {
      const answer = await removeConnectedCalendar(id);
      setFeeds(readFeeds(answer));
      onChange();
    });

  return (
    <IntegrationCard
      name="Other calendars"
      connected
      detail={feeds.length === 1 ? feeds[0].name : `${feeds.length} extra feeds`}
      manageLabel={showList ? "Hide" : "Manage"}
      onManage={() => setShowList((s) => !s)}
    >
      {showList ? (
        <ul className="feed-list">
          {feeds.map((f) => (
            <li key={f.id}>
              <span className="feed-name">{f.name}</span>
              <span className="panel-hint">{f.hint}</span>
              <button type="button" className="btn" disabled={busy} onClick={() => void remove(f.id)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {noteLine(note)}
    </IntegrationCard>
  );
}

// ---- GitHub --------------------------------------------------------------------------------------------

interface GithubState {
  connected: boolean;
  login: string;
  repos: string[];
  install_url: string;
}

const repoName = (r: unknown) => (typeof r === "string" ? r : r && typeof r === "object" ? text((r as Record<string, unknown>).full_name) : "");

function readGithub(raw: unknown): GithubState {
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return {
    connected: o.connected === true,
    login: text(o.login),
    repos: list(o.repos).map(repoName).filter((r) => r !== ""),
    install_url: text(o.install_url),
  };
}

function GithubCard({ onChange }: { onChange: () => void }) {
  const [status, setStatus] = useState<GithubState>(readGithub({}));
  const [repos, setRepos] = useState<string[]>([]);
  const [picked, setPicked] = useState<string[]>([]);
  const [listOpen, setListOpen] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const { busy, run, alive } = useBusyAction(setNote);
  const scroller = useRef<HTMLDivElement>(null);

  const load = useCallback(async () => {
    let s: GithubState;
    try {
      s = readGithub(await githubStatus());
    } catch {
      s = readGithub({});
    }
    let all: string[] = [];
    let chosen: string[] = [];
    if (s.connected) {
      try {
        const c = await githubRepoCatalog();
        all = list(c?.repos).map(repoName).filter((r) => r !== "");
        chosen = list(c?.picked).filter((p): p is string => typeof p === "string");
      } catch {
        // no list this time
      }
    }
    if (!alive.current) return;
    setStatus(s);
    setRepos(all);
    setPicked(chosen);
    if (!s.connected) setListOpen(false);
  }, [alive]);

  useEffect(() => {
    void load();
  }, [load]);

  const connect = () =>
    run(async () => {
      const a = await startGithub();
      if (a?.connected === true) {
        await load();
        onChange();
        return;
      }
      if (!text(a?.url)) throw new Error("GitHub did not return a sign-in link.");
      await browserRoundTrip(a.url, githubStatus, GITHUB_DEADLINE_MS);
      await load();
      onChange();
    });

  const disconnect = async () => {
    try {
      await disconnectGithub();
    } catch {
      return;
    }
    setListOpen(false);
    await load();
    onChange();
  };

  const save = () =>
    run(async () => {
      const answer = await saveGithubPick(picked);
      if (!alive.current) return;
      setStatus(readGithub(answer));
      void refreshGithubBrains(true).catch(() => {});
      setListOpen(false);
      setNote(null);
    });

  const toggle = (name: string) => setPicked((p) => (p.includes(name) ? p.filter((x) => x !== name) : [...p, name]));
  const n = status.repos.length;
  const detail = status.connected ? [status.login, n > 0 ? `${n} ${n === 1 ? "repo" : "repos"}` : ""].filter((s) => s !== "").join(" · ") : undefined;
  const install = !status.connected && status.install_url !== "" && isOpenableLink(status.install_url) ? status.install_url : "";

  return (
    <IntegrationCard
      name="GitHub"
      connected={status.connected}
      detail={detail}
      busy={busy}
      manageLabel={status.connected && repos.length > 0 ? (listOpen ? "Hide" : "Repos") : undefined}
      onManage={() => setListOpen((o) => !o)}
      onConnect={() => void connect()}
      onDisconnect={() => void disconnect()}
    >
      {status.connected && listOpen ? (
        <div className="repo-part">
          <ScrollFrame className="repo-frame" scroller={scroller}>
            <ul className="repo-list">
              {repos.map((r) => (
                <li key={r}>
                  <label className="repo-row">
                    <input type="checkbox" checked={picked.includes(r)} onChange={() => toggle(r)} />
                    <span>{r}</span>
                  </label>
                </li>
              ))}
            </ul>
          </ScrollFrame>
          <div className="panel-row">
            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      ) : null}
      {install !== "" ? (
        <a className="link-btn" href={install} target="_blank" rel="noopener noreferrer">
          Install on GitHub
        </a>
      ) : null}
      {noteLine(note)}
    </IntegrationCard>
  );
}

// ---- Jobber --------------------------------------------------------------------------------------------

interface JobberState {
  configured: boolean;
  connected: boolean;
  accountName: string;
}

function readJobber(raw: unknown): JobberState {
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const acct = o.account && typeof o.account === "object" ? (o.account as Record<string, unknown>) : {};
  return { configured: o.configured === true, connected: o.connected === true, accountName: text(acct.name) };
}

function JobberCard({ onChange }: { onChange: () => void }) {
  const [account] = useState(hasAccount);
  const [status, setStatus] = useState<JobberState>(readJobber({}));
  const [note, setNote] = useState<Note>(null);
  const { busy, run, alive } = useBusyAction(setNote);

  useEffect(() => {
    jobberStatus().then(
      (s) => alive.current && setStatus(readJobber(s)),
      () => alive.current && setStatus(readJobber({})),
    );
  }, [alive]);

  if (!status.configured) return null;
  const connected = account && status.connected;

  const connect = () =>
    run(async () => {
      const a = await startJobber();
      if (!text(a?.url)) throw new Error("Jobber did not return a sign-in link.");
      const s = await browserRoundTrip(a.url, jobberStatus, JOBBER_DEADLINE_MS);
      if (alive.current) setStatus(readJobber(s));
      onChange();
    });

  const disconnect = async () => {
    try {
      await disconnectJobber();
    } catch {
      return;
    }
    setStatus({ configured: true, connected: false, accountName: "" });
    onChange();
  };

  return (
    <IntegrationCard
      name="Jobber"
      connected={connected}
      detail={connected && status.accountName !== "" ? status.accountName : undefined}
      busy={busy}
      onConnect={account ? () => void connect() : undefined}
      onDisconnect={() => void disconnect()}
    >
      {noteLine(note)}
    </IntegrationCard>
  );
}
