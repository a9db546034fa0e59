import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdirSync, readFileSync } from "node:fs";
import { clickInBar, launch, openPage, SHOTS, startCore, untilEqual } from "./harness.mjs";
import { startPulse } from "./support/audio.mjs";
import { shellBridge } from "./support/shell.mjs";

// The build's one version, which the menus show.
const VERSION = JSON.parse(readFileSync(new URL("../../config/app.json", import.meta.url), "utf8")).version;

let core;
let browser;
const dropFillers = { value: true, calls: [] };

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({
    answers: {
      list_signals: () => [{ id: "s1", kind: "duplicates", title: "Two notes say the same", detail: "", note_ids: ["a", "b"] }],
      get_session_drop_fillers: () => dropFillers.value,
      set_session_drop_fillers: (args) => {
        dropFillers.calls.push(args);
        if (args.enabled === false) throw "database is locked";
        dropFillers.value = args.enabled;
        return dropFillers.value;
      },
    },
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

describe("menus and pop-ups of the frame", () => {
  it("opens the window menu on a right-click of the title bar and closes it on Escape", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".titlebar").click({ button: "right", position: { x: 700, y: 20 } });
    const menu = page.locator(".window-menu");
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Minimize", "Maximize", `v${VERSION}`, "Close"]);
    assert.ok(await page.getByRole("menuitem", { name: `Check for updates, v${VERSION}` }).isVisible());
    await page.screenshot({ path: join(SHOTS, "window-menu.png") });
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await context.close();
  });

  it("shows the signals button while there is a signal, and the jump menu above the gear", async () => {
    const { page, context } = await openPage(browser, core.url);
    const signals = page.locator(".sidebar-foot .signals-btn");
    await signals.waitFor();
    assert.equal(await signals.getAttribute("title"), "Signals");
    await signals.click();
    await page.locator('[data-view="signals"]').waitFor();
    await page.getByRole("button", { name: "Jump" }).click();
    const jump = page.locator(".jump-menu");
    await jump.waitFor();
    assert.deepEqual(await jump.getByRole("menuitem").allInnerTexts(), ["Think", "Dictation", `v${VERSION}`]);
    const [menuBox, gearBox] = [await jump.boundingBox(), await page.getByRole("button", { name: "Jump" }).boundingBox()];
    assert.ok(menuBox.y + menuBox.height <= gearBox.y, "the menu opens above its anchor");
    await page.screenshot({ path: join(SHOTS, "jump-menu.png") });
    await jump.getByRole("menuitem", { name: "Dictation" }).click();
    const me = page.getByRole("dialog", { name: "Dictation" });
    await me.waitFor();
    await page.keyboard.press("Escape");
    await me.waitFor({ state: "detached" });
    await context.close();
  });

  it("keeps Drop fillers in step with the core and puts it back when saving fails", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.getByRole("button", { name: "Capture options" }).click();
    const box = page.getByRole("checkbox", { name: "Drop fillers" });
    await box.waitFor();
    await untilEqual(() => box.isChecked(), true, "Drop fillers as the core has it");
    await page.screenshot({ path: join(SHOTS, "capture-options.png") });
    await box.click();
    // The box is disabled while the core saves (the first box of the pop-over is another one).
    await untilEqual(() => dropFillers.calls, [{ enabled: false }], "the save asked of the core");
    await page.locator(".capture-option", { hasText: "Drop fillers" }).locator("input:enabled").waitFor();
    await untilEqual(() => box.isChecked(), true, "the old value put back after the failed save");
    assert.deepEqual(dropFillers.calls, [{ enabled: false }]);
    await page.setViewportSize({ width: 1000, height: 780 });
    await page.locator(".capture-options").waitFor({ state: "detached" });
    await context.close();
  });

  it("opens the Think pop-over, whose link goes to the mind map", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(".sidebar-tools .think-btn").click();
    await page.getByRole("dialog", { name: "Think" }).waitFor();
    await page.getByRole("button", { name: "Mind map", exact: true }).click();
    await page.locator('[data-view="graph"]').waitFor();
    await page.locator(".sidebar-tools .think-btn.active").waitFor();
    await context.close();
  });

  it("places the Think pop-over inside a 390 x 844 window", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 390, height: 844 });
    await clickInBar(page.locator(".nav-row .think-btn.compact"));
    const pop = page.getByRole("dialog", { name: "Think" });
    await pop.waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const box = await pop.boundingBox();
    await page.screenshot({ path: join(SHOTS, "think-390.png") });
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 390 && box.y + box.height <= 844, JSON.stringify(box));
    await context.close();
  });

  it("keeps every item of the You menu clickable while a toast shows, at 390 x 844", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 390, height: 844 });
    const you = page.getByRole("button", { name: "You" });
    await clickInBar(you);
    // The version item leaves a toast behind.
    await page.locator(".jump-menu").getByRole("menuitem", { name: `Check for updates, v${VERSION}` }).click();
    await page.locator('.toast-rail [data-channel="update"]').waitFor();
    await you.click();
    const menu = page.locator(".jump-menu");
    await menu.waitFor();
    await page.screenshot({ path: join(SHOTS, "you-menu-with-toast-390.png") });
    const items = menu.getByRole("menuitem");
    assert.deepEqual(await items.allInnerTexts(), ["Profile", "Think", "Dictation", `v${VERSION}`]);
    // Each item is what the pointer meets at its centre: nothing lies over it.
    const covered = await menu.evaluate((m) =>
      [...m.querySelectorAll('[role="menuitem"]')]
        .filter((item) => {
          const r = item.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !item.contains(hit);
        })
        .map((item) => item.textContent),
    );
    assert.deepEqual(covered, []);
    await items.filter({ hasText: "Dictation" }).click();
    await page.getByRole("dialog", { name: "Dictation" }).waitFor();
    await context.close();
  });
});

// The live microphone picker of the capture options, against a core and a browser that share a
// PulseAudio daemon with one microphone (name "testmic", description "Test Microphone").
describe("the capture options' microphone picker", () => {
  let pulse;
  let micCore;
  let micBrowser;
  before(async () => {
    pulse = await startPulse();
    process.env.PULSE_SERVER = pulse.server;
    try {
      micCore = await startCore();
      micBrowser = await launch();
    } finally {
      delete process.env.PULSE_SERVER;
    }
  });
  after(async () => {
    await micBrowser?.close();
    await micCore?.stop();
    await pulse?.stop();
  });

  const openPicker = async (page) => {
    await page.getByRole("button", { name: "Capture options" }).click();
    const picker = page.getByRole("dialog", { name: "Capture options" }).getByRole("combobox", { name: "Microphone" });
    await picker.locator("option", { hasText: "Test Microphone" }).waitFor({ state: "attached" });
    await picker.locator(":scope:enabled").waitFor();
    return picker;
  };
  const labels = (picker) => picker.locator("option").allTextContents();

  it("lists each of the core's microphones once, by its description, stores the choice and shows it again", async () => {
    // Without the microphone's use granted the page knows no device of its own: the core's list names it.
    const { page, context } = await openPage(micBrowser, micCore.url, { initScripts: [shellBridge] });
    let picker = await openPicker(page);
    assert.deepEqual(await labels(picker), ["System default", "Test Microphone"]);
    await page.screenshot({ path: join(SHOTS, "capture-options-microphone.png") });
    await picker.selectOption({ label: "Test Microphone" });
    await untilEqual(() => micCore.invoke("get_mic_input_settings").answer.liveLabel, "Test Microphone", "the stored choice");
    await page.keyboard.press("Escape");
    await page.locator(".capture-options").waitFor({ state: "detached" });
    picker = await openPicker(page);
    await untilEqual(() => picker.evaluate((s) => s.selectedOptions[0]?.textContent), "Test Microphone", "the stored choice shown again");
    await context.close();
  });

  it("lists a microphone the page and the core both know once", async () => {
    const { page, context } = await openPage(micBrowser, micCore.url, { initScripts: [shellBridge] });
    await context.grantPermissions(["microphone"]);
    const picker = await openPicker(page);
    const listed = await labels(picker);
    assert.equal(listed.filter((l) => l === "Test Microphone").length, 1, listed.join(", "));
    assert.ok(!listed.includes("testmic"), listed.join(", "));
    assert.equal(new Set(listed).size, listed.length, listed.join(", "));
    await context.close();
  });
});
