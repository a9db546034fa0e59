// Signing in from the Me modal in Chromium against the real core, with the web service played by
// the loopback stand-in (the configured service origin is routed to it). For the desktop Google
// route the test also stands in for the window's bridge and for the browser that Google sends back.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdirSync } from "node:fs";
import { clickInBar, drained, pauseSoon, SHOTS, untilEqual } from "./harness.mjs";
import { challengeOf } from "./support/webservice.mjs";
import { browser, core, openServicePage, serviceSuite, until, ws } from "./support/servicePage.mjs";

const CLIENT_ID = "vorda-desktop.apps.googleusercontent.com";

// Every test starts signed out: the core's copy of the token is shared by the pages of one core.
serviceSuite({
  seed: { notes: [{ id: "n-roof", title: "Roof repair", actions: [{ text: "Call the roofer", done: false, status: "todo" }] }] },
});

/** A page on the core with `init` run before the page's scripts and `expose`d functions of this process. */
function openAt({ init, expose = {} } = {}) {
  return openServicePage(browser, core, ws, { initScripts: init ? [init] : [], expose });
}

const profile = (page) => page.getByRole("dialog", { name: "Profile" });

async function openProfile(page) {
  await page.locator(".sidebar-foot .account-btn").click();
  await profile(page).waitFor();
}

const requestsTo = (path) => ws.requests.filter((r) => r.path === path);

describe("phone sign-in", () => {
  it("asks for a name and an e-mail once, then the frame and the task board know the person", async () => {
    const { page, context, errors } = await openAt();
    await openProfile(page);
    const dlg = profile(page);
    await dlg.getByText("Google, Facebook, or a US number.").waitFor();

    // A number whose area code starts with 1 is refused before anything is sent.
    const number = dlg.getByLabel("US number");
    await number.fill("(112) 555-0199");
    await dlg.getByRole("button", { name: "Text me a code" }).click();
    await dlg.getByText("Use a 10-digit US number. A 1 at the front is fine.").waitFor();
    assert.equal(requestsTo("/api/account/start").length, 0);

    await number.fill("12125550199");
    await untilEqual(() => number.inputValue(), "(212) 555-0199", "the number written out");
    await dlg.getByRole("button", { name: "Text me a code" }).click();
    await dlg.getByLabel("Code from the text").fill(ws.phoneCode);
    await until(() => requestsTo("/api/account/start").length > 0, "the code asked for");
    const start = requestsTo("/api/account/start")[0];
    assert.deepEqual(start.body, { phone: "+12125550199" });
    assert.equal(start.headers["x-vorda-shell"], "windows");
    await dlg.getByRole("button", { name: "Continue" }).click();

    await dlg.getByLabel("What should we call you?").fill("ada lovelace");
    await dlg.getByRole("button", { name: "Save name" }).click();
    await dlg.getByLabel("Email").fill("ada@example.com");
    await dlg.getByRole("button", { name: "Save email" }).click();

    await dlg.getByRole("heading", { name: "Ada Lovelace" }).waitFor();
    await dlg.getByRole("button", { name: "Sign out" }).waitFor();
    assert.equal(await dlg.locator('[title="Registered number"]').innerText(), "(212) 555-0199");
    assert.equal(await dlg.locator('[title="Registered email"]').innerText(), "ada@example.com");
    const token = await page.evaluate(() => localStorage.getItem("vorda.you.token"));
    assert.ok(token);
    await untilEqual(() => core.invoke("get_you_token").answer, token, "the core's copy of the token");
    assert.equal(requestsTo("/api/account/me").at(-1).headers.authorization, `Bearer ${token}`);

    // The frame shows the person.
    await page.locator(".sidebar-foot .account-btn .nav-label", { hasText: "Ada Lovelace" }).waitFor();

    // Reopening asks nothing.
    await dlg.getByRole("button", { name: "Close" }).click();
    await profile(page).waitFor({ state: "detached" });
    await openProfile(page);
    await profile(page).getByRole("heading", { name: "Ada Lovelace" }).waitFor();
    assert.equal(await profile(page).getByLabel("What should we call you?").count(), 0);
    await profile(page).getByRole("button", { name: "Close" }).click();
    await profile(page).waitFor({ state: "detached" });

    // "Take" on a task board card sets the owner tag from the account.
    const person = [...ws.people.values()].find((p) => p.phone === "+12125550199");
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
    await page.locator('.task-card[data-card="n-roof|Call the roofer"] .task-face-btn').click();
    await until(() => {
      const { answer } = core.invoke("list_actions");
      return answer.find?.((a) => a.text === "Call the roofer")?.owner === `${person.id}|Ada Lovelace`;
    }, "the owner tag");

    // Sign out: the first press arms the button for 3 s, counted on the page's own clock (held still
    // and moved by hand: a loaded machine runs the page's timers late, never early).
    await openProfile(page);
    const out = profile(page).getByRole("button", { name: "Sign out" });
    await context.clock.install();
    await pauseSoon(page);
    await out.click();
    await profile(page).getByRole("button", { name: "Sign out?" }).waitFor();
    await page.clock.runFor(2990);
    await drained(page);
    assert.equal(await profile(page).getByRole("button", { name: "Sign out?" }).count(), 1, "still armed just before 3 s");
    await page.clock.runFor(10);
    await profile(page).getByRole("button", { name: "Sign out", exact: true }).waitFor();
    await page.clock.resume();
    await out.click();
    await profile(page).getByRole("button", { name: "Sign out?" }).click();
    await profile(page).getByRole("button", { name: "Text me a code" }).waitFor();
    await until(() => core.invoke("get_you_token").answer === "", "the core's token to be cleared");
    await untilEqual(() => page.evaluate(() => localStorage.getItem("vorda.you.token")), null, "the page's token cleared");
    await untilEqual(() => requestsTo("/api/account/signout").length, 1, "the sign-out sent once", {
      failOn: (n) => (n > 1 ? `sent ${n} times` : ""),
    });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The window's bridge, played in the page: commands go to the core's developer server, events come
// from its event stream, and "open this URL" goes to the test's browser stand-in.
function desktopBridge() {
  const post = async ({ cmd, args }) => {
    if (cmd === "plugin:shell|open") {
      await window.__openInBrowser(args.path);
      return { ok: null };
    }
    const r = await fetch(`/__vorda/invoke/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(args ?? {}),
    });
    return r.json();
  };
  window.webkit = { messageHandlers: { vorda: { postMessage: post } } };
  const events = new EventSource("/__vorda/events");
  events.onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    window.__vordaEmit?.(event, payload);
  };
  window.__meChanged = 0;
  window.addEventListener("vorda-me-changed", () => window.__meChanged++);
}

describe("desktop Google sign-in", () => {
  // What "Google" does with the URL the page opens: checks it, then sends the browser back to the
  // redirect URI with the answer `reply` chooses.
  function google(reply, seen) {
    return async (url) => {
      const u = new URL(url);
      const q = u.searchParams;
      assert.equal(`${u.origin}${u.pathname}`, "https://accounts.google.com/o/oauth2/v2/auth");
      assert.equal(q.get("client_id"), CLIENT_ID);
      assert.equal(q.get("response_type"), "code");
      assert.equal(q.get("code_challenge_method"), "S256");
      assert.match(q.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
      assert.match(q.get("redirect_uri"), /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.ok(q.get("state"));
      seen.redirect = q.get("redirect_uri");
      seen.challenge = q.get("code_challenge");
      const query = reply(q.get("state"), seen);
      // The browser comes back a moment later, as it would after the person chose an account.
      // not a wait: the stand-in browser's own pace
      setTimeout(async () => {
        seen.page = await fetch(`${seen.redirect}/?${query}`).then((r) => r.text(), (e) => `failed: ${e}`);
      }, 50);
    };
  }

  async function signIn(reply) {
    const seen = {};
    const opened = await openAt({ init: desktopBridge, expose: { __openInBrowser: google(reply, seen) } });
    await openProfile(opened.page);
    await profile(opened.page).getByRole("button", { name: "Sign in with Google" }).click();
    return { ...opened, seen };
  }

  it("signs in through the core's loopback listener", async () => {
    const { page, context, seen, errors } = await signIn((state, s) => {
      ws.issueGoogleCode("g-abc", { challenge: s.challenge, redirectUri: s.redirect });
      return `code=g-abc&state=${encodeURIComponent(state)}`;
    });
    await profile(page).getByRole("heading", { name: "Grace Hopper" }).waitFor();
    await until(() => seen.page !== undefined, "the page the browser came back to");
    assert.match(seen.page, /<p>You can close this tab\.<\/p>/);
    const native = requestsTo("/api/account/google/login/native")[0];
    assert.equal(native.body.code_verifier.length, 43);
    assert.equal(challengeOf(native.body.code_verifier), seen.challenge);
    assert.equal(native.body.redirect_uri, seen.redirect);
    assert.equal(native.body.shell, "windows");
    const token = await page.evaluate(() => localStorage.getItem("vorda.you.token"));
    assert.ok(token);
    await untilEqual(() => core.invoke("get_you_token").answer, token, "the core's copy of the token");
    await page.waitForFunction(() => window.__meChanged >= 1);
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    const out = core.invoke("set_you_token", { token: "" });
    assert.ok(out.ok, `the sign-out through the core failed: ${out.answer}`);
    await context.close();
  });

  const refusals = [
    ["access_denied", (state) => `error=access_denied&state=${encodeURIComponent(state)}`, "Google said no."],
    ["a foreign state", () => "code=c1&state=x", "Google sign-in did not match this computer."],
    ["no state", () => "code=c1", "Google sign-in did not match this computer."],
  ];
  for (const [what, reply, message] of refusals) {
    it(`refuses ${what} and closes the listener`, async () => {
      const { page, context, seen } = await signIn(reply);
      await profile(page).getByText(message, { exact: true }).waitFor();
      await until(async () => {
        try {
          await fetch(`${seen.redirect}/?code=late`);
          return false;
        } catch {
          return true;
        }
      }, "the listener to close");
      assert.equal(requestsTo("/api/account/google/login/native").length, 0);
      assert.equal(core.invoke("get_you_token").answer, "");
      await context.close();
    });
  }
});

describe("hosted-brain settings", () => {
  it("checks the API jobs before sending, then saves them and shows them on reopening", async () => {
    const person = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com", phone: "+12125550199" });
    const signedIn = core.invoke("set_you_token", { token: ws.tokenFor(person.id) });
    assert.ok(signedIn.ok, `the sign-in through the core failed: ${signedIn.answer}`);
    const { page, context, errors } = await openAt();
    await openProfile(page);
    const dlg = profile(page);
    await dlg.getByRole("heading", { name: "Ada Lovelace" }).waitFor();
    await dlg.getByText("Advanced", { exact: true }).click();
    const organize = dlg.getByRole("group", { name: "Organize" });
    assert.equal(await dlg.getByRole("button", { name: "This computer" }).count(), 0);

    await organize.getByRole("button", { name: "API" }).click();
    await dlg.getByRole("button", { name: "Save", exact: true }).click();
    await untilEqual(() => dlg.getByRole("alert").allInnerTexts(), ["Type a model for Organize."], "the missing model named", {
      failOn: () => (requestsTo("/api/account/brain").length ? "the settings were sent without a model" : ""),
    });
    assert.equal(requestsTo("/api/account/brain").length, 0);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "me-advanced-1180.png") });

    await dlg.getByLabel("Organize model").fill("gpt-4o-mini");
    await dlg.getByLabel("Service URL").fill("https://llm.example/v1");
    await dlg.getByLabel("API key").fill("sk-e2e");
    await dlg.getByRole("button", { name: "Save", exact: true }).click();
    await until(() => requestsTo("/api/account/brain").length === 1, "the brain settings to be saved");
    const put = requestsTo("/api/account/brain")[0];
    assert.equal(put.method, "PUT");
    assert.deepEqual(put.body, {
      preset: "advanced",
      base_url: "https://llm.example/v1",
      api_key: "sk-e2e",
      organize: "gpt-4o-mini",
      chat: "",
      dictation: "",
      transcribe: "",
    });
    await dlg.getByPlaceholder("Key saved").waitFor();
    assert.equal(await dlg.getByLabel("API key").inputValue(), "");
    assert.equal(await dlg.getByRole("alert").count(), 0);

    // Reopened, the modal loads the record afresh and shows what the service keeps.
    await dlg.getByRole("button", { name: "Close" }).click();
    await dlg.waitFor({ state: "detached" });
    await openProfile(page);
    await dlg.getByText("Advanced", { exact: true }).click();
    await untilEqual(
      async () => ({
        organize: await organize.getByRole("button", { name: "API" }).getAttribute("aria-pressed"),
        model: await dlg.getByLabel("Organize model").inputValue(),
        url: await dlg.getByLabel("Service URL").inputValue(),
        chat: await dlg.getByRole("group", { name: "Chat" }).getByRole("button", { name: "Cloud" }).getAttribute("aria-pressed"),
      }),
      { organize: "true", model: "gpt-4o-mini", url: "https://llm.example/v1", chat: "true" },
      "the saved record shown again",
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});
