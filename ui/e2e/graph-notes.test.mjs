// The notes brain on the mind map: hovering, the detail card of a clicked note, the empty brain.

import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { SHOTS, stillPicture } from "./harness.mjs";
import { currentFrame, graphSuite, nodeSpots, seededNotes, selectSomeNode, waitForSpheres, waitForStillDrawing } from "./graphSupport.mjs";

const { core, openGraph } = graphSuite();

const toSrgb = (c) => (c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055);
const BG = [3, 28, 30].map((x) => x / 255);

describe("the notes brain on the mind map", () => {
  let c;
  before(async () => {
    c = await core({
      seed: {
        notes: seededNotes(40, "Plan").map((n, i) => ({ ...n, tags: [["north", "roof"], ["north"], ["hiring"], ["roof", "quote"]][i % 4] })),
      },
    });
  });

  it("hovering a node dims the unrelated ones to 12 % against the background", async () => {
    const { page, context } = await openGraph(c, { watchBytes: 64 * 3 * 4 });
    await waitForSpheres(page, 40);
    await waitForStillDrawing(page);
    const calm = await page.evaluate(() => window.__gl.watched);
    assert.ok(calm && calm.length === 64 * 3);
    let dimmed = null;
    search: for (let round = 0; round < 3; round++) {
      await waitForStillDrawing(page);
      for (const { x, y } of await nodeSpots(page)) {
        const from = await currentFrame(page);
        await page.mouse.move(x, y, { steps: 2 });
        // The frame after the move finds the node under the pointer and the colours change in a
        // render after it: twenty frames later they have, or the spot held no node.
        const changed = await page.waitForFunction(
          ({ calm, from }) => {
            const now = window.__gl.watched;
            if (now.some((v, k) => Math.abs(v - calm[k]) > 1e-4)) return now;
            return window.__gl.frame >= from + 20 ? "none" : false;
          },
          { calm, from },
        );
        const now = await changed.jsonValue();
        if (now !== "none") {
          dimmed = now;
          break search;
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
      await waitForStillDrawing(page);
      if (size.tag === "390") await page.screenshot({ path: join(SHOTS, "graph-notes-390.png") });
      await selectSomeNode(page);
      const card = page.locator(".graph-detail");
      assert.match(await card.locator(".graph-meta").innerText(), /^\d+ ideas? · \d+ links? · \w{3} \d{1,2}$/);
      assert.equal(await card.getByRole("button", { name: "Open note" }).count(), 1);
      await stillPicture(page);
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
});
