// The search-or-ask box in Chromium against the real core: note search by words, and questions
// answered by a loopback model that streams slowly enough to ask over it.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, SHOTS, startCore } from "./harness.mjs";
import { startModelPeer, useModelPeer } from "./notes-model-peer.mjs";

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

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({ seed: FIXTURE });
  // The first of three quick questions answers slowly, so the other two surely come while it streams.
  peer = await startModelPeer((prompt) =>
    prompt.includes("whole story") ? { pieces: LONG } : { pieces: PIECES, gapMs: prompt.includes("first question?") ? 2000 : 350 },
  );
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await peer?.stop();
  await core?.stop();
});

const count = (requests, name) => requests.filter((u) => u.endsWith(`/__vorda/invoke/${name}`)).length;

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
    const { page, context, requests } = await openPage(browser, core.url);
    const input = await openBox(page);
    const before = count(requests, "search_notes");
    // When each letter came, in the page: a busy machine can deliver them further apart.
    await input.evaluate((el) => {
      window.__typedAt = [];
      el.addEventListener("input", () => window.__typedAt.push(performance.now()));
    });
    await input.pressSequentially("roo", { delay: 30 });
    await page.getByRole("option", { name: "A", exact: true }).waitFor();
    await page.waitForTimeout(400);
    const typedAt = await page.evaluate(() => window.__typedAt);
    const pauses = typedAt.slice(1).filter((t, i) => t - typedAt[i] >= 160).length;
    const sent = count(requests, "search_notes") - before;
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
      await page.locator(".omni-sources").waitFor({ timeout: 15000 });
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
        await input.press("ArrowUp");
        assert.equal(await page.locator(".omni-row.is-highlighted .omni-kind").textContent(), "Ask");
        await input.press("ArrowDown");
        const title = await page.locator(".omni-row.is-highlighted .omni-title").innerText();
        await input.press("Enter");
        await page.getByRole("dialog", { name: "Search or ask vorda" }).waitFor({ state: "detached" });
        assert.equal(await page.locator("#view-title").innerText(), title);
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
      await page.locator(".omni-sources").waitFor({ timeout: 15000 });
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
    for (const q of ["first question?", "second question?", "third question?"]) {
      await input.fill(q);
      await input.press("Enter");
    }
    await page.waitForFunction((n) => document.querySelector(".omni-answer-text")?.textContent === n, PIECES.join(""), { timeout: 40000 });
    await page.waitForFunction(() => document.querySelector(".omni-sources") !== null, null, { timeout: 15000 });
    // the first answer is followed by the third question, never the second
    const deadline = Date.now() + 15000;
    while (asks.length < 2 && Date.now() < deadline) await page.waitForTimeout(100);
    assert.deepEqual(
      asks.map((a) => a.question),
      ["first question?", "third question?"],
    );
    assert.deepEqual(asks[1].history, [
      { role: "user", text: "first question?" },
      { role: "assistant", text: PIECES.join("") },
    ]);
    await context.close();
  });

  it("Escape mid-answer closes at once, focus returns to the search button, and reopening starts over", async () => {
    const { page, context, asks } = await openAsking();
    const input = await openBox(page);
    await input.fill("what about the roofer quote");
    await input.press("Enter");
    await answerText(page).waitFor();
    const dialog = page.getByRole("dialog", { name: "Search or ask vorda" });
    const pressed = Date.now();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.ok(Date.now() - pressed < PIECES.length * 350, "the box does not wait for the answer");
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains("search-btn")));
    assert.ok(!(await page.evaluate(() => document.documentElement.classList.contains("omni-open"))));
    const again = await openBox(page);
    assert.equal(await again.inputValue(), "");
    assert.equal(await page.locator(".omni-answer").count(), 0);
    await again.fill("and the gutter?");
    await again.press("Enter");
    const deadline = Date.now() + 15000;
    while (asks.length < 2 && Date.now() < deadline) await page.waitForTimeout(100);
    assert.equal(asks[1].question, "and the gutter?");
    assert.deepEqual(asks[1].history, [], "a new opening is a new conversation");
    await context.close();
  });
});
