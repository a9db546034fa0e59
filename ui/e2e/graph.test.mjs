import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clickInBar, openPage, SHOTS } from "./harness.mjs";
import { currentFrame, framesSince, glCounter, graphSuite, seededNotes, waitForSpheres, waitForStillDrawing } from "./graphSupport.mjs";

const { browser, core, openGraph } = graphSuite();

describe("the mind map of a small library", () => {
  // How soon it shows on an idle machine is measured by bench/graph_page.mjs; what kept it on
  // "Loading 3D view…" was the drawing's code compressed at top quality on every request, so the
  // test checks that the view's files come uncompressed from loopback, and that the graph shows.
  it("shows its graph at 390 px, its drawing code sent uncompressed", async () => {
    const small = await core({ seed: { notes: seededNotes(30) } });
    const { page, context, errors } = await openPage(browser(), small.url, { width: 390, height: 844, initScripts: [glCounter] });
    const encoded = [];
    const scripts = [];
    page.on("response", (res) => {
      if (!res.url().endsWith(".js")) return;
      scripts.push(res.url());
      const encoding = res.headers()["content-encoding"];
      if (encoding) encoded.push(`${res.url()}: ${encoding}`);
    });
    await clickInBar(page.locator(".nav-row .think-btn"));
    await page.getByRole("button", { name: "Mind map", exact: true }).click();
    // The drawing is up and no status line (loading the view or the graph) is left.
    await page.waitForFunction(() => document.querySelector(".graph-canvas canvas") && !document.querySelector(".graph-status"), null, { polling: 50 });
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
    // A thousand notes take a while to lay out on a busy machine: the wait is as long as any.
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
    await waitForStillDrawing(page);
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
    await page.waitForFunction((f) => [...window.__gl.frames].some(([n, v]) => n > f && v.instanced.includes(1000)), from);
    await page.locator(".graph-recover").waitFor({ state: "detached" });
    await context.close();
  });
});
