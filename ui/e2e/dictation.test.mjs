// Dictation in Chromium against the real core: the settings tab of the Me modal, and the shortcut
// flow of the desktop window's page (the shell bridge of support/shell.mjs) with a scripted speech
// recognizer, since Chromium's own needs an online service.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clickInBar, launch, openPage, SHOTS, startCore, untilEqual } from "./harness.mjs";
import { fireShellEvent, shellBridge, shellCalls, waitForShellCalls } from "./support/shell.mjs";

const SHORTCUT = "Ctrl+Super+Space";

/**
 * A SpeechRecognition that hears what `window.__speech` says: interim text at once and again every
 * 400 ms while it listens (a speaker still talking, so the page never meets the silence after which
 * it polishes ahead, however late a busy machine delivers the release), final at stop.
 * `window.__said` counts the results it gave.
 */
const scriptedRecognizer = {
  content: `(() => {
    window.__speech = "hello world";
    window.__said = 0;
    class ScriptedRecognition {
      constructor() { this.onresult = null; this.onerror = null; this.onend = null; this.results = []; }
      start() {
        setTimeout(() => this.say(false), 100);
        this.talking = setInterval(() => this.say(false), 400);
      }
      say(final) {
        const r = Object.assign([{ transcript: window.__speech }], { isFinal: final });
        this.results = [r];
        window.__said++;
        this.onresult && this.onresult({ resultIndex: 0, results: this.results });
      }
      stop() {
        clearInterval(this.talking);
        setTimeout(() => { this.say(true); this.onend && this.onend(); }, 50);
      }
      abort() {
        clearInterval(this.talking);
        setTimeout(() => this.onend && this.onend(), 0);
      }
    }
    window.SpeechRecognition = ScriptedRecognition;
  })();`,
};

let core;
let browser;
// While set, the polish stand-in answers only once it is let go (`release()`).
let polishHeld = null;

/** A polish that answers only when released: slower than any wait of the page. */
function holdPolish() {
  let release;
  const held = new Promise((r) => (release = r));
  polishHeld = { held, release };
  return polishHeld;
}

before(async () => {
  core = await startCore({
    answers: {
      // The shell's own module (the X11 key grab is tested with the window itself).
      "plugin:global-shortcut|is_registered": () => false,
      "plugin:global-shortcut|register": () => null,
      "plugin:global-shortcut|unregister": () => null,
      // No model and no focused application here: the polish and the typing answer as the core does.
      polish_dictation_text: async ({ text }) => {
        if (polishHeld) await polishHeld.held;
        return { text: `${text[0].toUpperCase()}${text.slice(1)}.`, polished: true, elapsedMs: 12 };
      },
      type_dictation_text: () => null,
    },
  });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const DICTATION = new Set(["hold_dictation_field", "set_dictation_hud", "polish_dictation_text", "type_dictation_text"]);

/**
 * Holds the shortcut until the page listens (the sign shows "listen") and its recognizer has heard
 * the words twice: a release before the page listens has, rightly, nothing to type, and on a busy
 * machine opening the microphone takes any time.
 */
async function holdShortcut(page) {
  await fireShellEvent(page, "global-shortcut", { shortcut: SHORTCUT, state: "Pressed" });
  await page.waitForFunction(() => (window.__vordaShellCalls ?? []).some((c) => c.cmd === "set_dictation_hud" && c.args.caption === "listen"));
  const said = await page.evaluate(() => window.__said);
  await page.waitForFunction((n) => window.__said >= n + 2, said);
  await fireShellEvent(page, "global-shortcut", { shortcut: SHORTCUT, state: "Released" });
}

async function shellPage() {
  const opened = await openPage(browser, core.url, { initScripts: [shellBridge, scriptedRecognizer] });
  await waitForShellCalls(opened.page, "plugin:global-shortcut|register");
  return opened;
}

describe("dictation with the shortcut", () => {
  it("holding the shortcut on hello world holds the field, shows the sign, polishes at 220 and types what was heard", async () => {
    polishHeld = null;
    const { page, context, errors } = await shellPage();
    assert.deepEqual((await shellCalls(page, "plugin:global-shortcut|register")).map((c) => c.args), [{ shortcuts: [SHORTCUT] }]);
    await holdShortcut(page);
    await waitForShellCalls(page, "type_dictation_text");
    const calls = (await shellCalls(page)).filter((c) => DICTATION.has(c.cmd)).map((c) => [c.cmd, c.args]);
    assert.deepEqual(calls, [
      ["hold_dictation_field", {}],
      ["set_dictation_hud", { on: true, caption: "listen" }],
      ["set_dictation_hud", { on: true, caption: "write" }],
      ["polish_dictation_text", { text: "hello world", nPredict: 220 }],
      ["set_dictation_hud", { on: false, caption: "" }],
      ["type_dictation_text", { text: "Hello world.", continuing: false, heard: "hello world" }],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("types the mended raw text when the polish outlasts its 4.8 s", async () => {
    // A polish that answers only after the typing: the raw text is typed once the page's wait is
    // over, not when the polish comes. The wait is timed in the page, from its polish request to its
    // typing, so a busy machine's delay between the release and the request does not count.
    const polish = holdPolish();
    try {
      const { page, context } = await shellPage();
      await page.evaluate(() => (window.__speech = "if it rains. Then we stay"));
      await holdShortcut(page);
      const [typed] = await waitForShellCalls(page, "type_dictation_text");
      const [asked] = await shellCalls(page, "polish_dictation_text");
      const waited = typed.at - asked.at;
      assert.ok(waited >= 4700, `typed ${waited} ms after the polish was asked for`);
      assert.deepEqual(typed.args, { text: "if it rains then we stay", continuing: false, heard: "if it rains then we stay" });
      polish.release();
      await context.close();
    } finally {
      polish.release();
      polishHeld = null;
    }
  });
});

describe("dictation settings", () => {
  it("stores the signs switch and shows the shortcut recorded from a key press", async () => {
    const { page, context } = await openPage(browser, core.url);
    await page.getByRole("button", { name: "Jump" }).click();
    await page.getByRole("menuitem", { name: "Dictation" }).click();
    const tab = page.getByRole("dialog", { name: "Dictation" });
    await tab.waitFor();
    const signs = tab.getByRole("checkbox", { name: "Show signs" });
    await signs.uncheck();
    const read = () => core.invoke("get_dictation_settings").answer;
    await untilEqual(() => read().hudMark, "off", "the signs switched off in the core");
    await signs.check();
    await untilEqual(() => read().hudMark, "thread", "the signs switched on in the core");

    await tab.getByRole("button", { name: "Shortcut" }).click();
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await tab.getByText("Ctrl + Shift + K", { exact: true }).waitFor();
    await untilEqual(() => read().shortcut, "Ctrl+Shift+K", "the recorded shortcut in the core");
    await tab.getByText("Hold Ctrl + Shift + K").waitFor();
    await page.screenshot({ path: join(SHOTS, "dictation-settings.png") });
    await context.close();
  });

  it("fits the Dictation tab into the modal at 390 px: no control runs past its content box", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 390, height: 844, reducedMotion: "reduce" });
    await clickInBar(page.getByRole("button", { name: "You" }));
    await page.getByRole("menuitem", { name: "Dictation" }).click();
    const tab = page.getByRole("dialog", { name: "Dictation" });
    await tab.getByRole("combobox", { name: "Trigger" }).waitFor();
    const wider = await tab.locator(".modal-scroll").evaluate((scroll) => {
      const box = scroll.getBoundingClientRect();
      const pad = getComputedStyle(scroll);
      const left = box.left + parseFloat(pad.paddingLeft);
      const right = box.left + scroll.clientWidth - parseFloat(pad.paddingRight);
      return [...scroll.querySelectorAll("*")]
        .map((el) => ({ el, r: el.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 0 && (r.left < left - 0.5 || r.right > right + 0.5))
        .map(({ el, r }) => `${el.tagName.toLowerCase()}${el.getAttribute("aria-label") ? `[${el.getAttribute("aria-label")}]` : ""} ${Math.round(r.left)}–${Math.round(r.right)} (box ${Math.round(left)}–${Math.round(right)})`);
    });
    assert.deepEqual(wider, []);
    await context.close();
  });
});
