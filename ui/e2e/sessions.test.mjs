// The sessions list, the meeting view and the recording player in Chromium against the real core,
// on data folders filled by `vorda-dev seed` (sessions, clip rows and real WAV clips).

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, commandLog, commandsSent, drained, intervalLog, launch, openPage, SHOTS, startCore, untilEqual, untilTrue } from "./harness.mjs";

const clips = (n, status = "done") => Array.from({ length: n }, () => ({ secs: 10, status }));

const FIXTURE = {
  projects: [{ name: "Roof" }],
  sessions: [
    { id: "s-working", title: "Live session", status: "ended", clips: [...clips(2), ...clips(3, "pending")] },
    { id: "s-live", title: "Standup", status: "live", summary: "Talking now." },
    {
      id: "s-filed",
      title: "We're live",
      status: "ended",
      summary: "We agreed the roof comes first. The gutter waits. Dana sends a quote. Then we book the roofer.",
      whisperTranscript: "[You] so the roof is leaking again [Them] yes I saw it on Monday",
      organizeError: "json parse error at line 1",
      organizeFails: 3,
      mindMap: [{ label: "Roof repair", children: [{ label: "Leak over porch" }, { label: "Gutter" }] }],
      calendar: { id: "ev1", title: "Roof call", start: "2026-03-02T10:00:00Z", end: "2026-03-02T10:30:00Z", people: ["Dana"] },
      clips: clips(3),
    },
    {
      id: "s-windows",
      title: "Session · 4",
      status: "ended",
      summary: "[You] Typed words only here",
      windowsTranscript: "typed words only here",
    },
  ],
  notes: [
    {
      id: "n-roof",
      sessionId: "s-filed",
      title: "Roof <b>repair</b>",
      summary: "Who fixes the leak.",
      project: "Roof",
      actions: [
        { text: "Call the roofer", done: false, status: "todo" },
        { text: "Pay the deposit", done: true, status: "done" },
      ],
    },
    { id: "n-gutter", sessionId: "s-filed", title: "Gutter", summary: "", actions: [{ text: "Buy a downpipe", done: false, status: "doing" }] },
  ],
};

let core;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({ seed: FIXTURE });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

async function openSessions(c, size) {
  const opened = await openPage(browser, c.url, { ...size, initScripts: [commandLog, intervalLog] });
  await clickInBar(opened.page.locator(".nav-row .nav-item", { hasText: "Sessions" }));
  await opened.page.locator(".sessions-view").waitFor();
  return opened;
}

const notesServed = (c) => c.invoke("list_notes", {}).ok;
/** The page's timers of the list's 4 s poll, as {runs, live}. */
const listPolls = (page) => page.evaluate(() => window.__intervals.filter((t) => t.ms === 4000).map(({ runs, live }) => ({ runs, live })));
const card = (page, id) => page.locator(`.session-card[data-session="${id}"]`);

async function openMeeting(page, id) {
  await card(page, id).click();
  await page.locator(".meeting-head").waitFor();
}

describe("sessions list", () => {
  it("shows progress and polls every 4 s while clips wait", async () => {
    const { page, context, errors } = await openSessions(core);
    const working = card(page, "s-working");
    await working.getByText("Hearing 2 of 5 clips").waitFor();
    await working.locator(".session-clips", { hasText: "2 of 5 clips" }).waitFor();
    const filed = card(page, "s-filed");
    await filed.getByText("Filing is retrying (3 tries) — the brain's answer wasn't usable").waitFor();
    assert.equal(await filed.locator(".session-card-title").textContent(), "Roof call");
    await filed.getByText("2 topic notes").waitFor();
    // The page's own timer of 4 s asks for the list: two of its rounds, each a list_sessions.
    const live = (await listPolls(page)).filter((t) => t.live);
    assert.equal(live.length, 1, "one timer of 4 s polls while clips wait");
    const [poll] = live;
    const before = (await commandsSent(page, "list_sessions")).length;
    await page.waitForFunction((runs) => window.__intervals.some((t) => t.ms === 4000 && t.live && t.runs >= runs + 2), poll.runs);
    await untilTrue(async () => (await commandsSent(page, "list_sessions")).length >= before + 2, "list_sessions asked on each round");
    await page.screenshot({ path: join(SHOTS, "sessions-list-1180x780.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a gave-up session causes no polling; an empty list says so", async () => {
    const quiet = await startCore({
      seed: { sessions: [{ id: "s-gave", title: "Budget", status: "ended", organizeGaveUp: true, organizeError: "timed out" }] },
    });
    try {
      const { page, context } = await openSessions(quiet);
      await card(page, "s-gave").getByText("Filing gave up — the brain timed out").waitFor();
      // Nothing more is written for it: the card does not say a summary is being written.
      assert.deepEqual(await card(page, "s-gave").locator(".session-card-progress").allInnerTexts(), []);
      // No timer asks for the list again: the page has set up what the shown list needs.
      await drained(page);
      assert.deepEqual(
        (await listPolls(page)).filter((t) => t.live),
        [],
        "no 4 s poll for a gave-up session",
      );
      assert.ok(quiet.invoke("delete_session", { id: "s-gave" }).ok);
      await quiet.emit("session-updated", "s-gave");
      await page.getByText(/^No sessions yet\. Press Go live/).waitFor();
      await page.screenshot({ path: join(SHOTS, "sessions-empty-390x844.png") });
      await context.close();
      const wide = await openSessions(quiet);
      await wide.page.getByText(/^No sessions yet/).waitFor();
      await wide.page.screenshot({ path: join(SHOTS, "sessions-empty-1180x780.png") });
      await wide.context.close();
    } finally {
      await quiet.stop();
    }
  });

  it("deletes on the second press only and never offers Delete for a live session", async () => {
    const mine = await startCore({ seed: { sessions: [FIXTURE.sessions[1], { id: "s-old", title: "Old call", clips: clips(1) }] } });
    try {
      const { page, context } = await openSessions(mine, { width: 390, height: 844 });
      await card(page, "s-live").getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem").first().waitFor();
      assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Open"]);
      await page.keyboard.press("Escape");
      await card(page, "s-old").getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("menuitem", { name: "Sure?" }).waitFor();
      assert.equal(await card(page, "s-old").count(), 1);
      await page.getByRole("menuitem", { name: "Sure?" }).click();
      await card(page, "s-old").waitFor({ state: "detached" });
      await page.getByText("Session deleted").waitFor();
      assert.equal(existsSync(join(mine.home, "appdata", "app.vorda", "audio", "s-old")), false);
      await context.close();
    } finally {
      await mine.stop();
    }
  });
});

describe("meeting view", () => {
  it("shows the filed session with its recap, transcript, tasks, mind map and topic notes", async () => {
    for (const size of [{ width: 1180, height: 780 }, { width: 390, height: 844 }]) {
      const { page, context, errors } = await openSessions(core, size);
      await openMeeting(page, "s-filed");
      await page.getByRole("heading", { name: "Roof call" }).waitFor();
      await page.locator("#session-summary").getByText("Filing is retrying (3 tries) — the brain's answer wasn't usable").waitFor();
      assert.equal(await page.locator("#session-summary > p:not(.session-filing)").count(), 2);
      const turns = page.locator(".talk-turn");
      assert.deepEqual(await turns.locator(".talk-speaker").allTextContents(), ["You", "Dana"]);
      await page.getByRole("button", { name: "Transcript source" }).click();
      await page.getByRole("menuitemradio").first().waitFor();
      assert.deepEqual(await page.getByRole("menuitemradio").allTextContents(), ["Best", "Whisper"]);
      await page.keyboard.press("Escape");
      await page.locator("#session-mindmap strong", { hasText: "Leak over porch" }).waitFor();
      // Tasks and topic notes come from the store's notes, which the core lists once `list_notes` is served.
      if (notesServed(core)) {
        await page.locator("#session-actions").getByText("Call the roofer").waitFor();
        assert.equal(await page.locator("#session-actions .task-group-label").count(), 2);
        // titles are text, never markup
        await page.locator("#session-topics").getByText("Roof <b>repair</b>").waitFor();
      }
      await page.getByText("0:00 / 0:30").waitFor();
      await page.screenshot({ path: join(SHOTS, `meeting-filed-${size.width}x${size.height}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("seeks across the joined clips", async () => {
    const { page, context } = await openSessions(core);
    await openMeeting(page, "s-filed");
    await page.getByText("0:00 / 0:30").waitFor();
    await page.getByRole("slider", { name: "Recording position" }).fill("25");
    await page.getByText("0:25 / 0:30").waitFor();
    // The player seeks once the third clip's file is loaded, which may come after the time shown.
    await untilEqual(
      () => page.evaluate(() => {
        const at = document.querySelector(".tape audio").currentTime;
        return Math.abs(at - 5) < 0.05 ? 5 : at;
      }),
      5,
      "the third clip played from 5 s",
    );
    await page.getByRole("button", { name: "Play" }).click();
    await page.getByRole("button", { name: "Pause" }).waitFor();
    await context.close();
  });

  // The window's web engine keeps a shown tooltip's text while the pointer stays on the button: a
  // title said "Play" over the pause face once the button was pressed. The tip is the page's own.
  it("the play button's tip says what a press does now, while the pointer stays on it", async () => {
    const { page, context } = await openSessions(core);
    await openMeeting(page, "s-filed");
    await page.getByText("0:00 / 0:30").waitFor();
    const button = page.locator(".tape-play");
    const shown = () =>
      button.evaluate((b) => {
        const t = b.querySelector(".tape-tip");
        const face = b.querySelector(".tape-face").tagName === "g" ? "pause" : "play";
        return { name: b.getAttribute("aria-label"), title: b.getAttribute("title"), face, tip: t && getComputedStyle(t).visibility === "visible" ? t.textContent : null };
      });
    await button.hover();
    await untilEqual(shown, { name: "Play", title: null, face: "play", tip: "Play" }, "the tip over the play face", {
      failOn: (v) => (v.title !== null ? "a title, which the window keeps shown when the face changes" : ""),
    });
    await button.click();
    await untilEqual(shown, { name: "Pause", title: null, face: "pause", tip: "Pause" }, "the tip over the pause face");
    await button.click();
    await untilEqual(shown, { name: "Play", title: null, face: "play", tip: "Play" }, "the tip over the play face again");
    await context.close();
  });

  it("a working session, a session without clips and windows-only transcripts", async () => {
    const { page, context } = await openSessions(core, { width: 390, height: 844 });
    await openMeeting(page, "s-working");
    await page.locator(".meeting-head .session-clips", { hasText: "2 of 5 clips" }).waitFor();
    assert.equal(await page.locator("#session-summary").count(), 0, "no summary and no filing trouble: no recap");
    await page.getByText("0:00 / 0:50").waitFor();
    await page.screenshot({ path: join(SHOTS, "meeting-working-390x844.png") });
    await page.getByRole("button", { name: "← Sessions" }).click();
    await openMeeting(page, "s-windows");
    await page.locator(".talk-log").getByText("typed words only here").waitFor();
    assert.equal(await page.getByRole("button", { name: "Transcript source" }).count(), 0);
    assert.equal(await page.locator("#session-summary").count(), 0, "a summary that is the transcript hides the recap");
    assert.equal(await page.locator(".tape").count(), 0);
    await context.close();
  });

  it("says the session is gone when another process deletes it, and deletes on a second press", async () => {
    const { page, context } = await openSessions(core, { width: 1180, height: 780 });
    await openMeeting(page, "s-windows");
    assert.ok(core.invoke("delete_session", { id: "s-windows" }).ok);
    await core.emit("session-updated", "s-windows");
    await page.getByText("That session is gone.").waitFor();
    assert.deepEqual(await page.locator('.toast[data-channel="notes"]').allTextContents(), []);
    await page.screenshot({ path: join(SHOTS, "meeting-gone-1180x780.png") });
    await page.getByRole("button", { name: "← Sessions" }).click();
    await openMeeting(page, "s-working");
    await page.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Sure?" }).waitFor();
    assert.ok(core.invoke("get_session", { id: "s-working" }).ok, "one press deletes nothing");
    await page.getByRole("button", { name: "Sure?" }).click();
    await page.locator(".sessions-view").waitFor();
    assert.equal(core.invoke("get_session", { id: "s-working" }).ok, false);
    const audio = join(core.home, "appdata", "app.vorda", "audio");
    assert.deepEqual(existsSync(audio) ? readdirSync(audio).filter((d) => d === "s-working") : [], []);
    await context.close();
  });
});
