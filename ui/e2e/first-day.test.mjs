// A first day on a machine with no microphone (a PulseAudio server whose only source is a speaker's
// monitor), no network (downloads go to a dead proxy), no discrete GPU (so the safety check refuses
// the local model) and no account: what each screen says, in Chromium against the real core.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { OFFLINE, clickInBar, commandLog, commandsSent, launch, openPage, startCore, untilEqual } from "./harness.mjs";
import { makeSpeechWav, startPulse } from "./support/audio.mjs";
import { goLive, sawToast, toastLog, toastsSeen, until } from "./support/live.mjs";
import { openMe } from "./support/servicePage.mjs";

let pulse;
let browser;
let core;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "vorda-first-day-"));
  pulse = await startPulse({ microphone: false });
  // Chromium finds this sound server, and in it no microphone; it grants the microphone unasked.
  process.env.PULSE_SERVER = pulse.server;
  browser = await launch(["--use-fake-ui-for-media-stream"]);
  core = await startCore({ env: OFFLINE });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await pulse?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("a first day without a microphone or a network", () => {
  it("Go live without a microphone says so in words and leaves no session behind", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 1280, height: 800, initScripts: [toastLog] });
    await goLive(page).click();
    const said = "Mic/session error: No microphone found. Connect a microphone and try again.";
    await until(() => sawToast(page, said), "the missing microphone's toast").catch(async (e) => {
      throw new Error(`${e.message}; toasts ${JSON.stringify(await toastsSeen(page))}`);
    });
    await untilEqual(() => goLive(page).innerText(), "Go live", "the go-live button after the failed start");
    // The microphone is opened before the core is asked for a session: none was made.
    assert.deepEqual(core.invoke("list_sessions").answer, []);
    assert.equal(await page.locator(".home-live").count(), 0);
    assert.ok(!(await toastsSeen(page)).some((t) => /Invalid constraint|Requested device not found/.test(t)));
    await context.close();
  });

  for (const size of [
    { width: 1280, height: 800 },
    { width: 390, height: 844 },
  ]) {
    it(`the empty Sessions view says where Go live is, at ${size.width} px`, async () => {
      const { page, context } = await openPage(browser, core.url, size);
      await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Sessions" }));
      const empty = "No sessions yet. Press Go live at the right of the title bar. When you end it, the recording shows up here as one session.";
      await untilEqual(() => page.locator(".sessions-view .view-empty").allInnerTexts(), [empty], "the empty Sessions view", {
        failOn: ([said]) => (said?.startsWith("No sessions yet.") ? "it says something else" : ""),
      });
      // And there it is: the last thing of the title bar, at its right end.
      const { last, gap } = await page.evaluate(() => {
        const bar = document.querySelector(".titlebar").getBoundingClientRect();
        const buttons = [...document.querySelectorAll(".titlebar button")].filter((b) => b.getBoundingClientRect().width > 0);
        const rightmost = buttons.reduce((a, b) => (b.getBoundingClientRect().right > a.getBoundingClientRect().right ? b : a));
        return { last: rightmost.innerText, gap: bar.right - rightmost.getBoundingClientRect().right };
      });
      assert.equal(last, "Go live");
      assert.ok(gap >= 0 && gap < 32, `Go live ends ${gap} px from the title bar's right end`);
      await context.close();
    });
  }

  it("an import shows on Home at once, its clips waiting for the speech engine", async () => {
    const memo = makeSpeechWav(join(work, "voice-memo.wav"), { text: "call the roofer on monday", seconds: 15, rate: 16000 });
    const { page, context } = await openPage(browser, core.url, { width: 1280, height: 800 });
    const sessions = page.getByRole("region", { name: "Sessions" });
    await sessions.getByText("No sessions yet.").waitFor();
    await page.locator(".home-drop input[type=file]").setInputFiles(memo);
    // Offline the core announces nothing until a clip is transcribed; Home shows the import anyway.
    await sessions.locator(".home-item-title", { hasText: "voice-memo" }).waitFor();
    const listed = core.invoke("list_sessions").answer;
    assert.equal(listed.length, 1, JSON.stringify(listed));
    assert.ok(listed[0].chunks_pending >= 1 && listed[0].chunks_done === 0, JSON.stringify(listed[0]));
    await context.close();
  });

  it("the phone companion says why the mailbox cannot be reached in words", async () => {
    const { page, context } = await openPage(browser, core.url, { initScripts: [commandLog] });
    await page.evaluate(() => window.dispatchEvent(new Event("vorda:open-phone")));
    const modal = page.getByRole("dialog", { name: "Phone companion" });
    await modal.waitFor();
    const alert = modal.getByRole("alert");
    await alert.waitFor();
    const unreachable = "phone mailbox unreachable: the server could not be reached. Check the internet connection and try again.";
    await untilEqual(() => alert.innerText(), unreachable, "the mailbox's failure in words");
    // No code is on its way, and no step sends the phone to a link or a square that is not there.
    const said = () =>
      modal.evaluate((m) => ({
        status: [...m.querySelectorAll(".pocket-status")].map((p) => p.innerText),
        link: m.querySelectorAll(".pocket-link, .pocket-qr").length,
        steps: [...m.querySelectorAll(".pocket-steps li")].map((li) => li.innerText),
        error: [...m.querySelectorAll('[role="alert"]')].map((p) => p.innerText),
        button: m.querySelector(".pocket-actions .btn").innerText,
      }));
    const stalled = {
      status: [],
      link: 0,
      steps: [
        "Once this computer is online, press New code.",
        "Tap Add to Home Screen if you want an app icon.",
        "Type the code, then tap Record. You only do this once.",
        "You can lock the phone. Do not swipe vorda away or the mic stops.",
      ],
      error: [unreachable],
      button: "New code",
    };
    // Once the pairing has failed (the error shown, New code pressable), the modal says all it will.
    const settled = (v) => (v.error.length > 0 && v.button === "New code" ? "the pairing failed and the modal says otherwise" : "");
    await untilEqual(said, stalled, "what the modal says without a code", { failOn: settled });
    // A new code that cannot be made either leaves the modal as it was.
    await modal.getByRole("button", { name: "New code" }).click();
    await untilEqual(async () => (await commandsSent(page, "pocket_pair")).length, 2, "the second pairing");
    await untilEqual(said, stalled, "what the modal says once New code failed too");
    await context.close();
  });

  it("the Think panel: Hear on this computer, and why Test waits", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".sidebar-tools .think-btn").click();
    const pop = page.getByRole("dialog", { name: "Think" });
    await pop.getByText("Hear uses Whisper.", { exact: true }).first().waitFor();
    const test = pop.getByRole("button", { name: "Test", exact: true });
    assert.ok(await test.isDisabled());
    await pop.getByText("Sign in to test the cloud engine.").waitFor();
    assert.equal(await test.getAttribute("aria-describedby"), await pop.locator(".think-why").getAttribute("id"));
    await pop.getByText("Advanced").click();
    const hear = pop.getByRole("group", { name: "Hear" });
    await hear.getByRole("button", { name: "This computer" }).waitFor();
    await untilEqual(() => hear.getByRole("button", { name: "This computer" }).getAttribute("aria-pressed"), "true", "Hear on this computer");
    assert.equal(await hear.getByRole("button", { name: "Cloud" }).getAttribute("aria-pressed"), "false");
    assert.ok(await hear.getByRole("button", { name: "Cloud" }).isDisabled());
    assert.ok(await hear.getByRole("button", { name: "API" }).isDisabled());
    await pop.getByText("Hear always runs on this computer, with Whisper.").waitFor();
    assert.equal(await pop.getByRole("button", { name: "This PC" }).count(), 0);
    await context.close();
  });

  // The window's fonts are wider than the page's own: the labels fit both.
  for (const font of ["the page's own font", "a wide fallback font"]) {
    it(`the Think panel's job choices show their whole labels, in ${font}`, async () => {
      const { page, context } = await openPage(browser, core.url);
      if (font !== "the page's own font") await page.addStyleTag({ content: ':root, button { font-family: "DejaVu Sans", sans-serif !important; }' });
      await page.locator(".sidebar-tools .think-btn").click();
      const pop = page.getByRole("dialog", { name: "Think" });
      await pop.getByText("Advanced").click();
      await pop.getByRole("group", { name: "Organize" }).getByRole("button", { name: "This computer" }).waitFor();
      await page.evaluate(() => document.fonts.ready);
      const clipped = await pop.evaluate((p) =>
        [...p.querySelectorAll(".job-choice")]
          .filter((b) => b.scrollWidth > b.clientWidth)
          .map((b) => `${b.closest(".job-row").querySelector(".job-label").innerText}: ${b.innerText} (${b.scrollWidth} > ${b.clientWidth})`),
      );
      assert.deepEqual(clipped, []);
      assert.equal(await pop.locator(".job-choice").count(), 12);
      await context.close();
    });
  }

  it("tooltips never say what a button no longer does nor cover its menu", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 1280, height: 800 });
    // The go-live button's label says what it does; a tooltip of its own went stale in the window.
    await untilEqual(() => goLive(page).innerText(), "Go live", "the go-live button");
    assert.equal(await goLive(page).getAttribute("title"), null);
    const jump = page.locator(".jump-btn");
    assert.equal(await jump.getAttribute("title"), "Jump");
    await jump.click();
    await page.locator(".jump-menu").waitFor();
    await untilEqual(() => jump.getAttribute("title"), null, "no Jump tooltip over the open menu");
    await page.keyboard.press("Escape");
    await page.locator(".jump-menu").waitFor({ state: "detached" });
    await untilEqual(() => jump.getAttribute("title"), "Jump", "the Jump tooltip back once the menu closed");
    const options = page.getByRole("button", { name: "Capture options" });
    await options.click();
    await untilEqual(() => options.getAttribute("title"), null, "no tooltip over the capture options");
    await context.close();
  });

  it("signed out, the Google row of Integrations says what connects it", async () => {
    const { page, context } = await openPage(browser, core.url);
    const dlg = await openMe(page, "Integrations");
    const google = dlg.locator('[data-service="Google"]');
    await google.waitFor();
    await untilEqual(
      () => google.locator(".integration-detail").innerText(),
      "Sign in to connect Google Calendar and Drive.",
      "the signed-out Google row",
    );
    assert.equal(await google.getByRole("button").count(), 0);
    await context.close();
  });
});
