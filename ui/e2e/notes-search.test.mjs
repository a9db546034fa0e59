// The search-or-ask box in Chromium against the real core: note search by words, and questions
// answered by a loopback model that streams slowly enough to ask over it.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, SHOTS, startCore, untilEqual, untilTrue } from "./harness.mjs";
import { gate, startModelPeer, useModelPeer } from "./notes-model-peer.mjs";

const FIXTURE = {
  notes: [
    { id: "n-a", title: "A", summary: "The roofer quote came in at four thousand.", transcript: "the roofer quote is four thousand", category: "work" },
    { id: "n-b", title: "B", summary: "We accept the roofer quote next week.", transcript: "accept the roofer quote next week", category: "work" },
    { id: "n-c", title: "Groceries", summary: "Milk and bread.", transcript: "milk and bread", category: "personal" },
  ],
};

const PIECES = ["The quote ", "is four ", "thousand, ", "accepted ", "next week."];
// A long answer, for questions that ask for the whole story.
const LONG = Array.from({ length: 40 }, (_, i) => `Step ${i + 1}: the roofer quote was talked over once more, line by line. `);

let core;
let browser;
let peer;
// While set ({question, held}), the answer to that question streams its first piece and then waits
// for the test to open the gate.
let holdNext = null;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({ seed: FIXTURE });
  peer = await startModelPeer((prompt) => {
    if (prompt.includes("whole story")) return { pieces: LONG };
    let held = null;
    if (holdNext && prompt.includes(holdNext.question)) {
      held = holdNext.held;
      holdNext = null;
    }
    return { pieces: PIECES, gapMs: 350, held };
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await peer?.stop();
  await core?.stop();
});

/** The page with the model peer in place, recording what each ask sent. */
async function openAsking(size) {
  const opened = await openPage(browser, core.url, size);
  await useModelPeer(opened.page, peer);
  const asks = [];
  opened.page.on("request", (r) => {
    if (r.url().endsWith("/__vorda/invoke/ask_notes_streaming")) asks.push(JSON.parse(r.postData() ?? "{}"));
  });
  return { ...opened, asks };
}

async function openBox(page) {
  await page.locator(".search-btn").click();
  const input = page.getByRole("combobox", { name: "Search or ask" });
  await input.waitFor();
  return input;
}

const answerText = (page) => page.locator(".omni-answer-text");

describe("search-or-ask box", () => {
  it("sends one note search for three letters typed within 160 ms, and lists the matches", async () => {
    const { page, context } = await openPage(browser, core.url);
    const input = await openBox(page);
    // The words of each search the page sends, in order.
    const searched = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/__vorda/invoke/search_notes")) searched.push(JSON.parse(r.postData() ?? "{}").query);
    });
    // When each letter came, in the page: a busy machine can deliver them further apart.
    await input.evaluate((el) => {
      window.__typedAt = [];
      el.addEventListener("input", () => window.__typedAt.push(performance.now()));
    });
    await input.pressSequentially("roo", { delay: 30 });
    // The search of the whole word is the page's last: any for fewer letters was sent before it.
    await untilTrue(() => searched.includes("roo"), "the search for the whole word");
    await page.getByRole("option", { name: "A", exact: true }).waitFor();
    const typedAt = await page.evaluate(() => window.__typedAt);
    const pauses = typedAt.slice(1).filter((t, i) => t - typedAt[i] >= 160).length;
    const sent = searched.length;
    if (pauses === 0) assert.equal(sent, 1);
    else assert.ok(sent >= 1 && sent <= 1 + pauses, `${sent} searches; letters came at ${typedAt.map(Math.round)} ms`);
    assert.equal(await page.locator(".omni-row").first().locator(".omni-kind").textContent(), "Ask");
    assert.equal(await page.locator(".omni-row").first().locator(".omni-title").innerText(), "“roo”");
    await input.fill("zzzqqq");
    await page.getByText("Nothing matched those words.").waitFor();
    await context.close();
  });

  it("Enter right after typing asks; the streamed answer ends with its sources; keys move the highlight", async () => {
    for (const size of [
      { name: "wide", width: 1180, height: 780 },
      { name: "narrow", width: 390, height: 844 },
    ]) {
      const { page, context, asks } = await openAsking(size);
      const input = await openBox(page);
      await input.pressSequentially("what about the roofer quote");
      await input.press("Enter");
      await page.getByText("Thinking…").or(answerText(page)).first().waitFor();
      await page.locator(".omni-sources").waitFor();
      assert.equal(asks.length, 1);
      assert.equal(asks[0].question, "what about the roofer quote");
      assert.deepEqual(asks[0].history, []);
      assert.equal(await answerText(page).innerText(), PIECES.join(""));
      const sources = await page.locator(".omni-sources").innerText();
      assert.ok(sources === "Sources: A · B" || sources === "Sources: B · A", sources);
      await page.screenshot({ path: join(SHOTS, `search-answer-${size.name}.png`) });
      if (size.name === "wide") {
        // ArrowDown moves onto a note; Enter opens it and the box fades away
        await page.getByRole("option", { name: "A", exact: true }).waitFor();
        const highlighted = () => page.locator(".omni-row").evaluateAll((rows) => rows.findIndex((r) => r.classList.contains("is-highlighted")));
        await input.press("ArrowUp");
        await untilEqual(highlighted, 0, "the first row highlighted");
        assert.equal(await page.locator(".omni-row.is-highlighted .omni-kind").textContent(), "Ask");
        await input.press("ArrowDown");
        await untilEqual(highlighted, 1, "the second row highlighted");
        const title = await page.locator(".omni-row.is-highlighted .omni-title").innerText();
        await input.press("Enter");
        await page.getByRole("dialog", { name: "Search or ask vorda" }).waitFor({ state: "detached" });
        await untilEqual(() => page.locator("#view-title").allInnerTexts(), [title], "the highlighted note opened");
      }
      await context.close();
    }
  });

  it("shows every row and a long answer's sources inside one panel under the field, at both sizes", async () => {
    for (const size of [
      { width: 1180, height: 780 },
      { width: 390, height: 844 },
    ]) {
      const { page, context } = await openAsking(size);
      const input = await openBox(page);
      await input.pressSequentially("tell the whole story of the roofer quote");
      await page.getByRole("option", { name: "A", exact: true }).waitFor();
      await input.press("Enter");
      await page.locator(".omni-sources").waitFor();
      const layout = await page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const field = box(".omni-field");
        const list = document.querySelector(".omni-rows");
        const panel = list.parentElement.getBoundingClientRect();
        const sources = box(".omni-sources");
        return {
          // the rows hang from the field, with nothing of the page between them
          attached: Math.abs(list.getBoundingClientRect().top - field.bottom) <= 1.5,
          // the list is not cut to a few rows: all of them have their height
          allRows: list.scrollHeight <= list.clientHeight + 1 && list.getBoundingClientRect().bottom <= panel.bottom + 1 ? "all" : "cut",
          sourcesInSight: sources.top >= panel.top && sources.bottom <= panel.bottom + 1 && sources.right <= panel.right + 0.5,
          insideWindow: panel.bottom <= window.innerHeight && panel.right <= window.innerWidth,
        };
      });
      assert.deepEqual(layout, { attached: true, allRows: "all", sourcesInSight: true, insideWindow: true }, `at ${size.width} px`);
      await page.screenshot({ path: join(SHOTS, `search-long-answer-${size.width}.png`) });
      await context.close();
    }
  });

  it("a second question waits for the first, a third replaces it", async () => {
    const { page, context, asks } = await openAsking();
    const input = await openBox(page);
    // The first answer streams until both other questions are in: it holds after its first piece.
    const first = gate();
    holdNext = { question: "first question?", held: first.held };
    await input.fill("first question?");
    await input.press("Enter");
    await page.waitForFunction((n) => document.querySelector(".omni-answer-text")?.textContent.startsWith(n), PIECES[0].trim());
    for (const q of ["second question?", "third question?"]) {
      await input.fill(q);
      await input.press("Enter");
    }
    first.open();
    // the first answer is followed by the third question, never the second
    await untilEqual(() => asks.map((a) => a.question), ["first question?", "third question?"], "the third question after the first", {
      failOn: (asked) => (asked.includes("second question?") ? "the second question was asked" : ""),
    });
    assert.deepEqual(asks[1].history, [
      { role: "user", text: "first question?" },
      { role: "assistant", text: PIECES.join("") },
    ]);
    await context.close();
  });

  it("Escape mid-answer closes at once, focus returns to the search button, and reopening starts over", async () => {
    const { page, context, asks } = await openAsking();
    const input = await openBox(page);
    // The answer holds after its first piece until the box is gone: a box that waited for the
    // answer would never go.
    const answer = gate();
    holdNext = { question: "what about the roofer quote", held: answer.held };
    await input.fill("what about the roofer quote");
    await input.press("Enter");
    await answerText(page).waitFor();
    const dialog = page.getByRole("dialog", { name: "Search or ask vorda" });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    answer.open();
    await untilEqual(() => page.evaluate(() => document.activeElement?.classList.contains("search-btn")), true, "the focus back on the search button");
    await untilEqual(() => page.evaluate(() => document.documentElement.classList.contains("omni-open")), false, "the page no longer marked open");
    const again = await openBox(page);
    assert.equal(await again.inputValue(), "");
    assert.equal(await page.locator(".omni-answer").count(), 0);
    await again.fill("and the gutter?");
    await again.press("Enter");
    await untilTrue(() => asks.length >= 2, "the second question asked");
    assert.equal(asks[1].question, "and the gutter?");
    assert.deepEqual(asks[1].history, [], "a new opening is a new conversation");
    await context.close();
  });
});
