// The task board, the task modal and the signals view in Chromium against the real core, on data
// folders filled by `vorda-dev seed`.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, drained, launch, openPage, SHOTS, startCore, stillPicture, untilEqual, untilTrue } from "./harness.mjs";

const FIXTURE = {
  projects: [{ name: "Garden", scope: "mine" }],
  notes: [
    {
      id: "n-roof",
      title: "Roof repair",
      summary: "The leak over the porch and who fixes it.",
      transcript: "We need to call the roofer about the leak before Friday.",
      actions: [
        {
          text: "Call the roofer about the leak",
          done: false,
          status: "todo",
          checklist: [
            { text: "Find the roofer's number", done: true },
            { text: "Ask for a quote", done: false },
          ],
        },
        { text: "Order gutter parts", done: false, status: "doing" },
        { text: "Take photos of the ceiling", done: false, status: "doing" },
        { text: "Pay the deposit", done: true, status: "done" },
        { text: "Waiting on the insurer", done: false, status: "waiting" },
      ],
    },
    {
      id: "n-ui",
      title: "Label <b>fix</b>",
      actions: [{ text: "Fix the <b>bold</b> label <img src=x>", done: false, status: "todo" }],
    },
    {
      id: "n-launch",
      title: "Launch plan",
      summary: "What ships when.",
      actions: [{ text: "Pick the launch vendor", done: false, status: "todo", kind: "decision" }],
    },
    {
      id: "n-garden",
      title: "Garden",
      project: "Garden",
      actions: [{ text: "Buy seeds", done: false, status: "todo" }],
    },
  ],
  boardTasks: [{ text: "Typed on the inbox", board: "all", status: "todo" }],
};

let core;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({ seed: FIXTURE });
  browser = await launch();
});

/** Deletes a note behind the page's back with the core's own command. */
function deleteNoteUnderneath(c, id) {
  const gone = c.invoke("delete_note_forever", { id });
  assert.ok(gone.ok, String(gone.answer));
  assert.equal(c.invoke("note_exists", { id }).answer, false, "the note is still there");
}

after(async () => {
  await browser?.close();
  await core?.stop();
});

const card = (page, noteId, text) => page.locator(`.task-card[data-card="${noteId}|${text}"]`);
const column = (page, title) => page.locator(`.task-column[aria-label="${title}"]`);
const toastTexts = (page) => page.locator(".toast-rail .toast-text").allInnerTexts();

async function openTasks(options) {
  const opened = await openPage(browser, core.url, options);
  await clickInBar(opened.page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
  await opened.page.locator(".task-card").first().waitFor();
  return opened;
}

function storedStatus(noteId, text) {
  const { ok, answer } = core.invoke("list_actions");
  assert.ok(ok, String(answer));
  return answer.find((a) => a.noteId === noteId && a.text === text)?.status;
}


/** Presses on a card's text, moves the pointer by (dx, dy) or onto `to`, and lets go. */
async function dragCard(page, locator, { dx = 0, dy = 0, to = null }) {
  const box = await locator.boundingBox();
  const x = box.x + 24;
  const y = box.y + 14;
  await page.mouse.move(x, y);
  await page.mouse.down();
  if (to) {
    const t = await to.boundingBox();
    await page.mouse.move(t.x + t.width / 2, t.y + t.height / 2, { steps: 6 });
  } else {
    await page.mouse.move(x + dx, y + dy, { steps: 3 });
  }
  await page.mouse.up();
}

describe("the task board", () => {
  it("shows the stages and Other; a short drag opens the task, a long one onto Done moves it", async () => {
    const { page, context, errors } = await openTasks();
    assert.deepEqual(
      await page.locator(".task-column .task-column-head .task-column-title").allInnerTexts(),
      ["To Do", "Doing", "Done", "Other"],
    );
    assert.deepEqual(await column(page, "Other").locator(".task-text").allInnerTexts(), ["Waiting on the insurer"]);
    assert.equal(await card(page, "n-garden", "Buy seeds").count(), 0, "a project's card stays off the Inbox");
    const markup = card(page, "n-ui", "Fix the <b>bold</b> label <img src=x>");
    assert.equal(await markup.locator(".task-text").textContent(), "Fix the <b>bold</b> label <img src=x>");
    assert.equal(await markup.locator(".task-note-link").textContent(), "Label <b>fix</b>");
    assert.equal(await page.locator(".task-board b, .task-board img").count(), 0, "texts are never markup");
    await page.screenshot({ path: join(SHOTS, "tasks-board-1180x780.png") });

    const roofer = card(page, "n-roof", "Call the roofer about the leak");
    await dragCard(page, roofer, { dx: 5 });
    const modal = page.getByRole("dialog", { name: "Call the roofer about the leak" });
    await modal.waitFor();
    // Copy hands over the core's work order for the task.
    const order = core.invoke("draft_action_prompt", { id: "n-roof", actionText: "Call the roofer about the leak" });
    assert.ok(order.ok, String(order.answer));
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await modal.getByRole("button", { name: "Copy" }).click();
    await modal.getByText("Copied.", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), order.answer.prompt.trim());
    await stillPicture(page);
    await page.screenshot({ path: join(SHOTS, "tasks-modal.png") });
    await modal.getByRole("button", { name: "Close" }).click();
    await modal.waitFor({ state: "detached" });

    await dragCard(page, roofer, { to: column(page, "Done") });
    await column(page, "Done").locator(`[data-card="n-roof|Call the roofer about the leak"]`).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0, "a drag is not a click");
    await untilTrue(() => storedStatus("n-roof", "Call the roofer about the leak") === "done", "the stored move");

    // The stray card leaves Other through its menu; Other goes with it.
    const stray = card(page, "n-roof", "Waiting on the insurer");
    await stray.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Move to To Do" }).click();
    await column(page, "Other").waitFor({ state: "detached" });
    await untilTrue(() => storedStatus("n-roof", "Waiting on the insurer") === "todo", "the stored move");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps whole cards inside a scrolled column, and a drag across the board selects no text", async () => {
    // A low window: the To Do column holds more cards than it shows and scrolls.
    const { page, context } = await openTasks({ width: 1180, height: 480 });
    const list = column(page, "To Do").locator(".task-list");
    await list.evaluate((l) => l.scrollTo({ top: l.scrollHeight }));
    await page.waitForFunction(() => document.querySelector(".task-column .task-list").scrollTop > 0);
    const clipped = await list.evaluate((l) => {
      const box = l.getBoundingClientRect();
      // A card's border and its focus ring (2 px wide, 2 px off the card) stay inside the list's clip.
      const ring = 4;
      return [...l.querySelectorAll(".task-card")]
        .map((c) => ({ text: c.getAttribute("aria-label"), r: c.getBoundingClientRect() }))
        .filter(({ r }) => r.left - ring < box.left - 0.01 || r.right + ring > box.right + 0.01)
        .map(({ text, r }) => `${text}: ${r.left.toFixed(1)}–${r.right.toFixed(1)} in ${box.left.toFixed(1)}–${box.right.toFixed(1)}`);
    });
    assert.deepEqual(clipped, []);

    // While a card is dragged the page starts no text selection anywhere.
    const refuses = () =>
      page.evaluate(() => {
        const e = new Event("selectstart", { bubbles: true, cancelable: true });
        document.querySelector(".view-title").dispatchEvent(e);
        return e.defaultPrevented;
      });
    const launchCard = card(page, "n-launch", "Pick the launch vendor");
    const box = await launchCard.boundingBox();
    const done = await column(page, "Done").boundingBox();
    await page.mouse.move(box.x + 24, box.y + 14);
    await page.mouse.down();
    await page.mouse.move(done.x + done.width / 2, done.y + 20, { steps: 8 });
    await page.locator(".task-card-ghost").waitFor();
    assert.equal(await page.evaluate(() => window.getSelection().toString()), "");
    assert.equal(await refuses(), true, "a selection starting during the drag is refused");
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await page.locator(".task-card-ghost").waitFor({ state: "detached" });
    assert.equal(await refuses(), false, "text can be selected again once the drag is over");
    await context.close();
  });

  it("typing into the add-task field changes nothing on the board but the field's text", async () => {
    const { page, context } = await openTasks();
    await column(page, "To Do").getByRole("button", { name: "Add", exact: true }).click();
    const field = page.getByRole("textbox", { name: "New task" });
    await field.press("a");
    await column(page, "To Do").locator(".task-add button:enabled").waitFor();
    const markup = () => page.locator(".task-board").evaluate((b) => b.outerHTML);
    const before = await markup();
    await field.pressSequentially("bcdefghij");
    await untilEqual(() => field.inputValue(), "abcdefghij", "the typed text in the field");
    // Once the page has run all the keys queued, two frames later: no key drew the board again, not
    // its cards, not the field's own markup.
    await drained(page);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await markup(), before);
    await context.close();
  });

  it("draws the board narrow at 390 px with one column at a time", async () => {
    const { page, context } = await openTasks({ width: 390, height: 844 });
    assert.equal(await page.locator(".task-column").count(), 1);
    await page.getByRole("tab", { name: /^Done/ }).click();
    await column(page, "Done").waitFor();
    await page.screenshot({ path: join(SHOTS, "tasks-board-390x844.png") });
    await context.close();
  });

  it("moves, opens and closes from the keyboard alone, and the focus comes back to the card", async () => {
    const { page, context } = await openTasks();
    const typed = card(page, "board::inbox", "Typed on the inbox");
    const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent);
    await typed.focus();
    await page.keyboard.press("Tab");
    await untilEqual(focusedLabel, "More", "the focus on the card's More button");
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      await drained(page);
      if ((await focusedText()) === "Move to Done") break;
    }
    await page.keyboard.press("Enter");
    await column(page, "Done").locator(`[data-card="board::inbox|Typed on the inbox"]`).waitFor();
    await untilTrue(() => storedStatus("board::inbox", "Typed on the inbox") === "done", "the stored move");

    const moved = column(page, "Done").locator(`[data-card="board::inbox|Typed on the inbox"]`);
    await moved.focus();
    await page.keyboard.press("Enter");
    const modal = page.getByRole("dialog", { name: "Typed on the inbox" });
    await modal.waitFor();
    assert.equal(await modal.getByRole("button", { name: "Open the note" }).count(), 0, "a board task has no note to open");
    await page.keyboard.press("Escape");
    await modal.waitFor({ state: "detached" });
    await untilEqual(() => page.evaluate(() => document.activeElement?.getAttribute("data-card")), "board::inbox|Typed on the inbox", "the focus back on the card");
    await context.close();
  });

  it("puts a card back when its note was deleted underneath, and tells", async () => {
    const { page, context } = await openTasks();
    const vendor = card(page, "n-launch", "Pick the launch vendor");
    await vendor.waitFor();
    deleteNoteUnderneath(core, "n-launch");
    await vendor.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Move to Doing" }).click();
    await untilTrue(async () => (await toastTexts(page)).includes("Couldn't move that task — try again in a moment."), "the toast");
    await untilEqual(() => column(page, "To Do").locator(`[data-card="n-launch|Pick the launch vendor"]`).count(), 1, "the card put back in To Do");
    await context.close();
  });

  it("removing a stage first moves its cards to the first other stage, then saves the stages", async () => {
    const { page, context, requests } = await openTasks();
    const doing = column(page, "Doing");
    assert.equal(await doing.locator(".task-card").count(), 2);
    await doing.getByRole("button", { name: "Remove stage Doing" }).click();
    await doing.waitFor({ state: "detached" });
    await untilTrue(() => storedStatus("n-roof", "Order gutter parts") === "todo", "the first stored move");
    const stageIds = () => core.invoke("list_task_stages", { boardId: "all" }).answer.map((s) => s.id).join();
    await untilTrue(() => stageIds() === "todo,done", "the saved stages");
    // The two moves run side by side; the stages are saved once both are done.
    assert.equal(storedStatus("n-roof", "Take photos of the ceiling"), "todo");
    const order = () => requests.filter((u) => /set_action_status|save_task_stages/.test(u)).map((u) => u.split("/").pop());
    await untilEqual(order, ["set_action_status", "set_action_status", "save_task_stages"], "the moves sent before the stages");

    // A new stage gets its id from its name.
    await page.getByRole("button", { name: "Add stage" }).click();
    await page.getByRole("textbox", { name: "New stage" }).fill("To Do");
    await page.keyboard.press("Enter");
    await column(page, "To Do").nth(1).waitFor();
    await untilTrue(() => core.invoke("list_task_stages", { boardId: "all" }).answer.map((s) => s.id).join() === "todo,done,to-do", "the saved stage");
    await context.close();
  });

  it("shows the note's checklist in the task modal and saves a ticked step", async () => {
    const { page, context } = await openTasks();
    await card(page, "n-roof", "Call the roofer about the leak").click();
    const modal = page.getByRole("dialog", { name: "Call the roofer about the leak" });
    const steps = modal.locator(".task-checklist label");
    await steps.first().waitFor();
    assert.deepEqual(await steps.allInnerTexts(), ["Find the roofer's number", "Ask for a quote"]);
    await steps.nth(1).click();
    const stored = () =>
      core.invoke("get_note", { id: "n-roof" }).answer.action_items.find((a) => a.text === "Call the roofer about the leak").checklist;
    await untilTrue(() => stored()[1].done === true, "the stored step");
    await context.close();
  });

  it("remembers the shelf and the board across a reload", async () => {
    const { page, context } = await openTasks();
    await page.getByRole("tab", { name: "Garden" }).click();
    await card(page, "n-garden", "Buy seeds").waitFor();
    await page.reload();
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
    await card(page, "n-garden", "Buy seeds").waitFor();
    assert.equal(await page.getByRole("tab", { name: "Garden" }).getAttribute("aria-selected"), "true");

    await page.getByRole("tab", { name: "Team" }).click();
    await page.getByText("Add a board", { exact: true }).waitFor();
    await page.reload();
    await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
    await page.getByRole("tab", { name: "Team", selected: true }).waitFor();
    await page.getByText("Add a board", { exact: true }).waitFor();
    await page.getByRole("tab", { name: "Mine" }).click();
    await card(page, "n-garden", "Buy seeds").waitFor();
    await context.close();
  });

  it("asks to sign in before taking a task", async () => {
    const { page, context } = await openTasks();
    await page.getByRole("tab", { name: "Inbox" }).click();
    const first = page.locator(".task-card").first();
    await first.locator('.task-face-btn[title="I\'ll take this"]').click();
    await untilTrue(async () => (await toastTexts(page)).includes("Sign in to take a task."), "the toast");
    await context.close();
  });

});

describe("an empty board", () => {
  it("shows each column's empty text, wide and narrow", async () => {
    const empty = await startCore();
    try {
      for (const [width, height] of [
        [1180, 780],
        [390, 844],
      ]) {
        const { page, context } = await openPage(browser, empty.url, { width, height });
        await clickInBar(page.locator(".nav-row .nav-item", { hasText: "Tasks" }));
        await page.locator(".task-column-empty").first().waitFor();
        if (width > 860) {
          assert.deepEqual(await page.locator(".task-column-empty").allInnerTexts(), ["New tasks land here", "Drop here", "Drop here when finished"]);
        }
        await page.screenshot({ path: join(SHOTS, `tasks-empty-${width}x${height}.png`) });
        await context.close();
      }
    } finally {
      await empty.stop();
    }
  });
});

// Three notes on one topic (the same embedding; the longest summary survives) and an open decision.
const SAME_TOPIC = Array.from({ length: 768 }, (_, i) => (i === 0 ? 1 : 0));
const OTHER_TOPIC = Array.from({ length: 768 }, (_, i) => (i === 1 ? 1 : 0));
const SIGNAL_FIXTURE = {
  notes: [
    { id: "a", title: "Roof leak", summary: "First take on the leak.", embedding: SAME_TOPIC, actions: [{ text: "Call the roofer", done: false }] },
    { id: "b", title: "Roof leak over the porch", summary: "The leak over the porch, the roofer and the tarp.", embedding: SAME_TOPIC, actions: [{ text: "Buy a tarp", done: false }] },
    { id: "c", title: "Porch roof leak", summary: "Once more.", embedding: SAME_TOPIC, actions: [] },
    { id: "d", title: "Launch vendors", summary: "Who we buy from.", embedding: OTHER_TOPIC, actions: [{ text: "Pick the launch vendor", done: false, kind: "decision" }] },
  ],
};
describe("signals", () => {
  it("merges duplicates, opens a decision with its task, and puts a signal away", async () => {
    const signals = await startCore({ seed: SIGNAL_FIXTURE });
    try {
      const { page, context, requests } = await openPage(browser, signals.url);
      await page.locator(".signals-btn").first().click();
      await page.locator(".signal-row").first().waitFor();
      const kinds = await page.locator(".signal-kind").allTextContents();
      assert.ok(kinds.includes("Duplicates") && kinds.includes("Open decision"), kinds.join());
      await stillPicture(page);
      await page.screenshot({ path: join(SHOTS, "signals-1180x780.png") });

      const dup = page.locator(".signal-row.signal-duplicates");
      assert.equal(await dup.getAttribute("data-signal"), "dup::b+a+c");
      await dup.getByRole("button", { name: "Merge them" }).click();
      await untilTrue(async () => (await toastTexts(page)).includes("Merged 2 note(s) together."), "the merge toast");
      // The duplicates' tasks now live on the survivor.
      const tasks = signals.invoke("list_actions").answer.map((a) => `${a.noteId}:${a.text}`).sort();
      assert.deepEqual(tasks, ["b:Buy a tarp", "b:Call the roofer", "d:Pick the launch vendor"]);
      assert.ok(requests.some((u) => u.endsWith("/merge_notes")));
      await dup.waitFor({ state: "detached" });

      const decision = page.locator('.signal-row[data-signal="decision::d::Pick the launch vendor"]');
      // With the notes in the store the note opens at its tasks; without, the task alone.
      const notesIn = signals.invoke("list_notes").ok;
      await decision.getByRole("button", { name: notesIn ? "Open the note" : "Open", exact: true }).click();
      await page.getByRole("dialog", { name: "Pick the launch vendor" }).waitFor();
      await page.locator(`[data-view="${notesIn ? "note" : "signals"}"]`).waitFor();
      if (notesIn) {
        // The note opens at its Tasks section: first, focused, and its tab chosen.
        await page.locator(".note-section").first().waitFor();
        assert.equal(await page.locator(".note-section").first().getAttribute("id"), "note-actions");
        assert.deepEqual(await page.locator('[role="tablist"][aria-label="Note sections"] [aria-selected="true"]').allInnerTexts(), ["Tasks"]);
      }
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await page.locator(".signals-btn").first().click();

      const away = page.locator('.signal-row[data-signal="decision::d::Pick the launch vendor"]');
      await away.getByRole("button", { name: "Not now" }).click();
      await away.waitFor({ state: "detached" });
      await untilTrue(() => requests.some((u) => u.endsWith("/dismiss_signal")), "the dismissal");
      await untilTrue(() => !signals.invoke("list_signals").answer.some((r) => r.id === "decision::d::Pick the launch vendor"), "the stored dismissal");
      await context.close();
    } finally {
      await signals.stop();
    }
  });
});
