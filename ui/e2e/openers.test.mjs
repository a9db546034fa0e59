// Opening a library holding, a holding of the search box, a calendar event's link and Google's
// sign-in page against the real core and its real opener: `vorda-dev serve --shell-open` answers
// "plugin:shell|open" as the window does, with a fake `xdg-open` first on its PATH that either opens
// (status 0) or finds no program, as the real one does on a machine without one ("no method
// available", status 3). What nothing opened is told where the person is looking, in the opener's own
// words (Google's page by its name); what opened tells nothing. The web service is the loopback
// stand-in (for the sign-in).

import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, openPage, SHOTS, untilEqual } from "./harness.mjs";
import { shellBridge } from "./support/shell.mjs";
import { browser, core, openServicePage, serviceSuite, until, ws } from "./support/servicePage.mjs";
import { fakeXdgOpen, recordShownTexts, shownTexts } from "./support/xdgOpen.mjs";

const LINK = "https://cal.example.com/e/1";
const xdg = fakeXdgOpen();
/** The folder brain "Roofs plans" and a PDF in it, both on the Roofs shelf; set once the core is up. */
const place = { folder: "", file: "" };

serviceSuite(
  {
    seed: {
      projects: [{ name: "Roofs" }],
      notes: [{ id: "n1", title: "Ridge vent", project: "Roofs" }],
      sessions: [{ id: "s-live", title: "Standup", status: "live", clips: [{ secs: 10 }] }],
    },
    shellOpen: true,
    env: xdg.env,
    answers: {
      fetch_calendar: () => ({
        ok: true,
        reason: "ok",
        message: "1 item(s) nearby.",
        events: [{ id: "e1", title: "Roof call", start: "2026-03-05T09:30:00", end: "2026-03-05T10:00:00", people: [], url: LINK }],
      }),
      // The core's own catalog lists text files only; the PDF comes from a catalog answered here.
      list_local_file_catalog: () => ({ machine_id: "m1", machine_name: "", files: [{ path: place.file, kind: "file", mtime: "", size: 1, brain: "" }] }),
    },
  },
  async (started) => {
    place.folder = join(started.home, "roofs-plans");
    place.file = join(place.folder, "plan.pdf");
    mkdirSync(place.folder, { recursive: true });
    writeFileSync(place.file, "%PDF-1.4\n");
    const added = started.invoke("add_repo_brain", { name: "Roofs plans", path: place.folder });
    assert.ok(added.ok, `add_repo_brain: ${JSON.stringify(added.answer)}`);
  },
);
after(() => xdg.remove());

// The error lines of the openings: the library's toasts and the calendar modal's message (the live
// session's own toasts are not this file's).
const ERRORS = recordShownTexts('.toast-error[data-channel="library"] .toast-text, .calendar-message.tone-error');
const OPEN_PATH = `/__vorda/invoke/${encodeURIComponent("plugin:shell|open")}`;

/** Does `act` (a click that opens something) and waits for the opener's answer to reach the page. */
async function answered(page, act) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === OPEN_PATH);
  await act();
  await answer;
}

const toast = (page, text) => page.locator(".toast-rail .toast-error .toast-text", { hasText: text });

describe("what the system's opener could not open", () => {
  it("a library holding: the file or folder nothing opened is named in a toast; one that opened tells nothing", async () => {
    const { page, context, errors } = await openPage(browser, core.url, { initScripts: [ERRORS] });
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Library" }));
    await page.locator(`.library-tile[data-tile="project:${core.seeded.projects.Roofs}"]`).click();
    const row = (name) => page.locator(".holding-row", { hasText: name });
    await row("Roofs plans").waitFor();

    xdg.opens(true);
    await answered(page, () => row("Roofs plans").click());
    xdg.opens(false);
    await row("plan.pdf").click();
    await toast(page, `No program could open ${place.file}.`).waitFor();
    await row("Roofs plans").click();
    await toast(page, `No program could open the folder ${place.folder}.`).waitFor();
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "library-nothing-opened-1180x780.png") });
    assert.deepEqual(xdg.tried(), [place.folder, place.file, place.folder]);
    assert.deepEqual(await shownTexts(page), [`No program could open ${place.file}.`, `No program could open the folder ${place.folder}.`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a holding of the search box: the box closes onto the library, which names what nothing opened", async () => {
    const { page, context, errors } = await openPage(browser, core.url, { initScripts: [ERRORS] });
    const box = page.getByRole("dialog", { name: "Search or ask vorda" });
    const choose = async () => {
      await page.locator(".search-btn").click();
      await page.getByRole("combobox", { name: "Search or ask" }).fill("roofs plans");
      await box.locator(".omni-row.is-holding", { hasText: "Roofs plans" }).click();
      await box.waitFor({ state: "detached" });
    };
    const before = xdg.tried().length;
    xdg.opens(true);
    await answered(page, choose);
    await page.locator(".library-view").waitFor();
    xdg.opens(false);
    await choose();
    await toast(page, `No program could open the folder ${place.folder}.`).waitFor();
    await page.locator(".library-view").waitFor();
    assert.deepEqual(xdg.tried().slice(before), [place.folder, place.folder]);
    assert.deepEqual(await shownTexts(page), [`No program could open the folder ${place.folder}.`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an event's link in the calendar modal: the modal names the link nothing opened and keeps the list", async () => {
    const { page, context, errors } = await openPage(browser, core.url, { initScripts: [ERRORS] });
    await page.getByRole("button", { name: "Attach a calendar event…" }).click();
    const modal = page.getByRole("dialog", { name: "Attach an event" });
    await modal.getByText("1 item(s) nearby.").waitFor();
    const open = modal.getByRole("link", { name: "Open" });

    xdg.opens(true);
    await answered(page, () => open.click());
    xdg.opens(false);
    await open.click();
    await modal.getByRole("alert").filter({ hasText: `No program could open ${LINK}.` }).waitFor();
    await modal.locator(".calendar-row-title", { hasText: "Roof call" }).waitFor();
    await page.screenshot({ path: join(SHOTS, "calendar-nothing-opened-1180x780.png") });
    assert.deepEqual(xdg.tried().filter((t) => t === LINK).length, 2);
    assert.deepEqual(await shownTexts(page), [`No program could open ${LINK}.`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Google's sign-in page in the window: nothing opened is told in the Me modal and the listener closes", async () => {
    // The window's own toasts (a shortcut it could not take) are not this test's: the Me modal's lines are.
    const notes = recordShownTexts(".me-note.error");
    const { page, context, errors } = await openServicePage(browser, core, ws, { initScripts: [shellBridge, notes] });
    await page.locator(".sidebar-foot .account-btn").click();
    const profile = page.getByRole("dialog", { name: "Profile" });
    const signIn = profile.getByRole("button", { name: "Sign in with Google" });
    const googlePages = () => xdg.tried().filter((t) => t.startsWith("https://accounts.google.com/"));

    // Opened: the sign-in goes on to the browser's return, here one that is not this computer's.
    xdg.opens(true);
    await signIn.click();
    await until(() => googlePages().length === 1, "Google's page opened");
    const redirect = new URL(googlePages()[0]).searchParams.get("redirect_uri");
    await fetch(`${redirect}/?code=c1`);
    await profile.getByText("Google sign-in did not match this computer.", { exact: true }).waitFor();

    xdg.opens(false);
    await signIn.click();
    await until(() => googlePages().length === 2, "Google's page asked for again");
    // The address is long and good for this try only: the page is named instead.
    const said = "No program could open Google's sign-in page.";
    await profile.getByRole("alert").filter({ hasText: said }).waitFor();
    await page.screenshot({ path: join(SHOTS, "me-nothing-opened-1180x780.png") });
    const listener = new URL(googlePages()[1]).searchParams.get("redirect_uri");
    await until(() => fetch(`${listener}/?code=late`).then(() => false, () => true), "the listener to close");
    assert.deepEqual(await shownTexts(page), ["Google sign-in did not match this computer.", said]);
    await untilEqual(() => core.invoke("get_you_token").answer, "", "still signed out");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
