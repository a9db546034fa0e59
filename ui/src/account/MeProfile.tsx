// The Profile tab of the Me modal: signing in (phone and texted code, Google, Facebook), the
// questions the service still has (name, e-mail), and once signed in the person's picture, number,
// e-mail, kind of account and teams, the hosted-brain settings and signing out.

import { useCallback, useEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import { applyAccountTeam, getSyncSettings, teamLabel } from "../core/commands";
import { isDesktopShell } from "../core/bridge";
import {
  ACCOUNT_HOST,
  accountKind,
  accountKindLabel,
  answerErrorText,
  clearPhoto,
  displayName,
  displayPhone,
  fetchMe,
  finishGoogleLogin,
  formatPhone,
  googleStatus,
  initialsFor,
  isSignedIn,
  preparePhoto,
  roleLabel,
  saveEmail,
  saveName,
  savePhoto,
  sessionTeams,
  signOut,
  startCode,
  startFacebookLogin,
  startGoogleLogin,
  toE164,
  useGooglePhoto,
  verifyCode,
  type MeRecord,
} from "./client";
import { ModalCloseRow } from "../overlays/overlays";
import { McpPanel } from "../connected/panels/McpPanel";
import { TeamPanel } from "../connected/panels/TeamPanel";
import { refreshIntegrationBrains, syncNotebook } from "../connected/sync";
import { openUrl, signInWithGoogleDesktop } from "./signin";
import { emptyHostedBrain, HostedBrainSettings, hostedBrainFromRecord, type HostedBrainDraft } from "./HostedBrain";
import "./account.css";

export type ProfileStep = "boot" | "phone" | "code" | "name" | "email" | "brain" | "in";
/** The sign-in steps that ask for one field. */
type FieldStep = "phone" | "code" | "name" | "email";
type FieldValues = Record<FieldStep, string>;
type Note = { ok: boolean; text: string } | null;

const POLL_EVERY_MS = 1600;
const POLL_FOR_MS = 120_000;
const ARM_MS = 3000;

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return "";
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls the server route's pending sign-in until it finishes or the time is over. */
async function pollPending(pending: string): Promise<MeRecord | null> {
  const end = Date.now() + POLL_FOR_MS;
  while (Date.now() < end) {
    await sleep(POLL_EVERY_MS);
    try {
      return await finishGoogleLogin(pending);
    } catch {
      // not finished in the browser yet
    }
  }
  return null;
}

/** The footer's team line: "Connected to {team} · device …{hint}", or empty without a token. */
async function loadTeamLine(): Promise<string> {
  const s = await getSyncSettings();
  if (!s?.has_token) return "";
  const team = s.team_name?.trim() ? s.team_name.trim() : teamLabel(s);
  return `Connected to ${team} · device …${s.token_hint ?? ""}`;
}

export function MeProfile({ headingId, onClose }: { headingId: string; onClose: () => void }) {
  const [me, setMe] = useState<MeRecord | null>(null);
  const [step, setStep] = useState<ProfileStep>("boot");
  const [fields, setFields] = useState<FieldValues>({ phone: "", code: "", name: "", email: "" });
  const [busy, setBusy] = useState(false);
  const [socialBusy, setSocialBusy] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const [teamLine, setTeamLine] = useState("");
  const [armed, setArmed] = useState(false);
  const [brainDraft, setBrainDraft] = useState<HostedBrainDraft>(emptyHostedBrain);
  const alive = useRef(true);
  const armTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      window.clearTimeout(armTimer.current);
    };
  }, []);

  const { phone, code, name, email } = fields;
  const setField = useCallback((step: FieldStep, value: string) => setFields((f) => ({ ...f, [step]: value })), []);

  const fail = useCallback((e: unknown) => {
    if (alive.current) setNote({ ok: false, text: messageOf(e) });
  }, []);

  const reloadTeamLine = useCallback(() => {
    loadTeamLine().then(
      (line) => alive.current && setTeamLine(line),
      () => {},
    );
  }, []);

  /** Takes a me record, as a plain load or as the end of a sign-in. */
  const apply = useCallback(
    (rec: MeRecord, endsSignIn: boolean) => {
      if (!alive.current) return;
      setMe(rec);
      setStep(
        endsSignIn && rec.needs_name ? "name" : endsSignIn && rec.needs_email ? "email" : rec.needs_brain ? "brain" : "in",
      );
      setBrainDraft((held) => hostedBrainFromRecord(held, rec));
      void syncNotebook();
      const team = rec.team;
      if (team?.token && team.id) {
        applyAccountTeam(ACCOUNT_HOST, team.token, team.id, false).then(reloadTeamLine, () => {});
      }
      void refreshIntegrationBrains();
    },
    [reloadTeamLine],
  );

  // Entering the tab: load the record afresh, then the team line.
  useEffect(() => {
    fetchMe().then(
      (rec) => {
        if (!alive.current) return;
        if (rec) apply(rec, false);
        else setStep("phone");
      },
      (e) => {
        if (!alive.current) return;
        if (isSignedIn()) setNote({ ok: false, text: messageOf(e) || "Can't reach vorda right now." });
        else setStep("phone");
      },
    ).finally(reloadTeamLine);
  }, [apply, reloadTeamLine]);

  /** Runs a request with its busy mark on: clears the note first, shows a failure as one. */
  const withBusy = (mark: (on: boolean) => void) => async (work: () => Promise<void>) => {
    mark(true);
    setNote(null);
    try {
      await work();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) mark(false);
    }
  };
  const request = withBusy(setBusy);
  const social = withBusy(setSocialBusy);

  const sendCode = () => {
    if (toE164(phone) === null) {
      setNote({ ok: false, text: "Use a 10-digit US number. A 1 at the front is fine." });
      return;
    }
    void request(async () => {
      const a = await startCode(phone);
      if (!alive.current) return;
      setField("phone", formatPhone(a.phone ?? phone));
      setStep("code");
    });
  };

  const checkCode = () =>
    request(async () => {
      const rec = await verifyCode(toE164(phone) ?? phone, code);
      apply(rec, true);
    });

  const sendName = () =>
    request(async () => {
      await saveName(name);
      const rec = await fetchMe();
      if (!rec || !alive.current) return;
      if (rec.needs_email) {
        setMe(rec);
        setStep("email");
      } else apply(rec, false);
    });

  const sendEmail = () =>
    request(async () => {
      await saveEmail(email);
      const rec = await fetchMe();
      if (rec) apply(rec, false);
    });

  const poll = async (url: string, pending: string) => {
    await openUrl(url);
    const rec = await pollPending(pending);
    if (rec) apply(rec, true);
    else if (alive.current) setNote({ ok: false, text: "Finish in the browser, then open Me again." });
  };

  const google = () =>
    social(async () => {
      let route: { url?: string; pending?: string } | null = null;
      try {
        route = await startGoogleLogin();
      } catch {
        route = null;
      }
      if (route?.url && route.pending) return poll(route.url, route.pending);
      if (!isDesktopShell()) {
        setNote({ ok: false, text: "Google sign-in is not on this server yet." });
        return;
      }
      apply(await signInWithGoogleDesktop(openUrl), true);
    });

  const facebook = () =>
    social(async () => {
      const route = await startFacebookLogin();
      if (!route?.url || !route.pending) throw new Error("Facebook sign-in is not on this server yet.");
      await poll(route.url, route.pending);
    });

  const pressSignOut = () => {
    if (!armed) {
      setArmed(true);
      window.clearTimeout(armTimer.current);
      armTimer.current = window.setTimeout(() => alive.current && setArmed(false), ARM_MS);
      return;
    }
    window.clearTimeout(armTimer.current);
    setArmed(false);
    signOut().catch(() => {});
    setMe(null);
    setNote(null);
    setField("code", "");
    setStep("phone");
  };

  const signedIn = step === "brain" || step === "in";
  const heading = displayName(me);
  const noteLine = note ? (
    <p className={`me-note ${note.ok ? "ok" : "error"}`} role={note.ok ? "status" : "alert"}>
      {note.ok ? note.text : answerErrorText(note.text, "That didn't work.")}
    </p>
  ) : null;

  const signInForm = (
    <SignInForm
      step={step}
      values={fields}
      setValue={setField}
      busy={busy}
      socialBusy={socialBusy}
      send={{
        phone: sendCode,
        code: () => void checkCode(),
        name: () => void sendName(),
        email: () => void sendEmail(),
      }}
      google={() => void google()}
      facebook={() => void facebook()}
    />
  );
  const formInFooter = step === "phone" && teamLine !== "";

  if (signedIn && me) {
    return (
      <div className="me-profile">
        <header className="me-head">
          <MeAvatar me={me} editable onMe={(rec) => apply(rec, false)} onError={fail} />
          <h2 id={headingId} className="modal-title display-face me-name">
            {heading}
          </h2>
          <button type="button" className={`btn me-signout${armed ? " armed" : ""}`} onClick={pressSignOut}>
            {armed ? "Sign out?" : "Sign out"}
          </button>
        </header>
        <MeIdentityTags me={me} onMe={(rec) => apply(rec, false)} onError={fail} />
        <TeamPanel title />
        <HostedBrainSettings
          me={me}
          draft={brainDraft}
          onDraft={setBrainDraft}
          onRecord={(rec) => apply(rec, false)}
          onNote={(n) => alive.current && setNote(n)}
        />
        {noteLine}
        <McpPanel />
        <ModalCloseRow onClose={onClose} />
      </div>
    );
  }

  return (
    <div className="me-profile">
      <h2 id={headingId} className="modal-title display-face">
        {heading}
      </h2>
      <p className="me-lead">{step === "boot" ? "Loading…" : "Google, Facebook, or a US number."}</p>
      {step !== "boot" && !formInFooter ? signInForm : null}
      {step !== "boot" ? <TeamPanel title /> : null}
      {noteLine}
      <footer className="me-foot">
        {teamLine !== "" ? <p className="me-team-line">{teamLine}</p> : null}
        {formInFooter ? signInForm : null}
        <ModalCloseRow onClose={onClose} />
      </footer>
    </div>
  );
}

// ---- sign-in form ------------------------------------------------------------------------------

interface SignInFormProps {
  step: ProfileStep;
  values: FieldValues;
  setValue(step: FieldStep, v: string): void;
  busy: boolean;
  socialBusy: boolean;
  /** What each step's Enter or button sends. */
  send: Record<FieldStep, () => void>;
  google(): void;
  facebook(): void;
}

/** Each field step's label, button text (by the busy flag) and input. */
const STEP_FIELDS: Record<FieldStep, { label: string; action(busy: boolean): string; input: InputHTMLAttributes<HTMLInputElement> }> = {
  phone: {
    label: "US number",
    action: (busy) => (busy ? "Sending…" : "Text me a code"),
    input: { type: "tel", inputMode: "tel", placeholder: "(555) 123-4567" },
  },
  code: {
    label: "Code from the text",
    action: (busy) => (busy ? "Checking…" : "Continue"),
    input: { inputMode: "numeric", autoComplete: "one-time-code", placeholder: "123456" },
  },
  name: {
    label: "What should we call you?",
    action: () => "Save name",
    input: { placeholder: "Your name", autoComplete: "name" },
  },
  email: {
    label: "Email",
    action: () => "Save email",
    input: { type: "email", placeholder: "you@example.com", autoComplete: "email" },
  },
};

const isFieldStep = (step: ProfileStep): step is FieldStep => Object.hasOwn(STEP_FIELDS, step);

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="me-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

const onEnter = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === "Enter") {
    e.preventDefault();
    run();
  }
};

/** One step of the sign-in: a labelled field whose Enter or button sends it. */
function StepForm({
  label,
  value,
  set,
  busy,
  send,
  action,
  input,
  before,
}: {
  label: string;
  value: string;
  set(v: string): void;
  busy: boolean;
  send(): void;
  action: string;
  input: InputHTMLAttributes<HTMLInputElement>;
  before?: ReactNode;
}) {
  return (
    <div className="me-signin">
      {before}
      <Field label={label}>
        <input {...input} value={value} onChange={(e) => set(e.target.value)} onKeyDown={onEnter(() => !busy && send())} />
      </Field>
      <button type="button" className="btn btn-primary" disabled={busy} onClick={send}>
        {action}
      </button>
    </div>
  );
}

function SignInForm(p: SignInFormProps) {
  const step = p.step;
  if (!isFieldStep(step)) return null;
  const field = STEP_FIELDS[step];
  // The number is formatted as it is typed and when it is left; Google and Facebook stand above it.
  const phone = step === "phone";
  const anyBusy = p.busy || p.socialBusy;
  const set = (v: string) => p.setValue(step, phone ? formatPhone(v) : v);
  return (
    <StepForm
      label={field.label}
      value={p.values[step]}
      set={set}
      busy={phone ? anyBusy : p.busy}
      send={p.send[step]}
      action={field.action(p.busy)}
      input={phone ? { ...field.input, onBlur: (e) => set(e.target.value) } : field.input}
      before={
        phone ? (
          <div className="me-social">
            <button type="button" className="btn" disabled={anyBusy} onClick={p.google}>
              {p.socialBusy ? "Waiting…" : "Sign in with Google"}
            </button>
            <button type="button" className="btn" disabled={anyBusy} onClick={p.facebook}>
              {p.socialBusy ? "Waiting…" : "Sign in with Facebook"}
            </button>
          </div>
        ) : undefined
      }
    />
  );
}

// ---- picture ---------------------------------------------------------------------------------------

export function MeAvatar({
  me,
  size = "md",
  editable = false,
  onMe,
  onError,
}: {
  me: MeRecord | null;
  size?: "sm" | "md";
  editable?: boolean;
  onMe?: (rec: MeRecord) => void;
  onError?: (text: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [googlePicture, setGooglePicture] = useState("");
  const chooser = useRef<HTMLInputElement>(null);
  const personId = me?.person?.id ?? "";
  const photo = (me?.person?.photo ?? "").trim();

  useEffect(() => {
    if (!editable) return;
    let live = true;
    googleStatus().then(
      (s) => live && setGooglePicture((s.picture ?? "").trim()),
      () => live && setGooglePicture(""),
    );
    return () => {
      live = false;
    };
  }, [editable, personId]);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
      const rec = await fetchMe();
      onMe?.(rec ?? me!);
    } catch (e) {
      onError?.(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const face = photo ? <img src={photo} alt="" /> : <span className="me-initials">{initialsFor(me)}</span>;
  if (!editable) return <span className={`me-avatar ${size}`}>{face}</span>;
  return (
    <div className="me-avatar-edit">
      <button
        type="button"
        className={`me-avatar ${size}${busy ? " busy" : ""}`}
        title={me ? "Change profile picture" : "Sign in to add a picture"}
        aria-label={me ? "Change profile picture" : "Sign in to add a picture"}
        disabled={!me || busy}
        onClick={() => chooser.current?.click()}
      >
        {face}
      </button>
      <input
        ref={chooser}
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) void run(async () => savePhoto(await preparePhoto(file)));
        }}
      />
      <div className="me-avatar-actions">
        {googlePicture !== "" && googlePicture !== photo ? (
          <button type="button" className="link-btn" disabled={busy} onClick={() => void run(useGooglePhoto)}>
            Use Google photo
          </button>
        ) : null}
        {photo !== "" ? (
          <button type="button" className="link-btn" disabled={busy} onClick={() => void run(clearPhoto)}>
            Remove photo
          </button>
        ) : null}
        {photo === "" && (googlePicture === "" || googlePicture === photo) ? (
          <span className="me-hint">{me ? "Add a photo" : ""}</span>
        ) : null}
      </div>
    </div>
  );
}

// ---- identity tags -----------------------------------------------------------------------------------

export function MeIdentityTags({
  me,
  onMe,
  onError,
}: {
  me: MeRecord;
  onMe: (rec: MeRecord) => void;
  onError: (text: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const phone = displayPhone(me.person.phone ?? "");
  const mail = (me.person.email ?? "").trim();

  const save = async () => {
    setSaving(true);
    try {
      await saveEmail(draft);
      const rec = await fetchMe();
      if (rec) onMe(rec);
      setEditing(false);
      setDraft("");
    } catch (e) {
      onError(messageOf(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <ul className="me-tags">
      {phone !== "" ? (
        <li className="me-tag" title="Registered number">
          {phone}
        </li>
      ) : null}
      {mail !== "" ? (
        <li className="me-tag" title="Registered email">
          {mail}
        </li>
      ) : editing ? (
        <li className="me-tag me-tag-edit">
          <input
            type="email"
            aria-label="Email"
            placeholder="you@example.com"
            autoFocus
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                if (!saving) void save();
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                setEditing(false);
              }
            }}
          />
          <button type="button" className="btn" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving…" : "Save"}
          </button>
        </li>
      ) : (
        <li>
          <button type="button" className="me-tag me-tag-btn" onClick={() => setEditing(true)}>
            Add email
          </button>
        </li>
      )}
      <li className="me-tag">{accountKindLabel(accountKind(me))}</li>
      {sessionTeams(me).map((t) => (
        <li key={t.id} className="me-tag" title={t.name}>
          {t.name}
          {t.auto ? <span className="me-tag-sub">Auto</span> : null}
          <span className="me-tag-sub">{roleLabel(t.role)}</span>
        </li>
      ))}
    </ul>
  );
}
