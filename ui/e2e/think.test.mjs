import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdirSync } from "node:fs";
import { clickInBar, launch, openPage, SHOTS, startCore, untilEqual } from "./harness.mjs";

// The local-AI status and the install are scripted (the real ones depend on this machine's graphics
// card and download models); everything else is the real core.
const STATUS = {
  safe: false,
  totalRamGb: 32,
  availableRamGb: 20,
  dedicatedVramGb: 8,
  freeDiskGb: 200,
  cpuThreads: 8,
  modelsReady: false,
  canInstall: true,
  offered: true,
  pickId: "balanced",
  pickLabel: "Qwen 2.5 7B",
  message: "",
  choices: [
    { id: "light", label: "Qwen 2.5 3B", fits: true },
    { id: "balanced", label: "Qwen 2.5 7B", fits: true },
    { id: "large", label: "Qwen 2.5 14B", fits: false },
  ],
};

let core;
let browser;
const install = { release: null, tiers: [] };

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  core = await startCore({
    answers: {
      get_local_ai_status: () => STATUS,
      ensure_local_models: (args) => {
        install.tiers.push(args.tierId);
        return new Promise((resolve) => (install.release = resolve));
      },
    },
  });
  browser = await launch();
});

after(async () => {
  install.release?.(false);
  await browser?.close();
  await core?.stop();
});

const SIZES = [
  { width: 1180, height: 780, button: ".sidebar-tools .think-btn", tag: "1180" },
  { width: 390, height: 844, button: ".nav-row .think-btn", tag: "390" },
];

async function openThink(page, button) {
  await clickInBar(page.locator(button));
  const pop = page.getByRole("dialog", { name: "Think" });
  await pop.waitFor();
  await pop.getByText("Hear uses Whisper.", { exact: true }).first().waitFor();
  return pop;
}

async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function inside(page, locator, size) {
  const box = await locator.boundingBox();
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width + 0.5 && box.y + box.height <= size.height + 0.5, JSON.stringify(box));
}

describe("the Think pop-over", () => {
  it("saves Hear on this computer alone as the cloud engine, which the core then reports", async () => {
    const { page, context } = await openPage(browser, core.url);
    const pop = await openThink(page, SIZES[0].button);
    await pop.getByText("Advanced").click();
    await pop.getByRole("group", { name: "Hear" }).getByRole("button", { name: "This computer" }).click();
    await pop.getByText("Hear uses Whisper. Pick a model that fits, then Install.").waitFor();
    await pop.getByRole("button", { name: "Save", exact: true }).click();
    await pop.getByRole("button", { name: "Save", exact: true }).waitFor();
    await untilEqual(() => core.invoke("get_engine_settings").answer?.jobs?.transcribe?.source, "local", "Hear on This PC stored");
    const stored = core.invoke("get_engine_settings").answer;
    assert.equal(stored.engine, "cloud");
    assert.deepEqual(stored.jobs.transcribe, { source: "local", model: "" });
    assert.equal(stored.jobs.organize.source, "cloud");
    await context.close();
  });

  it("refuses an API job without a model, and names the job", async () => {
    const { page, context } = await openPage(browser, core.url);
    const pop = await openThink(page, SIZES[0].button);
    await pop.getByText("Advanced").click();
    await pop.getByRole("group", { name: "Chat" }).getByRole("button", { name: "API" }).click();
    await pop.getByRole("button", { name: "Save", exact: true }).click();
    await untilEqual(() => pop.getByRole("alert").allInnerTexts(), ["Type a model for Chat."], "the missing model named");
    await context.close();
  });

  for (const size of SIZES) {
    it(`looks right idle, busy, with API fields and installing at ${size.width} x ${size.height}`, async () => {
      const { page, context } = await openPage(browser, core.url, { width: size.width, height: size.height, reducedMotion: "reduce" });
      const pop = await openThink(page, size.button);
      await settle(page);
      await inside(page, pop, size);
      await page.screenshot({ path: join(SHOTS, `think-idle-${size.tag}.png`) });

      await core.emit("brain-work", { label: "Linking notes", done: 2, total: 5 });
      await page.locator(`${size.button}.is-thinking`).waitFor();
      assert.equal(await page.locator(size.button).getAttribute("aria-label"), "Think, Linking notes");
      if (size.width > 700) {
        const fill = page.locator(".work-line .work-fill");
        assert.equal(await fill.getAttribute("data-percent"), "40");
      }
      await page.screenshot({ path: join(SHOTS, `think-busy-${size.tag}.png`) });
      await core.emit("brain-work", null);
      await page.locator(`${size.button}.is-thinking`).waitFor({ state: "detached" });

      await pop.getByText("Advanced").click();
      await pop.getByRole("group", { name: "Organize" }).getByRole("button", { name: "API" }).click();
      await pop.getByLabel("Organize model").fill("gpt-4o-mini");
      await untilEqual(() => pop.getByLabel("API key").getAttribute("type"), "password", "the API key field hiding what is typed");
      await settle(page);
      await inside(page, pop, size);
      await page.screenshot({ path: join(SHOTS, `think-api-${size.tag}.png`) });

      await pop.getByRole("group", { name: "Organize" }).getByRole("button", { name: "This computer" }).click();
      await pop.getByRole("group", { name: "Local model" }).waitFor();
      assert.equal(await pop.getByRole("button", { name: "Qwen 2.5 7B" }).getAttribute("aria-pressed"), "true");
      assert.ok(await pop.getByRole("button", { name: "Qwen 2.5 14B" }).isDisabled());
      await pop.getByRole("button", { name: "Install" }).click();
      const bar = pop.getByRole("progressbar", { name: "Local models" });
      await bar.waitFor();
      await pop.getByText("Starting download…").waitFor();
      await core.emit("local-models-setup", { stage: "model", percent: 37, message: "Downloading Qwen 2.5 7B…" });
      await pop.getByText("Downloading Qwen 2.5 7B…").waitFor();
      assert.equal(await bar.getAttribute("aria-valuenow"), "37");
      await settle(page);
      await page.screenshot({ path: join(SHOTS, `think-installing-${size.tag}.png`) });
      await core.emit("local-models-setup", { stage: "done", percent: 80, message: "Ready." });
      await page.waitForFunction(() => document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") === "100");
      assert.equal(install.tiers.at(-1), "balanced");
      install.release(false);
      await pop.getByRole("button", { name: "Install" }).waitFor();
      await context.close();
    });
  }

  it("is used from the keyboard: the pop-over opens on Enter and closes on Escape", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.locator(SIZES[0].button).focus();
    await page.keyboard.press("Enter");
    const pop = page.getByRole("dialog", { name: "Think" });
    await pop.waitFor();
    await pop.getByText("Advanced").focus();
    await page.keyboard.press("Enter");
    await pop.getByRole("group", { name: "Organize" }).getByRole("button", { name: "Cloud" }).focus();
    await page.keyboard.press("Tab");
    await untilEqual(() => page.evaluate(() => document.activeElement?.textContent), "This computer", "the focus on This computer");
    await page.keyboard.press("Escape");
    await pop.waitFor({ state: "detached" });
    await context.close();
  });
});
