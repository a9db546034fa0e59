// The Team, MCP and Integrations blocks against the loopback stand-in of the web service; the core's
// side of the bridge is the fake window bridge, which records the commands the blocks send.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { FakeCore } from "../../test/fakeCore";
import type { WebService } from "../../../e2e/support/webservice.mjs";
import { storeToken } from "../../account/client";
import { accountServiceSuite } from "../../account/testService";
import { IntegrationsPanel } from "./IntegrationsPanel";
import { McpPanel } from "./McpPanel";
import { TeamPanel } from "./TeamPanel";

let ws: WebService;
let core: FakeCore;
let sync: Record<string, unknown>;
let copied: string[];
let clipboardWorks = true;

const NO_TEAM = { base_url: "", has_token: false, team_id: "", team_name: "", token_hint: "" };

accountServiceSuite(
  (s) => ({ ws, core } = s),
  (core) => {
    copied = [];
    clipboardWorks = true;
    sync = { ...NO_TEAM };
    core.answers.set("get_you_token", () => "");
    core.answers.set("set_you_token", () => null);
    core.answers.set("get_sync_settings", () => sync);
    core.answers.set("leave_sync_team", () => {
      sync = { ...NO_TEAM, base_url: sync.base_url };
      return null;
    });
  },
);
beforeAll(() => {
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: async (t: string) => {
        if (!clipboardWorks) throw new Error("denied");
        copied.push(t);
      },
    },
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function signIn(fields: Parameters<WebService["addPerson"]>[0] = {}) {
  const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com", ...fields });
  await storeToken(ws.tokenFor(p.id));
  ws.reset();
  return p;
}

const requestsTo = (path: string) => ws.requests.filter((r) => r.path === path);

describe("the Team block", () => {
  it.each([
    ["no stored base: the web service's", "", () => ws.url],
    ["the stored base", "http://127.0.0.1:9/team//", () => "http://127.0.0.1:9/team"],
  ])("signed out, Start uses %s and shows the code for 15 minutes", async (_what, stored, expected) => {
    sync = { ...NO_TEAM, base_url: stored };
    core.answers.set("create_sync_team", () => {
      sync = { ...NO_TEAM, base_url: stored, has_token: true, team_id: "t-new", team_name: "Roofers" };
      return "QX7-42";
    });
    render(<TeamPanel title />);
    await screen.findByText("This computer is not on a team.");
    fireEvent.change(screen.getByPlaceholderText("If you start one"), { target: { value: "  Roofers " } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await screen.findByText("Started.");
    expect(core.callsOf("create_sync_team")).toEqual([{ baseUrl: expected(), name: "Roofers" }]);
    expect(screen.getByText("QX7-42").tagName).toBe("STRONG");
    expect(screen.getByText("QX7-42").parentElement?.textContent).toBe("QX7-42 15 minutes");
    await screen.findByText("Roofers");
    expect(ws.requests.filter((r) => r.path.startsWith("/api/account/teams"))).toEqual([]);
  });

  it("sends a typed code upper-cased and trimmed", async () => {
    core.answers.set("join_sync_team", () => null);
    render(<TeamPanel />);
    const field = await screen.findByPlaceholderText("From a teammate");
    expect(screen.getByRole("button", { name: "Join" })).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: " abc-12" } });
    expect((field as HTMLInputElement).value).toBe(" ABC-12");
    expect(field.getAttribute("spellcheck")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Join" }));
    await screen.findByText("Joined.");
    expect(core.callsOf("join_sync_team")).toEqual([{ baseUrl: ws.url, code: "ABC-12", label: "" }]);
    expect((screen.getByPlaceholderText("From a teammate") as HTMLInputElement).value).toBe("");
  });

  it.each([
    ["signed out", false],
    ["signed in", true],
  ])("on harbor-lumen (%s) offers no Invite and leaves without asking the service", async (_what, signedIn) => {
    if (signedIn) await signIn({ team: { id: "harbor-lumen", name: "", role: "member" } });
    sync = { ...NO_TEAM, base_url: "https://sync.example", has_token: true, team_id: "harbor-lumen" };
    render(<TeamPanel title />);
    await screen.findByText("Harbor Lumen Team");
    expect(screen.queryByRole("button", { name: "Invite" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
    await screen.findByText("Left. This computer is off the board.");
    expect(core.callsOf("leave_sync_team")).toHaveLength(1);
    expect(requestsTo("/api/account/teams/leave")).toEqual([]);
    await screen.findByText(signedIn ? "No team yet." : "This computer is not on a team.");
  });

  it("signed in, invites through the account and falls back to the core when the account refuses", async () => {
    await signIn();
    sync = { ...NO_TEAM, base_url: "https://sync.example", has_token: true, team_id: "acct-x", team_name: "Crew" };
    core.answers.set("mint_join_code", () => "CORE-1");
    render(<TeamPanel />);
    fireEvent.click(await screen.findByRole("button", { name: "Invite" }));
    await screen.findByText("Invite code ready.");
    // The stand-in knows no team "acct-x": the account refuses and the core mints the code.
    expect(requestsTo("/api/account/teams/code").map((r) => r.body)).toEqual([{ team_id: "acct-x" }]);
    expect(screen.getByText("CORE-1").tagName).toBe("STRONG");
    await waitFor(() => expect(screen.getByRole("button", { name: "Copy" })).toHaveProperty("disabled", false));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText("Copied.");
    expect(copied).toEqual(["CORE-1"]);
    clipboardWorks = false;
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText("Copy failed.");
  });

  it("signed in, Start creates the account's team and the core adopts its token with force", async () => {
    const p = await signIn();
    core.answers.set("apply_account_team", (a) => {
      sync = { ...NO_TEAM, base_url: String(a.baseUrl), has_token: true, team_id: String(a.teamId), team_name: "" };
      return null;
    });
    render(<TeamPanel />);
    fireEvent.change(await screen.findByPlaceholderText("If you start one"), { target: { value: "Crew" } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await screen.findByText("Started.");
    const team = ws.people.get(p.id)!.team as { id: string; token: string };
    expect(core.callsOf("apply_account_team")).toEqual([{ baseUrl: ws.url, token: team.token, teamId: team.id, force: true }]);
    expect(core.callsOf("create_sync_team")).toEqual([]);
  });

  it("moves this computer onto the account's team with force when it is on another", async () => {
    await signIn({ team: { id: "crew-1", name: "Crew", role: "member", token: "sync-crew" } });
    sync = { ...NO_TEAM, base_url: "https://sync.example", has_token: true, team_id: "other", team_name: "Other" };
    core.answers.set("apply_account_team", () => null);
    render(<TeamPanel />);
    fireEvent.click(await screen.findByRole("button", { name: "Join Crew" }));
    await screen.findByText("Joined Crew.");
    expect(core.callsOf("apply_account_team")).toEqual([{ baseUrl: ws.url, token: "sync-crew", teamId: "crew-1", force: true }]);
  });

  it("shows a failed action's message and keeps the fields", async () => {
    core.answers.set("join_sync_team", () => {
      throw "that code was not accepted";
    });
    render(<TeamPanel />);
    fireEvent.change(await screen.findByPlaceholderText("From a teammate"), { target: { value: "zz-9" } });
    fireEvent.click(screen.getByRole("button", { name: "Join" }));
    await screen.findByText("that code was not accepted");
    expect((screen.getByPlaceholderText("From a teammate") as HTMLInputElement).value).toBe("ZZ-9");
  });
});

describe("the MCP block", () => {
  beforeEach(() => {
    core.answers.set("get_mcp_audio_access", () => false);
  });

  it("gives the placeholder key before any key, then the minted key, which nothing stores", async () => {
    await signIn();
    render(<McpPanel />);
    await screen.findByText("No key yet");
    fireEvent.click(screen.getByRole("button", { name: "Setup" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy Codex" }));
    await screen.findByText("Copied.");
    expect(copied.at(-1)!.split("\n")).toEqual([
      "[mcp_servers.vorda]",
      `url = "${ws.url}/api/mcp"`,
      'bearer_token_env_var = "VORDA_MCP_KEY"',
      "",
      "# set VORDA_MCP_KEY=YOUR_KEY",
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Copy key" }));
    await screen.findByRole("button", { name: "Rotate" });
    const key = copied.at(-1)!;
    expect(key).toMatch(/^vmk_/);
    await screen.findByText(`${key.slice(0, 8)}…`);
    fireEvent.click(screen.getByRole("button", { name: "Copy VS Code" }));
    await waitFor(() => expect(copied.at(-1)).toContain(`"Authorization": "Bearer ${key}"`));
    for (let i = 0; i < window.localStorage.length; i++) {
      expect(window.localStorage.getItem(window.localStorage.key(i)!)).not.toContain(key);
    }
    // Rotating replaces the key.
    fireEvent.click(screen.getByRole("button", { name: "Rotate" }));
    await waitFor(() => expect(copied.at(-1)).toMatch(/^vmk_/));
    expect(copied.at(-1)).not.toBe(key);
    expect(requestsTo("/api/account/mcp/rotate")).toHaveLength(1);
  });

  it("keeps the default endpoint when the service names none, and shows a refusal", async () => {
    await signIn();
    ws.answer("POST", "/api/account/mcp", () => ({ status: 403, body: { error: { message: "Keys are for members." } } }));
    render(<McpPanel />);
    fireEvent.click(await screen.findByRole("button", { name: "Copy key" }));
    await screen.findByText("Keys are for members.");
    fireEvent.click(screen.getByRole("button", { name: "Setup" }));
    expect(screen.getByText(`${ws.url}/api/mcp`)).toBeTruthy();
  });

  it("reverts the audio box when the switch fails", async () => {
    await signIn();
    let fail = true;
    core.answers.set("set_mcp_audio_access", (a) => {
      if (fail) throw "The setting could not be saved.";
      return a.enabled;
    });
    render(<McpPanel />);
    fireEvent.click(await screen.findByRole("button", { name: "Setup" }));
    const box = screen.getByRole("checkbox", { name: "Allow agents on this computer to read raw audio" }) as HTMLInputElement;
    await waitFor(() => expect(core.callsOf("get_mcp_audio_access")).toHaveLength(1));
    fireEvent.click(box);
    expect(box.checked).toBe(true);
    await waitFor(() => expect(box.checked).toBe(false));
    expect(core.callsOf("set_mcp_audio_access")).toEqual([{ enabled: true }]);
    fail = false;
    fireEvent.click(box);
    await waitFor(() => expect(core.callsOf("set_mcp_audio_access")).toHaveLength(2));
    expect(box.checked).toBe(true);
  });
});

describe("the Integrations panel", () => {
  it("signed out: Google offers no connect and says what would, Jobber is not drawn, GitHub still connects", async () => {
    render(<IntegrationsPanel />);
    await screen.findByRole("heading", { name: "Integrations" });
    const google = document.querySelector('[data-service="Google"]')!;
    const github = document.querySelector('[data-service="GitHub"]')!;
    await waitFor(() => expect(github.querySelector("button")?.textContent).toBe("Connect"));
    expect(google.querySelector("button")).toBeNull();
    expect(google.querySelector(".integration-detail")?.textContent).toBe("Sign in to connect Google Calendar and Drive.");
    expect(document.querySelector('[data-service="Jobber"]')).toBeNull();
    expect(document.querySelector('[data-service="Other calendars"]')).toBeNull();
    // Signed out, nothing asks the service anything.
    expect(ws.requests).toEqual([]);
  });

  it.each([
    [["Work"], "Work"],
    [["Work", "Family", "School"], "3 extra feeds"],
  ])("feeds %j read %j", async (feeds, detail) => {
    await signIn({ connections: { calendars: feeds.map((name, i) => ({ id: `c${i}`, name, hint: `https://cal.example/${i}.ics` })) } });
    render(<IntegrationsPanel showTitle={false} />);
    expect(await screen.findByText(detail)).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Integrations" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]);
    await waitFor(() => expect(requestsTo("/api/account/calendars").length).toBeGreaterThanOrEqual(2));
    if (feeds.length === 1) await waitFor(() => expect(document.querySelector('[data-service="Other calendars"]')).toBeNull());
    else await screen.findByText("2 extra feeds");
  });

  it("says to finish in the browser when a round trip passes its deadline", async () => {
    await signIn();
    const opened: string[] = [];
    core.answers.set("plugin:shell|open", (a) => {
      opened.push(String(a.path));
      return null;
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    render(<IntegrationsPanel />);
    const tick = () => new Promise((r) => setImmediate(r));
    const until = async (check: () => boolean) => {
      for (let i = 0; i < 20_000 && !check(); i++) await tick();
      expect(check()).toBe(true);
    };
    const connect = () => document.querySelector('[data-service="Google"] .btn-primary') as HTMLButtonElement | null;
    await until(() => connect() !== null);
    fireEvent.click(connect()!);
    await until(() => opened.length === 1);
    expect(opened[0]).toBe(`${ws.url}/connect/google?person=${[...ws.people.keys()].at(-1)}`);
    expect(connect()!.textContent).toBe("Waiting…");
    // Polls every 1.6 s; none reports the connection (nobody finished in the browser).
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1600);
    });
    await until(() => requestsTo("/api/account/google").length >= 2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(120_000);
    });
    await until(() => document.body.textContent!.includes("Finish in the browser, then open Me again."));
    expect(connect()!.textContent).toBe("Connect");
  });

  it("refuses a connect link that is not https", async () => {
    await signIn();
    ws.answer("POST", "/api/account/github/start", () => ({ status: 200, body: { connected: false, url: "file:///etc/passwd" } }));
    render(<IntegrationsPanel />);
    const github = () => document.querySelector('[data-service="GitHub"] .btn-primary') as HTMLButtonElement | null;
    await waitFor(() => expect(github()).not.toBeNull());
    fireEvent.click(github()!);
    await screen.findByText("That link can't be opened here.");
    expect(core.callsOf("plugin:shell|open")).toEqual([]);
  });

  it.each([
    ["Google", "POST /api/account/google/start", "Google did not return a sign-in link."],
    ["GitHub", "POST /api/account/github/start", "GitHub did not return a sign-in link."],
    ["Jobber", "POST /api/account/jobber/start", "Jobber did not return a sign-in link."],
  ])("%s without a link says so", async (service, route, message) => {
    await signIn({ connections: { jobber: { configured: true } } });
    const [method, path] = route.split(" ");
    ws.answer(method, path, () => ({ status: 200, body: { connected: false } }));
    render(<IntegrationsPanel />);
    const btn = () => document.querySelector(`[data-service="${service}"] .btn-primary`) as HTMLButtonElement | null;
    await waitFor(() => expect(btn()).not.toBeNull());
    fireEvent.click(btn()!);
    await screen.findByText(message);
  });
});
