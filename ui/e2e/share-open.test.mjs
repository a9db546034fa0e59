// The share modal's Email and Download in the window's page, against the real core and its real
// opener: `vorda-dev serve --shell-open` answers "plugin:shell|open" as the window does, with a fake
// `xdg-open` first on its PATH that either opens (status 0) or finds no program, as the real one
// does on a machine without a mail program ("no method available", status 3).

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, startCore } from "./harness.mjs";
import { shellBridge } from "./support/shell.mjs";
import { fakeXdgOpen } from "./support/xdgOpen.mjs";

const FIXTURE = {
  sessions: [{ id: "s-clips", title: "Roof call", status: "ended", summary: "The roof.", clips: [{ secs: 10 }, { secs: 10 }] }],
  notes: [{ id: "n-pack", sessionId: "s-clips", title: "Roof pack", summary: "Who fixes the leak." }],
};

const xdg = fakeXdgOpen();
const tried = xdg.tried;
let core;
let browser;

before(async () => {
  core = await startCore({ seed: FIXTURE, shellOpen: true, env: xdg.env });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
  xdg.remove();
});

/** The share modal of the pack's note, in a page that takes itself for the window. */
async function shareModal() {
  const { page, context } = await openPage(browser, core.url, { initScripts: [shellBridge] });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.url });
  await page.getByRole("region", { name: "Library" }).locator(".home-item", { hasText: "Roof pack" }).click();
  await page.locator(".note-head").waitFor();
  await page.getByRole("button", { name: "Share" }).click();
  const modal = page.getByRole("dialog", { name: "Share this note" });
  await modal.waitFor();
  return { page, context, modal };
}

describe("share modal with the system's opener", () => {
  it("without an email program, Email says so and where the zip is, and Email note where the note is", async () => {
    xdg.opens(false);
    const { context, modal } = await shareModal();
    await modal.getByRole("region", { name: "Meeting pack" }).getByRole("button", { name: "Email" }).click();
    const message = modal.locator(".share-message");
    await message.filter({ hasText: `Couldn't open an email program. The zip is in ${core.home} — attach it to an email.` }).waitFor();
    assert.ok(await message.evaluate((el) => el.classList.contains("is-error")));
    assert.ok(tried().some((t) => t.startsWith("mailto:?subject=")), tried().join("\n"));

    await modal.getByRole("button", { name: "Email note" }).click();
    await message.filter({ hasText: "Couldn't open an email program. The note is on your clipboard — paste it into an email." }).waitFor();
    assert.ok(tried().some((t) => t.startsWith("mailto:inbox?subject=")), tried().join("\n"));
    await context.close();
  });

  it("with an email program, Email says it opened; a pack folder no program opens is named with its place", async () => {
    xdg.opens(true);
    const { context, modal } = await shareModal();
    await modal.getByRole("region", { name: "Meeting pack" }).getByRole("button", { name: "Email" }).click();
    await modal.getByText(`Opened email. Attach the zip from ${core.home}.`).waitFor();

    xdg.opens(false);
    await modal.getByRole("button", { name: "Download", exact: true }).click();
    const message = modal.locator(".share-message");
    await message.filter({ hasText: "— no program could open the folder." }).waitFor();
    const text = await message.innerText(); // not a state read: the message waited for above
    const folder = tried().at(-1);
    assert.ok(folder.startsWith(`${core.home}/`), folder);
    assert.match(text, /^Saved \S+ \(\d+ files\) at /);
    assert.ok(text.endsWith(` at ${folder} — no program could open the folder.`), text);
    await context.close();
  });
});
