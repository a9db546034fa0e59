import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { launch, openPage, SHOTS, startCore } from "./harness.mjs";
import { currentFrame, framesSince, glCounter, holdIndexLock, nodeSpots, seededNotes, waitForSpheres } from "./graphSupport.mjs";

let browser;
const cores = [];

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  for (const c of cores) await c.stop();
});

async function core(options) {
  const c = await startCore(options);
  cores.push(c);
  return c;
}

async function openGraph(c, options = {}) {
  const opened = await openPage(browser, c.url, { initScripts: [glCounter], ...options });
  const { page } = opened;
  if (options.watchBytes) await page.evaluate((n) => (window.__gl.watchBytes = n), options.watchBytes);
  const narrow = (options.width ?? 1180) <= 700;
  await page.locator(narrow ? ".nav-row .think-btn" : ".sidebar-tools .think-btn").click();
  await page.getByRole("button", { name: "Mind map", exact: true }).click();
  await page.locator(".view-graph").waitFor();
  return opened;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const toSrgb = (c) => (c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055);
const BG = [3, 28, 30].map((x) => x / 255);

/** Clicks drawn spheres until one selects a node (the detail card opens). */
async function selectSomeNode(page) {
  const card = page.locator(".graph-detail:not(.is-leaving)");
  for (let round = 0; round < 3; round++) {
    for (const { x, y } of await nodeSpots(page)) {
      await page.mouse.move(x, y);
      await sleep(300);
      await page.mouse.click(x, y);
      try {
        await card.waitFor({ timeout: 1500 });
        return { x, y };
      } catch {
        // not a node after all
      }
    }
  }
  throw new Error("no node could be clicked");
}

describe("the mind map of a small library", () => {
  // How soon it shows on an idle machine is measured by bench/graph_page.mjs; what kept it on
  // "Loading 3D view…" was the drawing's code compressed at top quality on every request, so the
  // test checks that the view's files come uncompressed from loopback, and that the graph shows.
  it("shows its graph at 390 px, its drawing code sent uncompressed", async () => {
    const small = await core({ seed: { notes: seededNotes(30) } });
    const { page, context, errors } = await openPage(browser, small.url, { width: 390, height: 844, initScripts: [glCounter] });
    const encoded = [];
    const scripts = [];
    page.on("response", (res) => {
      if (!res.url().endsWith(".js")) return;
      scripts.push(res.url());
      const encoding = res.headers()["content-encoding"];
      if (encoding) encoded.push(`${res.url()}: ${encoding}`);
    });
    await page.locator(".nav-row .think-btn").click();
    await page.getByRole("button", { name: "Mind map", exact: true }).click();
    // The drawing is up and no status line (loading the view or the graph) is left.
    await page.waitForFunction(() => document.querySelector(".graph-canvas canvas") && !document.querySelector(".graph-status"), null, {
      timeout: 20_000,
      polling: 50,
    });
    assert.ok(scripts.length > 0, "the mind map loads its drawing code when opened");
    assert.deepEqual(encoded, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the mind map of 1,000 notes", () => {
  let c;
  before(async () => {
    c = await core({ seed: { notes: seededNotes(1000) } });
  });

  it("draws every sphere in one instanced call, with room for 1,400, at pixel ratio 1", async () => {
    const { page, context, errors } = await openGraph(c, { deviceScaleFactor: 2, watchBytes: 1400 * 3 * 4 });
    await waitForSpheres(page, 1000);
    const frames = await framesSince(page, 0);
    const drawn = frames.filter((f) => f.instanced.includes(1000));
    assert.ok(drawn.length > 0);
    for (const f of drawn) assert.deepEqual(f.instanced, [1000], JSON.stringify(f));
    const sizes = await page.evaluate(() => window.__gl.bufferSizes);
    assert.ok(sizes.includes(1400 * 16 * 4), "the instance matrices have room for 1,400 spheres");
    assert.ok(sizes.includes(1400 * 3 * 4), "the instance colours have room for 1,400 spheres");
    const ratio = await page.evaluate(() => {
      const canvas = document.querySelector(".mind-map-3d canvas");
      return canvas.width / canvas.clientWidth;
    });
    assert.equal(ratio, 1);
    await sleep(2500);
    await page.screenshot({ path: join(SHOTS, "graph-notes-1180.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("recovers from a lost drawing context with a fresh view", async () => {
    const { page, context } = await openGraph(c);
    await waitForSpheres(page, 1000);
    await page.evaluate(() => {
      window.__recovering = false;
      new MutationObserver(() => {
        if (document.querySelector(".graph-recover")) window.__recovering = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    const from = await currentFrame(page);
    const lost = await page.evaluate(() => {
      const canvas = document.querySelector(".mind-map-3d canvas");
      window.__oldCanvas = canvas;
      const gl = canvas.getContext("webgl2");
      const ext = gl.getExtension("WEBGL_lose_context");
      ext.loseContext();
      return true;
    });
    assert.ok(lost);
    await page.waitForFunction(() => window.__recovering === true);
    await page.waitForFunction(() => {
      const canvas = document.querySelector(".mind-map-3d canvas");
      return canvas && canvas !== window.__oldCanvas && !window.__oldCanvas.isConnected;
    });
    await page.waitForFunction((f) => [...window.__gl.frames].some(([n, v]) => n > f && v.instanced.includes(1000)), from, { timeout: 20000 });
    await page.locator(".graph-recover").waitFor({ state: "detached" });
    await context.close();
  });
});

describe("brains on the mind map", () => {
  let c;
  let folder;
  before(async () => {
    c = await core({
      seed: {
        notes: seededNotes(40, "Plan").map((n, i) => ({ ...n, tags: [["north", "roof"], ["north"], ["hiring"], ["roof", "quote"]][i % 4] })),
      },
    });
    folder = mkdtempSync(join(tmpdir(), "vorda-graph-site-"));
    mkdirSync(join(folder, "site", "src"), { recursive: true });
    for (let i = 0; i < 600; i++) {
      writeFileSync(join(folder, "site", "src", `part${i}.ts`), `import { x } from "./part${(i + 1) % 600}";\nexport const y${i} = ${i};\n`);
    }
    writeFileSync(join(folder, "site", "README.md"), "# Site\n\nThe north barn site.\n");
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  it("hovering a node dims the unrelated ones to 12 % against the background", async () => {
    const { page, context } = await openGraph(c, { watchBytes: 64 * 3 * 4 });
    await waitForSpheres(page, 40);
    await sleep(3000);
    const calm = await page.evaluate(() => window.__gl.watched);
    assert.ok(calm && calm.length === 64 * 3);
    let dimmed = null;
    search: for (let round = 0; round < 3; round++) {
     for (const { x, y } of await nodeSpots(page)) {
      await page.mouse.move(x, y, { steps: 2 });
      for (let i = 0; i < 20; i++) {
        await sleep(150);
        const now = await page.evaluate(() => window.__gl.watched);
        if (now.some((v, k) => Math.abs(v - calm[k]) > 1e-4)) {
          dimmed = now;
          break search;
        }
      }
     }
    }
    assert.ok(dimmed, "no node could be hovered");
    let matched = 0;
    let other = 0;
    for (let i = 0; i < 40; i++) {
      const ok = [0, 1, 2].every((k) => {
        const before = toSrgb(calm[3 * i + k]);
        const after = toSrgb(dimmed[3 * i + k]);
        return Math.abs(after - (BG[k] + (before - BG[k]) * 0.12)) < 0.004;
      });
      if (ok) matched++;
      else other++;
    }
    assert.ok(matched >= 38, `dimmed ${matched}`);
    assert.ok(other >= 1, "the hovered node keeps its colour");
    await context.close();
  });

  it("shows the detail card of a clicked note", async () => {
    for (const size of [
      { width: 1180, height: 780, tag: "1180" },
      { width: 390, height: 844, tag: "390" },
    ]) {
      const { page, context } = await openGraph(c, size);
      await waitForSpheres(page, 40);
      await sleep(2500);
      if (size.tag === "390") await page.screenshot({ path: join(SHOTS, "graph-notes-390.png") });
      await selectSomeNode(page);
      const card = page.locator(".graph-detail");
      assert.match(await card.locator(".graph-meta").innerText(), /^\d+ ideas? · \d+ links? · \w{3} \d{1,2}$/);
      assert.equal(await card.getByRole("button", { name: "Open note" }).count(), 1);
      await sleep(400);
      await page.screenshot({ path: join(SHOTS, `graph-detail-${size.tag}.png`) });
      await context.close();
    }
  });

  it("shows the empty notes brain plainly", async () => {
    const empty = await core();
    for (const size of [
      { width: 1180, height: 780, tag: "1180" },
      { width: 390, height: 844, tag: "390" },
    ]) {
      const { page, context } = await openGraph(empty, size);
      await page.getByText("No organized notes yet — go live and your graph will grow here.").waitFor();
      await page.screenshot({ path: join(SHOTS, `graph-empty-${size.tag}.png`) });
      await context.close();
    }
  });

  it("connects a typed folder: indexing…, then its graph; All shows both brains", async () => {
    const { page, context, errors } = await openGraph(c);
    await page.getByRole("button", { name: "+ Connect" }).click();
    const modal = page.getByRole("dialog", { name: "Connect a brain" });
    await modal.getByRole("button", { name: "Connect", exact: true }).click();
    assert.equal(await modal.getByRole("alert").innerText(), "Drop a folder, or paste its path.");
    await modal.getByPlaceholder("Or paste a path").fill(join(folder, "site", "README.md"));
    await modal.getByPlaceholder("Or paste a path").blur();
    assert.equal(await modal.getByPlaceholder("My project").inputValue(), "site");
    // The index waits while another process indexes (here: holds the lock), so the new brain stays
    // "indexing" for as long as the test looks; on its own the folder indexes in a blink.
    const lock = await holdIndexLock(c);
    try {
      await modal.getByPlaceholder("Or paste a path").press("Enter");
      await modal.waitFor({ state: "detached" });
      const chip = page.locator(".brain-chip", { hasText: "site" });
      await chip.locator(".brain-state", { hasText: "indexing…" }).waitFor();
      await page.getByText("Indexing “site”… the graph appears as files are processed.").waitFor();
      assert.equal(await page.locator(".graph-status").count(), 1, "one status line, not two on top of each other");
      await page.screenshot({ path: join(SHOTS, "graph-indexing-1180.png") });
    } finally {
      await lock.release();
    }
    await page.locator(".brain-state", { hasText: "indexing…" }).waitFor({ state: "detached", timeout: 30000 });
    await page.waitForFunction(() => [...window.__gl.frames.values()].some((f) => f.instanced.some((n) => n >= 600)), null, { timeout: 30000 });
    assert.equal(await page.locator(".graph-status").count(), 0);
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.waitForFunction(() => [...window.__gl.frames.values()].some((f) => f.instanced.some((n) => n >= 640)), null, { timeout: 20000 });
    await sleep(2500);
    await page.screenshot({ path: join(SHOTS, "graph-all-1180.png") });
    await page.setViewportSize({ width: 390, height: 844 });
    await sleep(2500);
    await page.screenshot({ path: join(SHOTS, "graph-all-390.png") });
    await page.setViewportSize({ width: 1180, height: 780 });
    await sleep(1500);
    await selectSomeNode(page);
    assert.equal(await page.locator(".graph-detail .graph-pill").nth(1).count(), 1, "the brain pill shows with several brains");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes the first path the desktop shell reports for files dropped on the window", async () => {
    const { page, context } = await openGraph(c);
    await page.getByRole("button", { name: "+ Connect" }).click();
    const modal = page.getByRole("dialog", { name: "Connect a brain" });
    const zone = modal.locator(".drop-zone");
    await zone.waitFor();
    await c.emit("window-drag-enter", { paths: [], position: { x: 10, y: 10 } });
    await modal.locator(".drop-zone.is-hot").waitFor();
    await c.emit("window-drag-leave", null);
    await modal.locator(".drop-zone.is-hot").waitFor({ state: "detached" });
    await c.emit("window-drag-drop", { paths: ["/srv/work/site/plan.pdf", "/srv/other"], position: { x: 10, y: 10 } });
    await modal.getByText("plan.pdf", { exact: true }).waitFor();
    assert.equal(await modal.getByPlaceholder("Or paste a path").inputValue(), "/srv/work/site/plan.pdf");
    assert.equal(await modal.getByPlaceholder("My project").inputValue(), "site");
    await modal.getByRole("button", { name: "Cancel" }).click();
    await modal.waitFor({ state: "detached" });
    await context.close();
  });

  it("disconnects only on a second click within 3 s", async () => {
    const { page, context } = await openGraph(c);
    const chip = page.locator(".brain-chip", { hasText: "site" });
    await chip.waitFor();
    const drop = chip.getByRole("button", { name: /^Disconnect site/ });
    // The 3 s are the page's own timer. The page's clock is held still and moved by hand: a sleep in
    // this process says nothing about a page whose thread a busy machine (or the 3D view starting up)
    // keeps from running its timer on time.
    await context.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await drop.click();
    assert.equal(await drop.innerText(), "sure?");
    await page.clock.runFor(2990);
    await sleep(300);
    assert.equal(await drop.innerText(), "sure?", "still armed just before 3 s");
    await page.clock.runFor(10);
    await chip.getByRole("button", { name: "Disconnect site", exact: true }).filter({ hasText: "×" }).waitFor();
    await drop.click();
    await drop.click();
    await chip.waitFor({ state: "detached" });
    const listed = c.invoke("list_brains").answer;
    assert.deepEqual(
      listed.map((b) => b.id),
      ["notes"],
    );
    await context.close();
  });

  it("falls back to the notes brain when another process removes the chosen one", async () => {
    const added = c.invoke("add_repo_brain", { name: "barn", path: join(folder, "site") });
    assert.ok(added.ok, JSON.stringify(added));
    const { page, context } = await openGraph(c);
    const chip = page.locator(".brain-chip", { hasText: "barn" });
    await chip.getByRole("button", { name: /barn/ }).first().click();
    await page.waitForFunction(() => localStorage.getItem("fenlow.brain") === "repo::barn");
    const removed = c.invoke("remove_brain", { id: "repo::barn" });
    assert.ok(removed.ok, JSON.stringify(removed));
    await chip.waitFor({ state: "detached", timeout: 15000 });
    await page.waitForFunction(() => localStorage.getItem("fenlow.brain") === "notes");
    assert.equal(await page.locator(".brain-chip.is-on").innerText(), "My Notes");
    await context.close();
  });
});
