import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launch, openPage, SHOTS, startCore } from "./harness.mjs";

// The phone mailbox on loopback, speaking its protocol: POST /api/desktop/register answers a
// pairing, GET /api/desktop/pull?wait=N is held while nothing changes (at most `hold` ms here)
// and then answers the phone's state, POST /api/desktop/ack takes filed clip ids. The core polls
// it from its own poll thread; the page only talks to the core.
function startMailbox() {
  const box = {
    phone: { phone_connected: false, recording: false, pending: 0 },
    registration: { code: "K7Q2", desktop_token: "tok-1", phone_url: "https://vorda.app/p/k7q2-pairing", expires_in: 600 },
    hold: 300,
    registers: [],
    pulls: 0,
  };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const answer = (value) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "POST" && req.url === "/api/desktop/register") {
        box.registers.push(JSON.parse(body));
        return answer(box.registration);
      }
      if (req.method === "GET" && req.url.startsWith("/api/desktop/pull")) {
        box.pulls++;
        return setTimeout(() => answer({ chunks: [], ...box.phone }), box.hold);
      }
      if (req.method === "POST" && req.url === "/api/desktop/ack") return answer({});
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      box.base = `http://127.0.0.1:${server.address().port}`;
      box.stop = () => {
        server.closeAllConnections();
        return new Promise((r) => server.close(r));
      };
      resolve(box);
    }),
  );
}

let core;
let browser;
let mailbox;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  mailbox = await startMailbox();
  core = await startCore();
  // The core finds the mailbox through its setting.
  const db = join(core.home, "appdata", "app.vorda", "vorda.db");
  const set = spawnSync("sqlite3", [db, `INSERT OR REPLACE INTO settings (key, value) VALUES ('pocket_base_url', '${mailbox.base}')`], {
    encoding: "utf8",
  });
  assert.equal(set.status, 0, set.stderr);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await mailbox?.stop();
});

const statusCalls = (requests) => requests.filter((u) => u.endsWith("/__vorda/invoke/pocket_status")).length;

/**
 * Notes in the page when it asks the core for the phone's status (`performance.now()` of each call).
 * The page's own clock orders a call against the closing of the modal; a request event reaches the
 * test a moment after the call.
 */
const statusLog = {
  content: `(() => {
    window.__statusCalls = [];
    const native = window.fetch;
    window.fetch = function (input, init) {
      const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
      if (String(url).endsWith("/__vorda/invoke/pocket_status")) window.__statusCalls.push(performance.now());
      return native.call(this, input, init);
    };
  })();`,
};

describe("phone companion modal", () => {
  it("pairs on opening, shows a QR code of the link and follows the phone", async () => {
    const { page, context, requests, errors } = await openPage(browser, core.url, { initScripts: [statusLog] });
    await page.getByRole("button", { name: "Capture options" }).click();
    await page.getByRole("button", { name: "Phone companion" }).click();
    const modal = page.getByRole("dialog", { name: "Phone companion" });
    await modal.waitFor();
    assert.equal(await modal.getByLabel("pairing code").innerText(), "K7Q2");
    assert.equal(await modal.locator(".pocket-status").innerText(), "Open the page on your phone and type this code.");
    const link = modal.getByRole("link", { name: "vorda.app/p/k7q2-pairing" });
    assert.equal(await link.getAttribute("href"), "https://vorda.app/p/k7q2-pairing");
    assert.equal(await link.getAttribute("target"), "_blank");
    assert.deepEqual(mailbox.registers, [{ desktop_token: null }]);

    // The square reads back as the link.
    const qr = modal.getByRole("img", { name: "QR code to open vorda on your phone" });
    const shot = join(SHOTS, "phone-qr.png");
    await qr.screenshot({ path: shot });
    const read = spawnSync("zbarimg", ["--raw", "-q", shot], { encoding: "utf8" });
    assert.equal(read.status, 0, read.stderr);
    assert.equal(read.stdout.trim(), "https://vorda.app/p/k7q2-pairing");

    // The core's poll of the mailbox reaches the modal.
    mailbox.phone = { phone_connected: true, recording: false, pending: 1 };
    await modal.getByText("1 clip waiting to file").waitFor({ timeout: 30000 });
    assert.equal(await modal.locator(".pocket-status").innerText(), "Phone connected. Tap Record on the phone.");
    await page.screenshot({ path: join(SHOTS, "phone-modal.png") });

    // A new code keeps what the phone reported until the next status.
    mailbox.hold = 4000;
    await new Promise((r) => setTimeout(r, 400));
    mailbox.registration = { ...mailbox.registration, code: "M3X9", phone_connected: true };
    await modal.getByRole("button", { name: "New code" }).click();
    await modal.getByLabel("pairing code").getByText("M3X9").waitFor();
    assert.ok(await modal.getByText("1 clip waiting to file").isVisible());
    assert.equal(await modal.locator(".pocket-status").innerText(), "Phone connected. Tap Record on the phone.");
    assert.deepEqual(mailbox.registers.at(-1), { desktop_token: "tok-1" });
    mailbox.hold = 300;

    mailbox.phone = { phone_connected: true, recording: true, pending: 0 };
    await modal.locator(".pocket-status.live").waitFor({ timeout: 45000 });
    assert.equal(await modal.locator(".pocket-status").innerText(), "Your phone is recording. Notes will show up here.");
    assert.equal(await modal.getByText("waiting to file").count(), 0);

    // Closing stops the 3 s status poll.
    assert.ok(statusCalls(requests) >= 1);
    assert.ok((await page.evaluate(() => window.__statusCalls.length)) >= 1, "the page's status calls are noted");
    await modal.getByRole("button", { name: "Done" }).click();
    await modal.waitFor({ state: "detached" });
    const closedAt = await page.evaluate(() => performance.now());
    await new Promise((r) => setTimeout(r, 3600));
    assert.deepEqual(await page.evaluate((t) => window.__statusCalls.filter((at) => at > t), closedAt), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a failed pairing and keeps following the status", async () => {
    const { page, context } = await openPage(browser, core.url, { width: 390, height: 844 });
    const saved = mailbox.registration;
    mailbox.registration = { code: "X" };
    await page.evaluate(() => window.dispatchEvent(new Event("vorda:open-phone")));
    const modal = page.getByRole("dialog", { name: "Phone companion" });
    await modal.waitFor();
    await modal.getByRole("alert").getByText("Failed to read JSON: missing field `desktop_token`", { exact: false }).waitFor();
    const box = await modal.boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 390, "the modal fits a 390 px window");
    mailbox.registration = saved;
    await context.close();
  });
});
