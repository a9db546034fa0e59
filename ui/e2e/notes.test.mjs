// The note view, its chat with proposals and the share modal in Chromium against the real core, on
// data folders filled by `vorda-dev seed`; the states the seed cannot make (a failed note, a mind
// map, a status message) are written into the database with the sqlite3 tool, as another process
// would.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { commandLog, commandsSent, intervalLog, invokes, launch, openPage, SHOTS, STATE_WAIT_MS, startCore, untilEqual, untilTrue } from "./harness.mjs";
import { startModelPeer, useModelPeer } from "./notes-model-peer.mjs";

const clips = (n) => Array.from({ length: n }, () => ({ secs: 1, status: "done" }));

const FIXTURE = {
  projects: [{ name: "Roofing" }],
  sessions: [{ id: "s-roof", title: "Roof call", status: "ended", clips: clips(3) }],
  notes: [
    {
      id: "n-roof",
      sessionId: "s-roof",
      title: "Roof <b>repair</b>",
      summary: "We agreed the roof comes first. The gutter waits. Dana sends a quote. Then we book the roofer.",
      transcript: "[You] so the roof is leaking again [Them] yes I saw it on Monday",
      project: "Roofing",
      category: "work",
      tags: ["Roofing", "roofings", "idea", "from AI"],
      confidence: 40,
      actions: [
        { text: "Call the roofer", done: false, status: "todo" },
        { text: "Pay the deposit", done: true, status: "done" },
      ],
    },
    { id: "n-trash", title: "Old idea", summary: "Nothing much.", transcript: "nothing much", category: "work" },
    { id: "n-doomed", title: "Soon gone", summary: "Deleted elsewhere.", transcript: "deleted elsewhere", category: "work" },
    { id: "n-doomed-2", title: "Also gone", summary: "Removed elsewhere.", transcript: "removed elsewhere", category: "work" },
    { id: "n-locked", title: "Locked", summary: "Tags cannot change.", transcript: "tags", category: "work", tags: ["keep"] },
  ],
};

const SIZES = [
  { name: "wide", width: 1180, height: 780 },
  { name: "narrow", width: 390, height: 844 },
];

let core;
let browser;
let peer;

// Another process's writes wait for the core's lock as long as any test waits for a state.
const sql = (statement) => execFileSync("sqlite3", ["-cmd", `.timeout ${STATE_WAIT_MS}`, core.db, statement], { encoding: "utf8" });
const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.textContent));

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({ seed: FIXTURE });
  sql(
    "UPDATE notes SET status_message='Organized · mind map 40%', " +
      `mind_map_json='${JSON.stringify([{ label: "Roof", children: [{ label: "Leak over porch" }, { label: "Gutter" }] }])}' WHERE id='n-roof'`,
  );
  peer = await startModelPeer((prompt) => {
    if (prompt.includes("You help develop one vorda note"))
      return {
        pieces: [
          'I made the title plainer. PROPOSAL: {"title": "Roof plan", "summary": "Fix the leak first.", ' +
            '"action_items": [{"text": "Book the roofer", "done": false}], "tags": ["plan"]}',
        ],
      };
    // organizing a retried note: slow, so the view polls a few times before it ends
    return { pieces: ["not json at all"], delayMs: 4500 };
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await peer?.stop();
  await core?.stop();
});

describe("note view", () => {
  it("shows a ready note: stamps without repeats, the status line, sections, as text not HTML", async () => {
    for (const size of SIZES) {
      const { page, context, errors } = await openPage(browser, core.url, size);
      await openFromSearch(page, "leaking", "Roof <b>repair</b>");
      const head = page.locator(".note-head");
      await head.waitFor();
      // It opens at its top: the toolbar, title and tabs in sight, the main area not scrolled.
      const top = await page.evaluate(() => {
        const main = document.querySelector(".main-area");
        const area = main.getBoundingClientRect();
        const inSight = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return r.top >= area.top && r.bottom <= area.bottom;
        };
        return { scrollTop: main.scrollTop, toolbar: inSight(".note-toolbar"), title: inSight("#view-title"), tabs: inSight(".note-view .tab-strip") };
      });
      assert.deepEqual(top, { scrollTop: 0, toolbar: true, title: true, tabs: true }, `at ${size.width} px`);
      assert.equal(await page.locator("#view-title").innerText(), "Roof <b>repair</b>");
      assert.deepEqual(await texts(page, ".note-meta .stamp"), ["Roofing", "work"]);
      assert.deepEqual(await texts(page, ".note-meta .tag-btn"), ["idea ×"]);
      assert.equal(await page.locator(".note-status-line").innerText(), "mind map 40%");
      assert.deepEqual(await texts(page, ".note-section > .section-title"), ["Summary", "Transcript", "Tasks", "Mind map", "Chat"]);
      assert.deepEqual(await page.locator("#note-mindmap li strong").allInnerTexts(), ["Roof", "Leak over porch", "Gutter"]);
      await page.locator("#note-summary").getByRole("group", { name: "Recording" }).waitFor();
      await page.screenshot({ path: join(SHOTS, `note-ready-${size.name}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("tab chat puts Chat first and scrolls to it; the other four follow in order", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openFromSearch(page, "leaking", "Roof <b>repair</b>");
    await page.getByRole("tablist", { name: "Note sections" }).getByRole("tab", { name: "Chat" }).click();
    await page.waitForFunction(() => document.querySelector(".note-section")?.id === "note-chat");
    assert.deepEqual(
      await page.locator(".note-section").evaluateAll((s) => s.map((e) => e.id)),
      ["note-chat", "note-summary", "note-transcript", "note-actions", "note-mindmap"],
    );
    assert.ok(await page.locator("#note-chat.is-focused").count());
    await page.waitForFunction(() => {
      const s = document.getElementById("note-chat").getBoundingClientRect();
      const main = document.querySelector(".main-area").getBoundingClientRect();
      return Math.abs(s.top - main.top) < 40 || document.querySelector(".main-area").scrollTop > 0;
    });
    await context.close();
  });

  it("edits tags from the latest list, by keyboard; a task opens the task modal", async () => {
    const { page, context, requests } = await openPage(browser, core.url);
    await openFromSearch(page, "leaking", "Roof <b>repair</b>");
    // the organizer files a tag meanwhile: the edit must keep it
    const filed = core.invoke("set_note_tags", { id: "n-roof", tags: ["Roofing", "roofings", "idea", "from AI", "filed-later"] });
    assert.ok(filed.ok);
    await page.getByRole("button", { name: "Tag", exact: true }).focus();
    await page.keyboard.press("Enter");
    const input = page.getByRole("textbox", { name: "Tag" });
    await input.waitFor();
    assert.deepEqual(await page.locator(".tag-pop-suggestions .badge").allInnerTexts(), ["important", "follow-up", "bug", "decision", "reference"]);
    await input.fill("  Bugs ");
    await page.keyboard.press("Enter");
    await page.locator(".tag-btn", { hasText: "bugs" }).waitFor();
    // the core keeps tags lower-cased
    await untilEqual(
      () => core.invoke("get_note", { id: "n-roof" }).answer.tags,
      ["roofing", "roofings", "idea", "from ai", "filed-later", "bugs"],
      "the added tag stored beside the one filed meanwhile",
    );
    await page.getByRole("button", { name: "Remove tag idea" }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll(".tag-btn")].some((b) => b.textContent.startsWith("idea")));
    await untilTrue(() => invokes(requests, "set_note_tags") >= 2, "the removal sent");
    // a task row opens the task modal with the note's card
    await page.locator("#note-actions .note-task-row", { hasText: "Call the roofer" }).getByRole("button", { name: "Open" }).click();
    const modal = page.getByRole("dialog").filter({ hasText: "Call the roofer" });
    await modal.waitFor();
    await page.keyboard.press("Escape");
    await modal.waitFor({ state: "detached" });
    await context.close();
  });

  it("the tag pop-over opened right after its button scrolled into view stays open; scrolling the button away closes it", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openFromSearch(page, "leaking", "Roof <b>repair</b>");
    // Focusing the Tag button while it is scrolled out of sight scrolls the note; the scroll event
    // comes a frame later, after the button has opened the pop-over at its new place.
    const open = await page.evaluate(async () => {
      const main = document.querySelector(".main-area");
      const btn = document.querySelector(".tag-add");
      main.scrollTop = main.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const hidden = btn.getBoundingClientRect().bottom < main.getBoundingClientRect().top;
      btn.focus();
      btn.click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const pop = document.querySelector(".tag-pop");
      return { hidden, pop: pop !== null, typing: pop?.querySelector("input") === document.activeElement };
    });
    assert.deepEqual(open, { hidden: true, pop: true, typing: true });
    // a scroll that moves the button closes the pop-over, which would be left behind
    await page.evaluate(() => {
      document.querySelector(".main-area").scrollTop += 200;
    });
    await page.locator(".tag-pop").waitFor({ state: "detached" });
    await context.close();
  });

  it("with a database that refuses writes, a tag edit shows the error and the tags stay", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openFromSearch(page, "Locked", "Locked");
    sql("CREATE TRIGGER refuse_note_writes BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
    try {
      await page.getByRole("button", { name: "Remove tag keep" }).click();
      const toast = page.locator(".toast", { hasText: "readonly database" });
      await toast.waitFor();
      await untilEqual(() => texts(page, ".note-meta .tag-btn"), ["keep ×"], "the tags as stored");
    } finally {
      sql("DROP TRIGGER refuse_note_writes;");
    }
    assert.deepEqual(core.invoke("get_note", { id: "n-locked" }).answer.tags, ["keep"]);
    await context.close();
  });

  it("Retry on a failed note toasts, then reads the note every 2 s until it is ready or failed again", async () => {
    // Reprocessing needs the speech tools, which a test machine lacks: here the retry is answered
    // in the page and another process moves the note on, as the reprocessing thread would.
    let retried = 0;
    const retry = await startCore({
      seed: { notes: [{ id: "n-failed", title: "Gutter", transcript: "[You] the gutter is blocked with leaves", category: "work" }] },
      answers: {
        process_note: () => {
          retried++;
          setStatus("organizing", "Organizing");
          return null;
        },
      },
    });
    function setStatus(status, message) {
      execFileSync("sqlite3", ["-cmd", `.timeout ${STATE_WAIT_MS}`, retry.db, `UPDATE notes SET status='${status}', status_message='${message}' WHERE id='n-failed'`]);
    }
    try {
      setStatus("error", "The model gave no answer");
      const { page, context } = await openPage(browser, retry.url, { initScripts: [intervalLog, commandLog] });
      await openFromSearch(page, "gutter blocked", "Gutter");
      assert.equal(await page.locator(".note-meta .note-status").innerText(), "error");
      assert.equal(await page.locator(".note-status-line").innerText(), "The model gave no answer");
      await page.screenshot({ path: join(SHOTS, "note-error-wide.png") });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: join(SHOTS, "note-error-narrow.png") });
      await page.setViewportSize({ width: 1180, height: 780 });
      // The page's timers and reads of the note from the Retry press on, as the page saw the press.
      await page.evaluate(() =>
        document.addEventListener(
          "click",
          (e) => {
            if (e.target.closest?.("button")?.textContent !== "Retry") return;
            window.__retry = { timers: window.__intervals.length, at: performance.now() };
          },
          true,
        ),
      );
      await page.getByRole("button", { name: "Retry" }).click();
      await page.locator(".toast", { hasText: "Retrying this note…" }).waitFor();
      // The toast comes before the request: the retry has reached the core once the note is organizing.
      await page.locator(".note-meta .note-status", { hasText: "organizing" }).waitFor();
      assert.equal(retried, 1);
      // The page reads the note on a timer of its own: two of its rounds, then the other process files
      // the note. Its timers are seen in the page, so a loaded machine's late rounds change nothing.
      const timers = await page.waitForFunction(() => {
        const live = window.__intervals.slice(window.__retry.timers).filter((t) => t.live);
        return live.some((t) => t.runs >= 2) && live.map((t) => t.ms);
      });
      assert.deepEqual(await timers.jsonValue(), [2000], "one timer of 2 s reads the note");
      const retryAt = await page.evaluate(() => window.__retry.at);
      assert.ok((await commandsSent(page, "get_note")).filter((at) => at > retryAt).length >= 2, "each round reads the note");
      setStatus("ready", "Organized");
      // Ready: the status goes, and the timer with it.
      await page.locator(".note-meta .note-status").waitFor({ state: "detached" });
      await page.waitForFunction(() => window.__intervals.slice(window.__retry.timers).every((t) => !t.live));
      await context.close();
    } finally {
      await retry.stop();
    }
  });

  it("Trash goes back; forward shows the trashed note with Restore and a Delete forever that asks twice", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openFromSearch(page, "nothing much", "Old idea");
    await page.getByRole("button", { name: "Trash" }).click();
    await page.locator(".toast", { hasText: "Note moved to trash" }).waitFor();
    await page.locator(".note-view").waitFor({ state: "detached" });
    await page.keyboard.press("Alt+ArrowRight");
    await page.locator(".note-head").waitFor();
    assert.deepEqual(await page.locator(".note-toolbar button").allInnerTexts(), ["← Back", "Restore", "Delete forever"]);
    for (const size of SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await page.screenshot({ path: join(SHOTS, `note-trashed-${size.name}.png`) });
    }
    await page.setViewportSize({ width: 1180, height: 780 });
    await page.getByRole("button", { name: "Delete forever" }).click();
    await page.getByRole("button", { name: "Sure?" }).waitFor();
    assert.equal(core.invoke("note_exists", { id: "n-trash" }).answer, true, "one press deletes nothing");
    await page.getByRole("button", { name: "Sure?" }).click();
    await page.locator(".toast", { hasText: "Note deleted forever" }).waitFor();
    assert.equal(core.invoke("note_exists", { id: "n-trash" }).answer, false);
    await context.close();
  });

  it("a note deleted by another process while shown becomes the gone state", async () => {
    const doomed = [
      ["n-doomed", "deleted elsewhere", "Soon gone"],
      ["n-doomed-2", "removed elsewhere", "Also gone"],
    ];
    for (const [i, size] of SIZES.entries()) {
      const [id, words, title] = doomed[i];
      const { page, context } = await openPage(browser, core.url, size);
      await openFromSearch(page, words, title);
      assert.ok(core.invoke("delete_note_forever", { id }).ok);
      // the window comes back into view: the store refreshes, and the view with it
      await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
      await page.getByText("That note is gone.").waitFor();
      assert.ok(await page.getByRole("button", { name: "← Back" }).count());
      await page.screenshot({ path: join(SHOTS, `note-gone-${size.name}.png`) });
      await context.close();
    }
  });
});

describe("note chat", () => {
  it("offers the model's proposal as a card, saves it onto the note and counts the answer as running", async () => {
    const { page, context } = await openPage(browser, core.url);
    await useModelPeer(page, peer);
    await openFromSearch(page, "leaking", "Roof <b>repair</b>");
    await page.getByRole("tab", { name: "Chat" }).click();
    const chat = page.locator("#note-chat");
    await chat.getByText("Ask anything about this note, or pick a starter below to develop it further.").waitFor();
    const input = chat.getByRole("textbox", { name: "Message about this note" });
    await input.fill("Make the title plainer");
    await input.press("Enter");
    const card = chat.getByRole("group", { name: "Suggested update" });
    await card.waitFor();
    assert.equal(await chat.locator(".chat-bubble.is-assistant").last().innerText(), "I made the title plainer.");
    assert.equal(await card.locator(".proposal-title").innerText(), "Roof plan");
    assert.equal(await card.locator(".proposal-tags").innerText(), "Tags: plan");
    for (const size of SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await card.scrollIntoViewIfNeeded();
      await card.screenshot({ path: join(SHOTS, `note-proposal-${size.name}.png`) });
    }
    await page.setViewportSize({ width: 1180, height: 780 });
    await card.getByRole("button", { name: "Save to this note" }).click();
    await chat.getByText("Saved those changes into this note.").waitFor();
    await page.waitForFunction(() => document.getElementById("view-title")?.textContent === "Roof plan");
    assert.equal(core.invoke("get_note", { id: "n-roof" }).answer.title, "Roof plan");
    await context.close();
  });
});

describe("share modal", () => {
  it("saves the Markdown, downloads the pack as a zip outside the window, and reports a refused clipboard", async () => {
    const { page, context } = await openPage(browser, core.url);
    await openFromSearch(page, "leaking", "Roof plan");
    await page.getByRole("button", { name: "Share" }).click();
    const modal = page.getByRole("dialog", { name: "Share this note" });
    await modal.waitFor();
    for (const size of SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await page.screenshot({ path: join(SHOTS, `share-modal-${size.name}.png`) });
    }
    await page.setViewportSize({ width: 1180, height: 780 });
    const [md] = await Promise.all([page.waitForEvent("download"), modal.getByRole("button", { name: "Save .md file" }).click()]);
    assert.match(md.suggestedFilename(), /\.md$/);
    await modal.getByText(`Saved ${md.suggestedFilename()} (check your Downloads folder).`).waitFor();
    const [zip] = await Promise.all([page.waitForEvent("download"), modal.getByRole("button", { name: "Download", exact: true }).click()]);
    assert.match(zip.suggestedFilename(), /\.zip$/);
    const file = join(core.home, "pack.zip");
    await zip.saveAs(file);
    assert.match(execFileSync("unzip", ["-t", file], { encoding: "utf8" }), /No errors detected/);
    const names = execFileSync("bsdtar", ["-tf", file], { encoding: "utf8" }).split("\n").filter((l) => l !== "");
    const parts = names.filter((n) => /\/recording\/part-\d{3}\.wav$/.test(n)).map((n) => n.split("/").slice(-2).join("/"));
    assert.deepEqual(parts, ["recording/part-001.wav", "recording/part-002.wav", "recording/part-003.wav"]);
    assert.ok(names.every((n) => n.startsWith(names[0].split("/")[0] + "/")), "every entry lies under the pack's folder");
    await modal.getByText(`Downloaded ${zip.suggestedFilename()}.`).waitFor();
    // a page without clipboard rights
    await page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));
    await modal.getByRole("button", { name: "Copy Markdown" }).click();
    const message = modal.locator(".share-message");
    await message.filter({ hasText: "Couldn't copy — try Save as a file instead." }).waitFor();
    assert.ok(await message.evaluate((el) => el.classList.contains("is-error")));
    await context.close();
  });
});

/** Opens a note the way a user does: the search box, a few words, the note's row. */
async function openFromSearch(page, words, title) {
  await page.locator(".search-btn").click();
  const box = page.getByRole("combobox", { name: "Search or ask" });
  await box.fill(words);
  const row = page.getByRole("option", { name: title, exact: true });
  await row.waitFor();
  await row.click();
  await page.locator(".note-head").waitFor();
  await page.getByRole("dialog", { name: "Search or ask vorda" }).waitFor({ state: "detached" });
}
