// Pages whose web service is the loopback stand-in: the configured service origin is routed to it
// (links the page opens in a new browsing context too), and a page can start signed in.

import { mkdirSync } from "node:fs";
import { after, before, beforeEach } from "node:test";
import { clickInBar, FIRST_SIGNALS, launch, SHOTS, startCore, untilTrue, watchContext } from "../harness.mjs";
import { startWebService } from "./webservice.mjs";

/** The web service's address as the page is configured with it. */
export const SERVICE = "https://vorda.app";

/** The test file's core, web-service stand-in and browser, set by `serviceSuite` before the tests. */
export let core;
export let ws;
export let browser;

/**
 * One core, one stand-in and one browser for the test file (node runs each file in a process of its
 * own); every test starts signed out with the stand-in's record of requests empty. `prepare(core)`
 * readies the fresh core before anything else starts (what a seed cannot hold).
 */
export function serviceSuite(coreOptions = {}, prepare = async () => {}) {
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startCore(coreOptions);
    await prepare(core);
    ws = await startWebService();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await ws?.close();
    await core?.stop();
  });
  beforeEach(() => {
    ws.reset();
    core.invoke("set_you_token", { token: "" });
  });
}

/** Sends every request for the service's origin to the stand-in. */
export async function routeService(context, ws) {
  ws.state.publicUrl = SERVICE;
  await context.route(`${SERVICE}/**`, async (route) => {
    const url = route.request().url().replace(SERVICE, ws.url);
    try {
      const response = await route.fetch({ url });
      await route.fulfill({ response });
    } catch (e) {
      // A request still in flight when its page closes has nobody left to answer.
      if (!/disposed|closed/i.test(String(e))) throw e;
    }
  });
}

/**
 * A fresh page on the core at the given size, its service routed to the stand-in; with `token`
 * the page starts signed in. `initScripts` run in the page before its own scripts; `expose` maps
 * names to functions of this process the page may call (`context.exposeFunction`). Answers {page,
 * context, errors, popups}: `popups` collects the addresses of the pages it opens.
 */
export async function openServicePage(
  browser,
  core,
  ws,
  { token = "", width = 1180, height = 780, clipboard = false, initScripts = [], expose = {} } = {},
) {
  const context = await browser.newContext({ viewport: { width, height } });
  watchContext(context, core.url);
  if (clipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(core.url).origin });
  await routeService(context, ws);
  await context.addInitScript(FIRST_SIGNALS);
  if (token !== "") await context.addInitScript((t) => window.localStorage.setItem("vorda.you.token", t), token);
  for (const script of initScripts) await context.addInitScript(script);
  for (const [name, fn] of Object.entries(expose)) await context.exposeFunction(name, fn);
  const page = await context.newPage();
  const popups = [];
  context.on("page", (p) => popups.push(p.url()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(core.url);
  await page.waitForSelector(".frame");
  return { page, context, errors, popups };
}

/** Opens the Me modal from the side bar (through the "You" menu on a narrow page) on one tab; answers the dialog. */
export async function openMe(page, tab = "Profile") {
  await clickInBar(page.locator(".account-btn").first());
  if ((page.viewportSize()?.width ?? 1180) < 700) await page.getByRole("menuitem", { name: "Profile" }).click();
  const dlg = page.locator(".me-modal");
  await dlg.waitFor();
  if (tab !== "Profile") await dlg.getByRole("tab", { name: tab }).click();
  return dlg;
}

/**
 * Waits until `check()` answers truthy: for as long as any page test waits for a state that comes
 * (STATE_WAIT_MS), or `tries` polls 50 ms apart when given.
 */
export async function until(check, what, tries) {
  await untilTrue(check, what, tries === undefined ? undefined : tries * 50);
}
