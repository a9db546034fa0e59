// The account client against the loopback stand-in of the web service; the core's side of the
// bridge is the fake window bridge.
import { describe, expect, it, vi } from "vitest";
import type { FakeCore } from "../test/fakeCore";
import { challengeOf, type WebService } from "../../e2e/support/webservice.mjs";
import * as account from "./client";
import {
  accountKind,
  answerErrorText,
  displayName,
  displayPhone,
  fetchMe,
  formatPhone,
  initialsFor,
  initialsFromName,
  ownerTag,
  parseOwner,
  roleLabel,
  setAccountHost,
  storeToken,
  toE164,
  verifyCode,
} from "./client";
import { googleAuthUrl, makePkceChallenge, signInWithGoogleDesktop } from "./signin";
import { isOpenableLink } from "../core/webLink";
import { accountServiceSuite } from "./testService";

let ws: WebService;
let core: FakeCore;
let coreToken = "";

accountServiceSuite(
  (s) => ({ ws, core } = s),
  (core) => {
    coreToken = "";
    core.answers.set("get_you_token", () => coreToken);
    core.answers.set("set_you_token", (a) => {
      coreToken = String(a.token);
      return null;
    });
  },
);

const KEYS = ["vorda.you.token", "brimcote.you.token", "fenlow.you.token"];
const stored = () => KEYS.map((k) => window.localStorage.getItem(k));

async function signedInPerson(fields: Parameters<WebService["addPerson"]>[0] = {}) {
  const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com", ...fields });
  const token = ws.tokenFor(p.id);
  await storeToken(token);
  ws.reset();
  return { p, token };
}

describe("requests", () => {
  it("carry the shell mark always and the token once signed in", async () => {
    let changed = 0;
    const stop = account.onMeChange(() => changed++);
    const me = await verifyCode("+12125550199", ws.phoneCode);
    stop();
    expect(changed).toBe(1);
    const verify = ws.requests[0];
    expect(verify.headers["x-vorda-shell"]).toBe("windows");
    expect(verify.headers["content-type"]).toBe("application/json");
    expect(verify.headers.authorization).toBeUndefined();
    expect(verify.body).toEqual({ phone: "+12125550199", code: ws.phoneCode, shell: "windows" });

    const token = me.token!;
    expect(stored()).toEqual([token, null, null]);
    expect(coreToken).toBe(token);

    const again = await fetchMe();
    expect(again?.person.phone).toBe("+12125550199");
    const get = ws.requests[1];
    expect(get.path).toBe("/api/account/me");
    expect(get.headers.authorization).toBe(`Bearer ${token}`);
    expect(get.headers["x-vorda-shell"]).toBe("windows");
    expect(get.headers["content-type"]).toBeUndefined();
  });

  it("signed out: fetchMe is null and the wrappers answer their signed-out entries without a request", async () => {
    expect(await fetchMe()).toBeNull();
    const cases: Array<[() => Promise<unknown>, unknown]> = [
      [
        account.fetchCalendarWindow,
        {
          ok: false,
          reason: "no_account",
          message: "Sign in under Me if you want work bookings on this list. You can always skip this.",
          events: [],
          team: false,
          calendars: [],
        },
      ],
      [account.listConnectedCalendars, { team: false, workBookings: false, calendars: [] }],
      [account.jobberStatus, { connected: false }],
      [account.googleStatus, { connected: false }],
      [account.githubStatus, { connected: false }],
      [account.githubIndex, { connected: false, repos: [], trees: [] }],
      [account.fetchLibrarySnapshot, null],
      [() => account.listAccountFiles("x"), { machines: [], files: [] }],
    ];
    for (const [run, want] of cases) expect(await run()).toEqual(want);
    expect(ws.requests).toEqual([]);
    expect(account.isSignedIn()).toBe(false);
  });

  it("uses a token kept only under the oldest key and moves it on the next store", async () => {
    const { token } = await signedInPerson();
    window.localStorage.clear();
    account.resetAccountClient();
    coreToken = "";
    window.localStorage.setItem("fenlow.you.token", token);

    const me = await fetchMe();
    expect(me?.person.name).toBe("Ada Lovelace");
    expect(ws.requests[0].headers.authorization).toBe(`Bearer ${token}`);
    expect(coreToken).toBe(token);

    await storeToken("T2");
    expect(stored()).toEqual(["T2", null, null]);
  });

  it("falls back to the core's copy of the token and keeps it in storage", async () => {
    const p = ws.addPerson({ name: "Core Person" });
    coreToken = ws.tokenFor(p.id);
    const me = await fetchMe();
    expect(me?.person.id).toBe(p.id);
    expect(window.localStorage.getItem("vorda.you.token")).toBe(coreToken);
  });

  /**
   * Holds the core's answer to get_you_token back: the returned call gives it (the core's token as it
   * is now), once the core has been asked.
   */
  function holdCoreToken(): () => Promise<void> {
    const token = coreToken;
    let answer = () => {};
    core.answers.set("get_you_token", () => new Promise((r) => (answer = () => r(token))));
    return async () => {
      await vi.waitFor(() => expect(core.callsOf("get_you_token")).toHaveLength(1));
      answer();
    };
  }

  it("callers that come while the core is still answering with its copy all wait for it", async () => {
    const p = ws.addPerson({ name: "Core Person" });
    coreToken = ws.tokenFor(p.id);
    const answer = holdCoreToken();
    const first = fetchMe();
    const second = fetchMe();
    await answer();
    expect((await first)?.person.id).toBe(p.id);
    expect((await second)?.person.id).toBe(p.id);
    expect(core.callsOf("get_you_token")).toHaveLength(1);
  });

  it("a sign-in or sign-out made while the core answers is not undone by its older copy", async () => {
    for (const [older, mine] of [
      ["T-core", ""],
      ["", "T-mine"],
    ]) {
      account.resetAccountClient();
      window.localStorage.clear();
      coreToken = older;
      core.calls.length = 0;
      const answer = holdCoreToken();
      const restored = account.restoreToken();
      await vi.waitFor(() => expect(core.callsOf("get_you_token")).toHaveLength(1));
      await storeToken(mine);
      await answer();
      await restored;
      expect(account.currentToken()).toBe(mine);
      expect(window.localStorage.getItem("vorda.you.token")).toBe(mine === "" ? null : mine);
    }
  });

  it("a 401 on the me record signs out silently and clears all three copies", async () => {
    await storeToken("stale");
    window.localStorage.setItem("fenlow.you.token", "older");
    expect(await fetchMe()).toBeNull();
    expect(stored()).toEqual([null, null, null]);
    expect(coreToken).toBe("");
    expect(account.isSignedIn()).toBe(false);
  });

  it("turns failed answers into short sentences", async () => {
    await signedInPerson();
    const cases: Array<[{ status: number; body?: unknown; text?: string }, string]> = [
      [{ status: 500, text: "<html>oops</html>" }, "Request failed (500)"],
      [{ status: 400, body: { error: { message: "  Bad  " } } }, "Bad"],
      [{ status: 400, body: { error: "  Nope " } }, "Nope"],
      [{ status: 422, body: { message: "Too long" } }, "Too long"],
      [{ status: 403, body: { error: "[object Object]" } }, "Request failed (403)"],
      [{ status: 404, body: {} }, "Request failed (404)"],
    ];
    for (const [answer, want] of cases) {
      ws.answer("GET", "/api/account/mcp", () => answer);
      await expect(account.mcpStatus()).rejects.toThrow(want);
    }
    ws.answer("GET", "/api/account/me", () => ({ status: 503, body: { error: "Down for repairs" } }));
    await expect(fetchMe()).rejects.toThrow("Down for repairs");
  });

  it("a service that cannot be reached is one sentence, and sign-out still clears the token", async () => {
    await signedInPerson();
    setAccountHost("http://127.0.0.1:9");
    try {
      await expect(fetchMe()).rejects.toThrow("Can't reach vorda right now. Check the internet and try again.");
      await expect(account.signOut()).rejects.toThrow("Can't reach vorda right now.");
      expect(account.isSignedIn()).toBe(false);
      expect(coreToken).toBe("");
    } finally {
      setAccountHost(ws.url);
    }
  });

  it("answerErrorText reads text, error, error.message and message in that order", () => {
    const cases: Array<[unknown, string]> = [
      ["  plain ", "plain"],
      ["   ", "fb"],
      [{ error: "e", message: "m" }, "e"],
      [{ error: { message: " inner " }, message: "m" }, "inner"],
      [{ error: { message: "" }, message: "m" }, "m"],
      [{ error: 7 }, "fb"],
      [null, "fb"],
    ];
    for (const [answer, want] of cases) expect(answerErrorText(answer, "fb")).toBe(want);
  });
});

describe("the person", () => {
  it("phones", () => {
    const cases: Array<[string, string | null, string, string]> = [
      // typed, toE164, formatPhone, displayPhone
      ["1 (212) 555-0199", "+12125550199", "(212) 555-0199", "(212) 555-0199"],
      ["2125550199", "+12125550199", "(212) 555-0199", "(212) 555-0199"],
      ["(112) 555-0199", null, "(112) 555-0199", ""],
      ["212 155 0199", null, "(212) 155-0199", ""],
      ["google:x", null, "", ""],
      ["  Google:2125550199", null, "(212) 555-0199", ""],
      ["12345", null, "(123) 45", ""],
      ["212", null, "212", ""],
      ["212555019912", null, "(212) 555-0199", ""],
      ["", null, "", ""],
    ];
    for (const [typed, e164, shown, display] of cases) {
      expect([toE164(typed), formatPhone(typed), displayPhone(typed)], typed).toEqual([e164, shown, display]);
    }
  });

  it("names, initials, owners, roles and kinds", () => {
    expect(initialsFromName("first middle last")).toBe("FL");
    expect(initialsFromName("ada")).toBe("AD");
    expect(initialsFromName("  ")).toBe("?");
    const me = (person: Partial<account.Person>, more: Partial<account.MeRecord> = {}): account.MeRecord => ({
      person: { id: "p1", phone: "", name: "", email: "", photo: "", ...person },
      ...more,
    });
    expect(displayName(me({ name: "  ada   LOVELACE " }))).toBe("Ada Lovelace");
    expect(displayName(me({ email: "grace.b_hopper@navy.mil" }))).toBe("Grace B Hopper");
    expect(displayName(me({ name: "a+b" }))).toBe("a+b");
    expect(displayName(me({}))).toBe("Me");
    expect(initialsFor(me({}))).toBe("M");
    expect(initialsFor(me({ name: "ada lovelace" }))).toBe("AL");
    expect(ownerTag({ id: "p1", name: " Ada " })).toBe("p1|Ada");
    expect(ownerTag({ id: "p1", name: " " })).toBe("p1");
    expect(ownerTag({ id: "", name: "Ada" })).toBe("");
    expect(parseOwner("|x")).toEqual({ id: "|x", name: "" });
    expect(parseOwner(" p1|Ada ")).toEqual({ id: "p1", name: "Ada" });
    expect([roleLabel(" OWNER "), roleLabel("member"), roleLabel(" Lead "), roleLabel("")]).toEqual(["Admin", "Member", "Lead", "Member"]);
    expect(accountKind(null)).toBe("individual");
    expect(accountKind(me({}, { membership: { shop: true } }))).toBe("shop");
    expect(accountKind(me({}, { membership: { reason: "tarn" } }))).toBe("team");
    expect(accountKind(me({}, { team: { id: "harbor-lumen", name: "" } }))).toBe("individual");
    expect(accountKind(me({}, { teams: [{ id: "crew", name: "Crew", role: "member", auto: false }] }))).toBe("team");
  });
});

describe("desktop Google sign-in", () => {
  it("builds the authorization URL in the order Google is sent it", async () => {
    const { verifier, challenge } = await makePkceChallenge();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(challenge).toBe(challengeOf(verifier));
    const url = new URL(googleAuthUrl("http://127.0.0.1:4242", challenge, "st"));
    expect(url.origin + url.pathname).toBe("https://accounts.google.com/o/oauth2/v2/auth");
    expect([...url.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "prompt",
      "access_type",
      "include_granted_scopes",
    ]);
    expect(url.searchParams.get("scope")).toBe("openid email profile");
    expect(url.searchParams.get("redirect_uri")).toBe("http://127.0.0.1:4242");
  });

  // The browser's redirect, as the core's wait hands it over, for the state the page made.
  // `opens` false: no program opens Google's page (the window's opener fails, naming the address).
  async function desktopSignIn(redirect: (state: string, challenge: string) => { code: string; state: string; error: string }, opens = true) {
    let opened = "";
    let cancelled = 0;
    core.answers.set("google_oauth_start", () => "http://127.0.0.1:4242");
    core.answers.set("google_oauth_wait", () => {
      const u = new URL(opened);
      return redirect(u.searchParams.get("state")!, u.searchParams.get("code_challenge")!);
    });
    core.answers.set("google_oauth_cancel", () => {
      cancelled++;
      return null;
    });
    const result = signInWithGoogleDesktop(async (url) => {
      if (!opens) throw `No program could open ${url}.`;
      opened = url;
    });
    return { result, cancelled: () => cancelled };
  }

  it("refuses a refusal, a foreign or missing state and a missing code, and closes the listener each time", async () => {
    const cases: Array<[(s: string) => { code: string; state: string; error: string }, string]> = [
      [(s) => ({ code: "", state: s, error: "access_denied" }), "Google said no."],
      [(s) => ({ code: "", state: s, error: "server_error" }), "server_error"],
      [() => ({ code: "c", state: "x", error: "" }), "Google sign-in did not match this computer."],
      [() => ({ code: "c", state: "", error: "" }), "Google sign-in did not match this computer."],
      [(s) => ({ code: "", state: s, error: "" }), "Google did not send a sign-in code."],
    ];
    for (const [redirect, message] of cases) {
      const run = await desktopSignIn(redirect);
      await expect(run.result).rejects.toThrow(message);
      expect(run.cancelled()).toBe(1);
    }
    expect(ws.requests).toEqual([]);
    expect(account.isSignedIn()).toBe(false);
  });

  it("a sign-in page no program opens is told in short, waits for no browser and closes the listener", async () => {
    const run = await desktopSignIn(() => {
      throw "waited for a browser that was never sent";
    }, false);
    await expect(run.result).rejects.toThrow(/^No program could open Google's sign-in page\.$/);
    expect(core.callsOf("google_oauth_wait")).toEqual([]);
    expect(run.cancelled()).toBe(1);
    expect(account.isSignedIn()).toBe(false);
  });

  it("exchanges the code with the verifier and stores the token", async () => {
    const run = await desktopSignIn((state, challenge) => {
      ws.issueGoogleCode("g-code", { challenge, redirectUri: "http://127.0.0.1:4242" });
      return { code: "g-code", state, error: "" };
    });
    const me = await run.result;
    expect(me.person.name).toBe("Grace Hopper");
    expect(run.cancelled()).toBe(0);
    const native = ws.requests.find((r) => r.path === "/api/account/google/login/native")!;
    expect(native.body.code_verifier).toHaveLength(43);
    expect(native.body.shell).toBe("windows");
    expect(coreToken).toBe(me.token);
  });

  it("opens only https links, and http ones on this computer", () => {
    const cases: Array<[string, boolean]> = [
      ["https://accounts.google.com/x", true],
      ["http://127.0.0.1:8080/cb", true],
      ["http://localhost/x", true],
      ["http://example.com/x", false],
      ["file:///etc/passwd", false],
      ["javascript:alert(1)", false],
      ["not a url", false],
    ];
    for (const [url, ok] of cases) expect(isOpenableLink(url), url).toBe(ok);
  });
});
