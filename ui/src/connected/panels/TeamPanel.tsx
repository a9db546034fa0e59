// The Team block: which team this computer is on, an invite code for it, leaving, joining with a code,
// starting a team, and moving this computer onto the account's team. With an account the teams live in
// the account and the core adopts the team's sync token; without one the core talks to the team
// service by itself.

import { useCallback, useEffect, useState } from "react";
import {
  ACCOUNT_HOST,
  createAccountTeam,
  fetchMe,
  hasAccount,
  joinAccountTeam,
  leaveAccountTeam,
  mintAccountJoinCode,
  type MeRecord,
} from "../../account/client";
import {
  applyAccountTeam,
  copyText,
  createSyncTeam,
  getSyncSettings,
  joinSyncTeam,
  leaveSyncTeam,
  mintJoinCode,
} from "../../core/commands";
import type { SyncSettingsView } from "../../core/types";
import {
  AUTO_TEAM_IDS,
  accountHasTeams,
  adoptableTeam,
  currentTeamId,
  isAutomaticTeam,
  onTeam,
  statusLine,
  syncBase,
} from "./teamRules";
import { noteLine, text, useBusyAction, type Note } from "./panelAction";
import "./panels.css";

export function TeamPanel({ title = false }: { title?: boolean }) {
  const [sync, setSync] = useState<SyncSettingsView | null>(null);
  const [me, setMe] = useState<MeRecord | null>(null);
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  const [note, setNote] = useState<Note>(null);
  const [invite, setInvite] = useState("");
  const { busy, run, alive } = useBusyAction(setNote);

  const reload = useCallback(async () => {
    const s = await getSyncSettings();
    if (alive.current && s) setSync(s);
    let rec: MeRecord | null = null;
    try {
      rec = await fetchMe();
    } catch {
      rec = null;
    }
    if (alive.current) setMe(rec);
  }, [alive]);

  useEffect(() => {
    void reload();
  }, [reload]);

  /**
   * Every action: busy on, note cleared, the work, a reload, then the answer as an ok note, so the
   * note never stands beside buttons of the state before the action.
   */
  const act = (work: () => Promise<string>) => run(work, reload);

  const account = hasAccount();
  const teamId = currentTeamId(sync, me);
  const automatic = isAutomaticTeam(sync, me);
  const status = statusLine(sync, me, account);
  const adopt = adoptableTeam(sync, me);

  const inviteCode = () =>
    act(async () => {
      let c = "";
      if (account) {
        try {
          c = text((await mintAccountJoinCode(teamId || undefined))?.join_code);
        } catch {
          c = "";
        }
      }
      if (c === "") c = text(await mintJoinCode());
      if (alive.current) setInvite(c);
      return "Invite code ready.";
    });

  const copy = async () => {
    const ok = await copyText(invite);
    if (alive.current) setNote(ok ? { ok: true, text: "Copied." } : { ok: false, text: "Copy failed." });
  };

  const leave = () =>
    act(async () => {
      await leaveSyncTeam();
      if (account && teamId !== "" && !AUTO_TEAM_IDS.includes(teamId)) {
        await leaveAccountTeam(teamId).catch(() => {});
      }
      if (alive.current) setInvite("");
      return automatic ? "Left. This computer is off the board." : "Left.";
    });

  const join = () =>
    act(async () => {
      const typed = code.trim();
      if (account) {
        const team = (await joinAccountTeam(typed))?.team;
        await applyAccountTeam(ACCOUNT_HOST, text(team?.token), text(team?.id), true);
      } else {
        await joinSyncTeam(syncBase(sync, ACCOUNT_HOST), typed, "");
      }
      if (alive.current) {
        setCode("");
        setInvite("");
      }
      return "Joined.";
    });

  const start = () =>
    act(async () => {
      const typed = name.trim();
      let fresh = "";
      if (account) {
        const team = (await createAccountTeam(typed))?.team;
        await applyAccountTeam(ACCOUNT_HOST, text(team?.token), text(team?.id), true);
        fresh = text(team?.join_code);
      } else {
        fresh = text(await createSyncTeam(syncBase(sync, ACCOUNT_HOST), typed));
      }
      if (alive.current) {
        setInvite(fresh);
        setName("");
      }
      return "Started.";
    });

  const adoptTeam = () =>
    act(async () => {
      const t = me?.team;
      const token = text(t?.token);
      const id = text(t?.id);
      if (token === "" || id === "") throw new Error("Sign in first.");
      await applyAccountTeam(ACCOUNT_HOST, token, id, true);
      if (alive.current) setInvite("");
      const teamName = text(t?.name).trim();
      return `Joined ${teamName !== "" ? teamName : "your team"}.`;
    });

  const here = onTeam(sync);
  return (
    <section className="me-subsection team-section" aria-label={title ? undefined : "Team"}>
      {title ? <h3 className="panel-title">Team</h3> : null}
      <p className={`team-status${status.ok ? " ok" : ""}`}>{status.text}</p>
      {invite !== "" ? (
        <p className="team-invite">
          <strong>{invite}</strong> 15 minutes
        </p>
      ) : null}
      {here ? (
        <div className="panel-row">
          {!automatic ? (
            <button type="button" className="btn" disabled={busy} onClick={() => void inviteCode()}>
              Invite
            </button>
          ) : null}
          {invite !== "" ? (
            <button type="button" className="btn" disabled={busy} onClick={() => void copy()}>
              Copy
            </button>
          ) : null}
          <button type="button" className="btn" disabled={busy} onClick={() => void leave()}>
            Leave
          </button>
        </div>
      ) : !automatic && !accountHasTeams(me) ? (
        <div className="team-join">
          <label className="panel-field">
            <span>Code</span>
            <input
              placeholder="From a teammate"
              spellCheck={false}
              autoCapitalize="characters"
              value={code}
              onChange={(e) => setCode(e.target.value.toUpperCase())}
            />
          </label>
          <label className="panel-field">
            <span>Name</span>
            <input placeholder="If you start one" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <div className="panel-row">
            <button type="button" className="btn btn-primary" disabled={busy || code.trim() === ""} onClick={() => void join()}>
              Join
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => void start()}>
              Start
            </button>
          </div>
        </div>
      ) : null}
      {adopt ? (
        <div className="panel-row">
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void adoptTeam()}>
            {adopt.name !== "" ? `Join ${adopt.name}` : "Join home team"}
          </button>
        </div>
      ) : null}
      {noteLine(note)}
    </section>
  );
}
