// A first day's sessions, in Chromium against the real core on a seeded data folder: a filing that
// gave up for want of an engine, a long transcript read to its end, a recording's length before it
// plays, and a meeting pack mailed from the window's page where there is no Downloads folder.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickInBar, launch, openPage, startCore, untilEqual } from "./harness.mjs";
import { shellBridge } from "./support/shell.mjs";

const TURNS = 600;
const longTalk = Array.from({ length: TURNS }, (_, i) => `[${i % 2 ? "Them" : "You"}] Turn ${i + 1}. We went over the roof again.`).join(" ");
const REASON = "Cloud brain isn't ready — Sign in.";

const FIXTURE = {
  sessions: [
    { id: "s-gave-up", title: "Budget call", status: "ended", organizeError: REASON, organizeFails: 3, organizeGaveUp: true },
    { id: "s-long", title: "Long talk", status: "ended", summary: "A long talk.", whisperTranscript: longTalk },
    { id: "s-clips", title: "Roof call", status: "ended", summary: "The roof.", clips: [{ secs: 10 }, { secs: 10 }, { secs: 10 }] },
  ],
  notes: [{ id: "n-pack", sessionId: "s-clips", title: "Roof pack", summary: "Who fixes the leak." }],
};

// Every text the player's time has shown, in order.
const tapeTimes = {
  content: `(() => {
    window.__tapeTimes = [];
    const note = () => {
      const el = document.querySelector(".tape-time");
      const text = el ? el.textContent : null;
      if (text !== null && window.__tapeTimes.at(-1) !== text) window.__tapeTimes.push(text);
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
  })();`,
};

let core;
let browser;
const opened = [];

before(async () => {
  core = await startCore({
    seed: FIXTURE,
    // The window opens a mail address with the system's mail program; here it is only noted.
    answers: { "plugin:shell|open": (args) => void opened.push(String(args.path ?? "")) },
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

async function openMeeting(page, id) {
  await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Sessions" }));
  await page.locator(`.session-card[data-session="${id}"]`).click();
  await page.locator(".meeting-head").waitFor();
}

describe("a first day's sessions", () => {
  it("a filing that gave up says the engine's reason once", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openMeeting(page, "s-gave-up");
    const recap = page.locator("#session-summary");
    await recap.getByText(`Filing gave up — ${REASON}`).waitFor();
    await untilEqual(async () => (await recap.innerText()).split(REASON).length - 1, 1, "the reason said once");
    assert.ok(!(await recap.innerText()).includes("Writing summary"), "nothing is being written");
    await context.close();
  });


  it("a long transcript scrolled to its end shows its end, and stays there", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 1280, height: 800 });
    await openMeeting(page, "s-long");
    await page.locator(".talk-turn", { hasText: "Turn 1." }).waitFor();
    await page.evaluate(() => {
      let s = document.querySelector(".talk-log");
      while (s && !(s.scrollHeight > s.clientHeight && /auto|scroll/.test(getComputedStyle(s).overflowY))) s = s.parentElement;
      s = s ?? document.scrollingElement;
      s.scrollTop = s.scrollHeight;
    });
    await page.waitForFunction(
      (last) => {
        const turns = document.querySelectorAll(".talk-turn");
        const end = turns[turns.length - 1];
        if (!end || !end.textContent.includes(last) || document.querySelector(".talk-more")) return false;
        const r = end.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      },
      `Turn ${TURNS}.`,
    );
    assert.equal(await page.locator(".talk-turn").count(), TURNS);
    await context.close();
  });

  // The key is pressed while the transcript is still drawn a step at a time: the browser's own
  // scroll to the end went to the end as it stood then, and stayed at turn 519 to 530.
  for (const key of ["End", "Control+End"]) {
    it(`${key} pressed while a long transcript draws lands at its last turn, and stays there`, async () => {
      const { page, context } = await openPage(browser, core.url, { width: 1280, height: 800 });
      await openMeeting(page, "s-long");
      await page.locator(".talk-turn", { hasText: "Turn 1." }).waitFor();
      await page.locator(".talk-more").waitFor({ state: "attached" });
      await page.keyboard.press(key);
      // Every turn drawn, and the scrolling area still for 90 frames: the place the key left it at.
      await page.waitForFunction(
        () => {
          let s = document.querySelector(".talk-log");
          while (s && !(s.scrollHeight > s.clientHeight && /auto|scroll/.test(getComputedStyle(s).overflowY))) s = s.parentElement;
          s = s ?? document.scrollingElement;
          const place = document.querySelector(".talk-more") ? null : `${s.scrollTop} ${s.scrollHeight}`;
          window.__still = place !== null && place === window.__place ? (window.__still ?? 0) + 1 : 0;
          window.__place = place;
          return window.__still >= 90;
        },
        null,
        { polling: "raf" },
      );
      const { last, bottom, inSight, scrollEnd } = await page.evaluate(() => {
        const turns = document.querySelectorAll(".talk-turn");
        const end = turns[turns.length - 1];
        const r = end.getBoundingClientRect();
        const main = document.querySelector(".main-area");
        return {
          last: end.textContent,
          bottom: Math.round(main.scrollHeight - main.clientHeight - main.scrollTop),
          inSight: r.bottom > 0 && r.top < window.innerHeight,
          scrollEnd: main.scrollHeight > main.clientHeight,
        };
      });
      assert.ok(last.includes(`Turn ${TURNS}.`), last);
      assert.deepEqual({ inSight, scrollEnd, atEnd: bottom <= 1 }, { inSight: true, scrollEnd: true, atEnd: true }, `${bottom} px above the end`);
      assert.equal(await page.locator(".talk-turn").count(), TURNS);
      await context.close();
    });
  }

  for (const size of [
    { width: 1280, height: 800 },
    { width: 390, height: 844 },
  ]) {
    it(`a recording shows its whole length before it plays, at ${size.width} px`, async () => {
      const { page, context } = await openPage(browser, core.url, { ...size, initScripts: [tapeTimes] });
      await openMeeting(page, "s-clips");
      await page.locator(".tape-time", { hasText: "0:00 / 0:30" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Play" }).count(), 1, "nothing played");
      assert.deepEqual(await page.evaluate(() => window.__tapeTimes), ["0:00 / 0:30"]);
      await context.close();
    });
  }

  it("emailing a meeting pack names the folder the zip went to when there is no Downloads folder", async () => {
    const { page, context } = await openPage(browser, core.url, { initScripts: [shellBridge] });
    await page.getByRole("region", { name: "Library" }).locator(".home-item", { hasText: "Roof pack" }).click();
    await page.locator(".note-head").waitFor();
    await page.getByRole("button", { name: "Share" }).click();
    const modal = page.getByRole("dialog", { name: "Share this note" });
    await modal.getByRole("region", { name: "Meeting pack" }).getByRole("button", { name: "Email" }).click();
    await modal.getByText(`Opened email. Attach the zip from ${core.home}.`).waitFor();
    const mail = opened.find((p) => p.startsWith("mailto:"));
    assert.ok(mail, JSON.stringify(opened));
    const body = decodeURIComponent(mail.split("&body=")[1]);
    assert.ok(body.endsWith(`\nThe zip is in ${core.home} — attach it to this email.\n`), body);
    assert.ok(!body.includes("Downloads"), body);
    await context.close();
  });
});
