import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { clickInBar, drained, launch, openPage, SHOTS, startCore, untilEqual } from "./harness.mjs";

let core;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const isLocal = (u) => u.startsWith("http://127.0.0.1:") || u.startsWith("data:") || u.startsWith("blob:");

describe("the frame", () => {
  it("shows the title bar, the sidebar and the search button, with bundled fonts and no outside request", async () => {
    const { page, context, requests, errors } = await openPage(browser, core.url);
    await page.evaluate(() => document.fonts.ready);
    const title = page.locator(".titlebar");
    assert.equal(await title.locator(".brand-name").innerText(), "vorda");
    assert.equal(await title.locator(".search-label").innerText(), "Search or ask…");
    assert.equal((await title.locator(".search-kbd").innerText()).replace(/\s+/g, " "), "Ctrl K");
    assert.ok(await page.locator(".sidebar .sidebar-foot").isVisible());
    assert.equal(await page.title(), "vorda");
    const fonts = await page.evaluate(() => ({
      text: document.fonts.check('16px "Source Sans 3"'),
      display: document.fonts.check('16px "Fraunces"'),
      faces: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
    }));
    assert.ok(fonts.text && fonts.display, JSON.stringify(fonts));
    assert.ok(fonts.faces.includes("Fraunces") && fonts.faces.includes("Source Sans 3"), JSON.stringify(fonts));
    await page.screenshot({ path: join(SHOTS, "frame-1180x780.png") });
    assert.deepEqual(requests.filter((u) => !isLocal(u)), []);
    assert.ok(requests.some((u) => u.endsWith(".woff2")), "the fonts come from the page's own files");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("swaps the sidebar for the bottom navigation at 860 px and back at 861 px", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 860, height: 900 });
    const layout = () =>
      page.evaluate(() => {
        const nav = document.querySelector(".nav-row");
        const foot = document.querySelector(".sidebar-foot");
        const navRect = nav.getBoundingClientRect();
        return {
          navDirection: getComputedStyle(nav).flexDirection,
          footShown: getComputedStyle(foot).display !== "none",
          navAtBottom: navRect.bottom > window.innerHeight - 120,
          labels: [...nav.querySelectorAll(".nav-item .nav-label")].map((e) => e.textContent),
        };
      });
    const narrow = await layout();
    assert.deepEqual(narrow.labels, ["Home", "Library", "Sessions", "Tasks", "Dictation"]);
    assert.equal(narrow.navDirection, "row");
    assert.equal(narrow.footShown, false);
    assert.equal(narrow.navAtBottom, true);
    await page.screenshot({ path: join(SHOTS, "frame-860.png") });
    await page.setViewportSize({ width: 861, height: 900 });
    await untilEqual(
      async () => {
        const { navDirection, footShown, navAtBottom } = await layout();
        return { navDirection, footShown, navAtBottom };
      },
      { navDirection: "column", footShown: true, navAtBottom: false },
      "the sidebar at 861 px",
    );
    await context.close();
  });

  it("shows a pipeline failure as a friendly toast and never a gone record", async () => {
    const { page, context } = await openPage(browser, core.url);
    const toast = page.locator(".toast-rail .toast-text");
    const texts = () => toast.allInnerTexts();
    // One event (the page's stream is open once openPage answers): a second one still on its way
    // would bring the toast back after the dismissal below.
    await core.emit("pipeline-error", "Background worker: connection timed out");
    await toast.filter({ hasText: "Couldn't reach the service." }).waitFor();
    assert.deepEqual(await texts(), ["Couldn't reach the service."]);
    await page.getByRole("button", { name: "Dismiss organizer message" }).click();
    await untilEqual(() => toast.count(), 0, "the dismissed toast gone");
    // A gone record shows no toast: emitted first, it would show before the next failure, which
    // shows alone.
    await core.emit("pipeline-error", "Session not found.");
    await core.emit("pipeline-error", "Background worker: the summary step failed");
    await page.waitForFunction(() => document.querySelector(".toast-rail")?.textContent.includes("the summary step failed"));
    assert.deepEqual(await toast.allInnerTexts(), ["the summary step failed"]);
    await context.close();
  });

  it("keeps Tab inside an open modal, closes it on Escape and gives the focus back", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".search-btn").focus();
    await page.keyboard.press("Control+k");
    const modal = page.getByRole("dialog", { name: "Search or ask" });
    await modal.waitFor();
    assert.ok(await page.locator(".titlebar.is-asking").count());
    // Where the focus is after each key: the keys move it as they are handled, and a key that let
    // it out of the modal leaves it out. A wait for the focus inside would hide which key let it out,
    // so the page's own record of each move is read instead.
    await page.evaluate(() => {
      window.__focusOut = [];
      document.addEventListener("keyup", (e) => {
        if (e.key === "Tab") window.__focusOut.push(!document.activeElement?.closest('[role="dialog"]'));
      });
    });
    for (let i = 0; i < 5; i++) await page.keyboard.press("Tab");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+Tab");
    await page.waitForFunction(() => window.__focusOut.length === 8);
    assert.deepEqual(await page.evaluate(() => window.__focusOut), Array(8).fill(false), "the focus left the modal (true) after a Tab or Shift+Tab");
    await page.keyboard.press("Escape");
    await modal.waitFor({ state: "detached" });
    await untilEqual(() => page.evaluate(() => document.activeElement?.className ?? ""), "search-btn no-drag", "the focus back on the search button");
    await context.close();
  });

  it("keeps its own history: A → B → C, back twice, go to D, back is A", async () => {
    const { page, context } = await openPage(browser, core.url);
    const view = (name) => page.locator(`[data-view="${name}"]`).waitFor();
    const current = () => page.locator("[data-view]").getAttribute("data-view");
    const nav = async (label, name) => {
      await clickInBar(page.locator(".nav-row .nav-item", { hasText: label }));
      await view(name);
    };
    await nav("Library", "library");
    await nav("Sessions", "meetings");
    await nav("Tasks", "tasks");
    await page.keyboard.press("Alt+ArrowLeft");
    await view("meetings");
    await page.keyboard.press("Alt+ArrowLeft");
    await view("library");
    await page.keyboard.press("Control+6");
    await view("dictation");
    // Forward is empty after a new place: the page stays, which it shows once it has handled the key.
    await page.keyboard.press("Alt+ArrowRight");
    await drained(page);
    assert.equal(await current(), "dictation");
    await page.keyboard.press("Backspace");
    await view("library");
    await page.locator(".view-empty", { hasText: /Nothing here yet/ }).waitFor();
    await context.close();
  });

  it("draws no scrollbar, yet a long area scrolls with the wheel", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.evaluate(() => {
      const filler = document.createElement("div");
      filler.style.height = "4000px";
      document.querySelector(".main-area").appendChild(filler);
    });
    const main = page.locator(".main-area");
    const gutter = await main.evaluate((el) => el.offsetWidth - el.clientWidth);
    assert.equal(gutter, 0);
    await main.hover();
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => document.querySelector(".main-area").scrollTop > 0);
    await context.close();
  });

  it("opens every view at its top at 390 px, whatever the last view's place", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 390, height: 844 });
    // Every view as long as a long one: a filler below whatever the view draws.
    await page.evaluate(() => {
      const filler = document.createElement("div");
      filler.style.height = "3000px";
      document.querySelector(".main-area").appendChild(filler);
    });
    const main = page.locator(".main-area");
    for (const [label, view] of [
      ["Library", "library"],
      ["Sessions", "meetings"],
      ["Tasks", "tasks"],
      ["Dictation", "dictation"],
      ["Home", "home"],
    ]) {
      await main.evaluate((el) => (el.scrollTop = 1500));
      await page.waitForFunction(() => document.querySelector(".main-area").scrollTop > 1000);
      await clickInBar(page.locator(".nav-row .nav-item", { hasText: label }));
      await page.locator(`[data-view="${view}"]`).waitFor();
      assert.equal(await main.evaluate((el) => el.scrollTop), 0, `${label} opens at its top`);
    }
    await context.close();
  });

  it("with reduced motion, a closed modal is gone at once", async () => {
    const { page, context } = await openPage(browser, core.url, { reducedMotion: "reduce" });
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Search or ask" }).waitFor();
    // Gone at once: the page has drawn the Escape key's change by the time the key comes up, and the
    // gate is gone then, with no fading out after it.
    await page.evaluate(() =>
      document.addEventListener("keyup", (e) => {
        if (e.key === "Escape") window.__gateAtKeyUp = document.querySelectorAll(".overlay-gate").length;
      }),
    );
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__gateAtKeyUp !== undefined);
    assert.equal(await page.evaluate(() => window.__gateAtKeyUp), 0);
    await context.close();
  });
});
