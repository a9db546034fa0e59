import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { commandLog, commandsSent, drained, intervalLog, launch, openPage, SHOTS, STATE_WAIT_MS, startCore, untilEqual, untilTrue } from "./harness.mjs";

// The phone mailbox on loopback, speaking its protocol: POST /api/desktop/register answers a
// pairing, GET /api/desktop/pull?wait=N is held while nothing changes (at most `hold` ms here, or,
// while `parking`, until `release()` or the N seconds the pull asks for) and then answers the
// phone's state, POST /api/desktop/ack takes filed clip ids. The core polls it from its own poll
// thread; the page only talks to the core.
function startMailbox() {
  const box = {
    phone: { phone_connected: false, recording: false, pending: 0 },
    registration: { code: "K7Q2", desktop_token: "tok-1", phone_url: "https://vorda.app/p/k7q2-pairing", expires_in: 600 },
    hold: 300,
    parking: false,
    parked: [],
    registers: [],
    pulls: 0,
    release() {
      box.parking = false;
      for (const answer of box.parked.splice(0)) answer();
    },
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
        let timer = null;
        const reply = () => {
          if (timer === null) return;
          clearTimeout(timer);
          timer = null;
          answer({ chunks: [], ...box.phone });
        };
        const asked = Number(new URL(req.url, "http://mailbox").searchParams.get("wait") ?? 0) * 1000;
        // not a wait: the mailbox holds a pull while nothing changes, as long as the pull asks at most
        timer = setTimeout(reply, box.parking ? asked : box.hold);
        if (box.parking) box.parked.push(reply);
        return undefined;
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
  // The core finds the mailbox through its setting. The core may still be writing its file as it
  // starts: the write waits for the lock, as the other tests' writes to a core's file do.
  const db = join(core.home, "appdata", "app.vorda", "vorda.db");
  const set = spawnSync("sqlite3", ["-cmd", `.timeout ${STATE_WAIT_MS}`, db, `INSERT OR REPLACE INTO settings (key, value) VALUES ('pocket_base_url', '${mailbox.base}')`], {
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

describe("phone companion modal", () => {
  it("pairs on opening, shows a QR code of the link and follows the phone", async () => {
    const { page, context, requests, errors } = await openPage(browser, core.url, { initScripts: [commandLog, intervalLog] });
    await page.getByRole("button", { name: "Capture options" }).click();
    const open = page.getByRole("button", { name: "Phone companion" });
    await open.waitFor();
    // The modal's timers are those started from here on.
    const timersBefore = await page.evaluate(() => window.__intervals.length);
    await open.click();
    const modal = page.getByRole("dialog", { name: "Phone companion" });
    await modal.waitFor();
    await untilEqual(() => modal.getByLabel("pairing code").allInnerTexts(), ["K7Q2"], "the pairing code");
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
    await modal.getByText("1 clip waiting to file").waitFor();
    assert.equal(await modal.locator(".pocket-status").innerText(), "Phone connected. Tap Record on the phone.");
    await page.screenshot({ path: join(SHOTS, "phone-modal.png") });

    // A new code keeps what the phone reported until the next status. No status may reach the page
    // meanwhile: the mailbox holds the core's next pull, and the page's own status calls wait.
    mailbox.parking = true;
    await untilTrue(() => mailbox.parked.length > 0, "the core's pull held");
    const waiting = [];
    await context.route("**/__vorda/invoke/pocket_status", (route) => waiting.push(route));
    mailbox.registration = { ...mailbox.registration, code: "M3X9", phone_connected: true };
    await modal.getByRole("button", { name: "New code" }).click();
    await modal.getByLabel("pairing code").getByText("M3X9").waitFor();
    await drained(page);
    assert.ok(await modal.getByText("1 clip waiting to file").isVisible());
    assert.equal(await modal.locator(".pocket-status").innerText(), "Phone connected. Tap Record on the phone.");
    assert.deepEqual(mailbox.registers.at(-1), { desktop_token: "tok-1" });
    await context.unroute("**/__vorda/invoke/pocket_status");
    for (const route of waiting) await route.fallback();
    mailbox.release();

    mailbox.phone = { phone_connected: true, recording: true, pending: 0 };
    await modal.locator(".pocket-status.live").waitFor();
    assert.equal(await modal.locator(".pocket-status").innerText(), "Your phone is recording. Notes will show up here.");
    assert.equal(await modal.getByText("waiting to file").count(), 0);

    // Closing stops the 3 s status poll: the modal's timer of 3 s is cleared. Its first call
    // comes 3 s after opening, which a quick run reaches before.
    await untilTrue(() => statusCalls(requests) >= 1, "the page's own status call");
    assert.ok((await commandsSent(page, "pocket_status")).length >= 1, "the page's status calls are noted");
    const statusTimers = () => page.evaluate((from) => window.__intervals.slice(from).filter((t) => t.ms === 3000).map((t) => t.live), timersBefore);
    assert.deepEqual(await statusTimers(), [true], "one status timer of 3 s while the modal is open");
    await modal.getByRole("button", { name: "Done" }).click();
    await modal.waitFor({ state: "detached" });
    await untilEqual(statusTimers, [false], "the status timer stopped");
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
