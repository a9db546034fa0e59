// The home dashboard and the calendar attach modal in Chromium against the real core.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { invokes, launch, openPage, SHOTS, startCore, stillPicture, untilEqual } from "./harness.mjs";

const SIZES = [
  { width: 1180, height: 780 },
  { width: 390, height: 844 },
];

const ago = (ms) => new Date(Date.now() - ms).toISOString().replace(/\.\d+Z$/, "+00:00");

const EVENTS = [
  { id: "e-https", title: "Roof <b>call</b>", start: "2026-03-05T09:30:00", end: "2026-03-05T10:00:00", people: ["Dana"], sourceName: "Work", url: "https://cal.example.com/e/1" },
  { id: "e-day", title: "Site day", start: "2026-03-06", end: "2026-03-07", allDay: true, url: "file:///etc/passwd" },
  { id: "e-odd", title: "Some time", start: "next Tuesday-ish", end: "", url: "/etc/passwd" },
];

let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

describe("home", () => {
  it("shows a paused session's live card and attaches a calendar event, or none", async () => {
    const core = await startCore({
      seed: { sessions: [{ id: "s-live", title: "Standup", status: "live", summary: "Talking now.", clips: [{ secs: 10 }] }] },
      answers: { fetch_calendar: () => ({ ok: true, reason: "", message: "3 events near now.", events: EVENTS }) },
    });
    try {
      for (const size of SIZES) {
        if (size.width !== 1180) assert.ok(core.invoke("resume_live_session", { id: "s-live" }).ok);
        const { page, context, requests, errors } = await openPage(browser, core.url, size);
        const card = page.getByRole("article", { name: "Live session" });
        await card.waitFor();
        // The core pauses the session (as the capture controller does) and tells the page.
        assert.ok(core.invoke("pause_live_session", { id: "s-live" }).ok);
        await core.emit("session-updated", "s-live");
        await card.getByRole("button", { name: "Resume" }).waitFor();
        assert.deepEqual(await card.locator(".home-live-actions button").allInnerTexts(), ["Resume", "End session", "Open"]);
        await card.getByText("Talking now.").waitFor();
        await stillPicture(page);
        await page.screenshot({ path: join(SHOTS, `home-live-${size.width}x${size.height}.png`) });

        await card.getByRole("button", { name: "Attach a calendar event…" }).click();
        const modal = page.getByRole("dialog", { name: "Attach an event" });
        await modal.getByText("3 events near now.").waitFor();
        const rows = modal.locator(".calendar-list > li");
        assert.equal(await rows.count(), 4);
        assert.match(await rows.nth(0).innerText(), /^None — not on the calendar/);
        assert.equal(await rows.nth(1).locator(".calendar-row-title").innerText(), "Roof <b>call</b>");
        assert.equal(await rows.nth(2).locator(".calendar-row-meta").innerText(), "Mar 6");
        assert.equal(await rows.nth(3).locator(".calendar-row-meta").innerText(), "next Tuesday-ish");
        assert.deepEqual(await modal.getByRole("link", { name: "Open" }).evaluateAll((as) => as.map((a) => a.getAttribute("href"))), [
          "https://cal.example.com/e/1",
        ]);
        await page.screenshot({ path: join(SHOTS, `calendar-modal-${size.width}x${size.height}.png`) });

        if (size.width === 1180) {
          await rows.nth(1).locator(".calendar-row").click();
          await modal.waitFor({ state: "detached" });
          await card.locator(".home-calendar-title", { hasText: "Roof <b>call</b>" }).waitFor();
          await card.getByRole("button", { name: "Change" }).click();
          await modal.getByText("3 events near now.").waitFor();
          await modal.getByRole("button", { name: "None", exact: true }).click();
          await modal.waitFor({ state: "detached" });
          await card.getByRole("button", { name: "Attach a calendar event…" }).waitFor();
          await untilEqual(() => invokes(requests, "attach_calendar"), 2, "the two attachments sent", {
            failOn: (n) => (n > 2 ? `${n} sent` : ""),
          });
          await untilEqual(() => core.invoke("get_session", { id: "s-live" }).answer.calendar, null, "the event detached in the core");
        }
        assert.deepEqual(errors, []);
        await context.close();
      }
    } finally {
      await core.stop();
    }
  });

  it("the calendar modal without a key shows the feed's message plainly, and None still saves", async () => {
    const core = await startCore({ seed: { sessions: [{ id: "s-live", title: "Standup", status: "live", clips: [{ secs: 10 }] }] } });
    try {
      const { page, context, requests } = await openPage(browser, core.url);
      await page.getByRole("button", { name: "Attach a calendar event…" }).click();
      const modal = page.getByRole("dialog", { name: "Attach an event" });
      const message = modal.locator(".calendar-message");
      await message.filter({ hasNotText: "Looking up nearby events…" }).waitFor();
      assert.match(await message.getAttribute("class"), /tone-neutral/);
      await modal.getByRole("button", { name: "None", exact: true }).click();
      await modal.waitFor({ state: "detached" });
      await untilEqual(() => invokes(requests, "attach_calendar"), 1, "the choice of none sent", { failOn: (n) => (n > 1 ? `${n} sent` : "") });
      await context.close();
    } finally {
      await core.stop();
    }
  });

  it("shows the last finished session for a while, with its recent cards", async () => {
    const core = await startCore({
      seed: {
        projects: [{ name: "North" }],
        notes: [{ id: "n1", title: "Gutter plan", project: "North", sessionId: "s-done", actions: [{ text: "Call the roofer", done: false, status: "todo" }] }],
        sessions: [{ id: "s-done", title: "Gutter fix", status: "ended", startedAt: ago(3 * 60_000), summary: "We fixed the gutter.", clips: [{ secs: 10 }] }],
      },
    });
    try {
      for (const size of SIZES) {
        const { page, context, errors } = await openPage(browser, core.url, size);
        const last = page.getByRole("article", { name: "Last session" });
        await last.waitFor();
        await last.getByRole("heading", { name: "Gutter fix" }).waitFor();
        assert.equal(await last.locator(".badge").innerText(), "Saved");
        await last.getByText("We fixed the gutter.").waitFor();
        const library = page.getByRole("region", { name: "Library" });
        await library.getByText("North").waitFor();
        await page.getByRole("region", { name: "Tasks" }).getByText("Call the roofer").waitFor();
        await stillPicture(page);
        await page.screenshot({ path: join(SHOTS, `home-last-${size.width}x${size.height}.png`), fullPage: true });
        if (size.width === 1180) {
          await last.getByRole("button", { name: "Open session" }).click();
          await page.locator(".meeting-head").getByRole("heading", { name: "Gutter fix" }).waitFor();
        }
        assert.deepEqual(errors, []);
        await context.close();
      }
    } finally {
      await core.stop();
    }
  });

  it("an empty library says so on every card", async () => {
    const core = await startCore();
    try {
      for (const size of SIZES) {
        const { page, context, errors } = await openPage(browser, core.url, size);
        await page.getByRole("region", { name: "Sessions" }).getByText("No sessions yet.").waitFor();
        await page.getByRole("region", { name: "Library" }).getByText("No notes yet.").waitFor();
        await page.getByRole("region", { name: "Tasks" }).getByText("Nothing open.").waitFor();
        await page.getByRole("region", { name: "Signals" }).getByText("All quiet.").waitFor();
        await page.getByRole("region", { name: "Dictation" }).getByText("Nothing yet.").waitFor();
        await page.getByText("Drop a recording").waitFor();
        assert.equal(await page.getByRole("article").count(), 0);
        await page.screenshot({ path: join(SHOTS, `home-empty-${size.width}x${size.height}.png`), fullPage: true });
        assert.deepEqual(errors, []);
        await context.close();
      }
    } finally {
      await core.stop();
    }
  });
});
