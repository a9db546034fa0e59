// What the mind-map tests see of the drawing from outside the page: an init script that counts the
// WebGL draw calls of every animation frame, notes the sizes of the buffers the page uploads and
// keeps the last upload of a buffer of a watched size (the spheres' colours). And a holder of the
// core's folder-index lock, to keep a new folder brain indexing for as long as a test looks at it.
// And what every mind-map test file shares: its browser, its cores, the way to the mind map and
// the clicks that select a node.

import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import { clickInBar, drained, launch, openPage, SHOTS, STATE_WAIT_MS, startCore } from "./harness.mjs";

export { pauseSoon } from "./harness.mjs";

/** A pause of this process, for a stand-in's own pacing; never a wait for a state of the page. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms)); // not a wait: a stand-in's pacing

/**
 * One browser for the test file and every core its tests start, all ended after the file's tests.
 * Answers {browser(), core(options), openGraph(core, options)}: `openGraph` opens a fresh page on the
 * core (openPage's options, and `watchBytes`, the size of the buffer upload to keep) and goes to the
 * mind map through the Think pop-over.
 */
export function graphSuite() {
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
  return {
    browser: () => browser,
    async core(options) {
      const c = await startCore(options);
      cores.push(c);
      return c;
    },
    async openGraph(c, options = {}) {
      const opened = await openPage(browser, c.url, { initScripts: [glCounter], ...options });
      const { page } = opened;
      if (options.watchBytes) await page.evaluate((n) => (window.__gl.watchBytes = n), options.watchBytes);
      const narrow = (options.width ?? 1180) <= 700;
      await clickInBar(page.locator(narrow ? ".nav-row .think-btn" : ".sidebar-tools .think-btn"));
      await page.getByRole("button", { name: "Mind map", exact: true }).click();
      await page.locator(".view-graph").waitFor();
      return opened;
    },
  };
}

/**
 * Waits, up to `ms`, until two pictures of the drawing half a second apart are the same: the layout
 * has settled and the camera has come to rest, so a sphere found in a picture is still there when
 * clicked. On a loaded machine the layout of hundreds of spheres runs for minutes.
 */
export async function waitForStillDrawing(page, ms = STATE_WAIT_MS) {
  const canvas = page.locator(".graph-canvas");
  const end = Date.now() + ms;
  let last = await canvas.screenshot();
  while (Date.now() < end) {
    await sleep(500); // not a wait: the two pictures compared lie half a second apart
    const now = await canvas.screenshot();
    if (now.equals(last)) return true;
    last = now;
  }
  return false;
}

/**
 * Waits until the page has drawn `n` more animation frames: a pointer moved over the view is taken
 * up by the frame after it (which spheres lie under it), and what that changes shows in the next.
 */
export async function framesPass(page, n = 3) {
  const from = await currentFrame(page);
  await page.waitForFunction(([f, k]) => window.__gl.frame >= f + k, [from, n]);
}

/**
 * Clicks drawn spheres until one selects a node (the detail card opens). A press on a node starts
 * the layout again (the view lets it readjust once the node is let go), and on a busy machine the
 * layout had stopped at its time limit before it settled: the nodes then move on, the one clicked
 * too. So the drawing is let come to rest before each click, a spot tried is not tried again while
 * others are left, and the button is held over a few frames: a pressed node is held where it is and
 * loses its speed, so the frame that takes up the release still finds it under the pointer.
 */
export async function selectSomeNode(page) {
  const card = page.locator(".graph-detail:not(.is-leaving)");
  const tried = new Set();
  const end = Date.now() + 2 * STATE_WAIT_MS;
  // What a failure reports: how often the drawing came to rest, how often the view took a spot
  // for a node (it paints the hovered node's neighbourhood: the spheres' colours are uploaded
  // again), and what lay under the last spot.
  let tries = 0;
  let rests = 0;
  let hovered = 0;
  let under = "";
  const uploads = () => page.evaluate(() => window.__gl.bufferSizes.length);
  const box = await page.locator(".graph-canvas").boundingBox();
  while (Date.now() < end) {
    // The pointer goes off the nodes first: a hovered node labels itself and its neighbours (a hub:
    // hundreds of labels), and the view keeps the last node the pointer was over while it is out.
    await page.mouse.move(box.x + 4, box.y + box.height / 2);
    if (await waitForStillDrawing(page)) rests += 1;
    const spots = (await nodeSpots(page)).filter((s) => !tried.has(spotKey(s)));
    if (spots.length === 0) {
      tried.clear();
      continue;
    }
    const { x, y } = spots[0];
    tried.add(spotKey(spots[0]));
    // The view finds what lies under the pointer in its frames: the click counts on what the
    // frames after the move found there.
    const uploadsBefore = await uploads();
    await page.mouse.move(x, y);
    await framesPass(page);
    tries += 1;
    if ((await uploads()) > uploadsBefore) hovered += 1;
    under = await page.evaluate(([px, py]) => {
      const el = document.elementFromPoint(px, py);
      return el ? `${el.tagName.toLowerCase()}.${el.className}` : "nothing";
    }, [x, y]);
    await page.mouse.down();
    await framesPass(page, 2);
    await page.mouse.up();
    // The click's choice reaches the card through a render of the page: once the page has run what
    // the click queued, the card is there or the spot held no node.
    await framesPass(page);
    await drained(page);
    if (await card.count()) return { x, y };
  }
  await page.screenshot({ path: join(SHOTS, "graph-no-node-clicked.png") });
  throw new Error(
    `no node could be clicked: ${tries} tries, the drawing at rest before ${rests} of them, a node hovered in ${hovered}, under the last: ${under}`,
  );
}

/** A spot of the view to the nearest 8 pixels. */
const spotKey = ({ x, y }) => `${Math.round(x / 8)},${Math.round(y / 8)}`;

/** Runs in the page before its own scripts. */
export function glCounter() {
  const gl = {
    frame: 0,
    frames: new Map(),
    instanced: [],
    bufferSizes: [],
    watchBytes: 0,
    watched: null,
    frameTimes: [],
  };
  window.__gl = gl;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      gl.frame++;
      const start = performance.now();
      try {
        cb(t);
      } finally {
        const calls = gl.frames.get(gl.frame);
        if (calls) gl.frameTimes.push({ frame: gl.frame, at: start, ms: performance.now() - start, calls: calls.draws });
      }
    });
  const note = (kind, instances) => {
    let f = gl.frames.get(gl.frame);
    if (!f) gl.frames.set(gl.frame, (f = { draws: 0, instanced: [] }));
    f.draws++;
    if (kind === "instanced") f.instanced.push(instances);
  };
  const keep = (data) => {
    if (!data || typeof data !== "object" || !("byteLength" in data)) return;
    gl.bufferSizes.push(data.byteLength);
    if (gl.watchBytes > 0 && data.byteLength === gl.watchBytes && data instanceof Float32Array) gl.watched = Array.from(data);
  };
  for (const proto of [window.WebGL2RenderingContext?.prototype, window.WebGLRenderingContext?.prototype]) {
    if (!proto) continue;
    const wrap = (name, before) => {
      const orig = proto[name];
      if (typeof orig !== "function") return;
      proto[name] = function (...args) {
        before(args);
        return orig.apply(this, args);
      };
    };
    wrap("drawArrays", () => note("plain"));
    wrap("drawElements", () => note("plain"));
    wrap("drawArraysInstanced", (a) => note("instanced", a[3]));
    wrap("drawElementsInstanced", (a) => note("instanced", a[4]));
    wrap("bufferData", (a) => keep(a[1]));
    wrap("bufferSubData", (a) => keep(a[2]));
  }
}

/** Draw calls of the frames drawn since `fromFrame`: [{frame, draws, instanced}]. */
export async function framesSince(page, fromFrame) {
  return page.evaluate((from) => [...window.__gl.frames].filter(([f]) => f > from).map(([frame, v]) => ({ frame, ...v })), fromFrame);
}

export async function currentFrame(page) {
  return page.evaluate(() => window.__gl.frame);
}

/** Waits until frames with an instanced draw of `instances` spheres have been drawn: the software
 * drawing of a loaded machine can take minutes. */
export async function waitForSpheres(page, instances, timeout = STATE_WAIT_MS) {
  await page.waitForFunction(
    (n) => [...window.__gl.frames.values()].some((f) => f.instanced.includes(n)),
    instances,
    { timeout, polling: 100 },
  );
}

/** A page of `n` seeded notes, a few sharing tags. */
export function seededNotes(n, prefix = "Note") {
  return Array.from({ length: n }, (_, i) => ({
    id: `${prefix.toLowerCase()}-${i}`,
    title: `${prefix} ${i} about the roof and the gutters of the north barn`,
    summary: `Summary of ${prefix.toLowerCase()} ${i}.`,
    category: ["Roofing", "Sales", "Hiring", "Office"][i % 4],
    tags: i % 50 === 0 ? ["quote", `batch${Math.floor(i / 200)}`] : [`t${i % 97}`],
    confidence: 40 + (i % 60),
  }));
}

/**
 * Points of the view where spheres are drawn, brightest sphere first: a screenshot of the view, read
 * back in the page, scanned for pixels well above the background (the bars and cards are left out).
 * Each point is the middle of its sphere, not its brightest pixel: the light comes from above, so a
 * sphere is brightest at its top edge, and the view's own hit test there missed three hovers in four
 * (640 spheres, 48 spots each way: 12 hovered from the brightest pixels, 48 from the middles).
 */
export async function nodeSpots(page, max = 12) {
  const box = await page.locator(".graph-canvas").boundingBox();
  const shot = await page.screenshot({ clip: box });
  const spots = await page.evaluate(
    async ({ b64, max }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const { data, width, height } = g.getImageData(0, 0, c.width, c.height);
      const lumAt = (x, y) => {
        const i = 4 * (y * width + x);
        return data[i] + data[i + 1] + data[i + 2];
      };
      // Spheres are coloured; the labels of a hovered node and its neighbours are near white.
      const tintAt = (x, y) => {
        const i = 4 * (y * width + x);
        return Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]);
      };
      // A pixel of a sphere, lit or in its shade (the background sums to 61).
      const onSphere = (x, y) => x >= 0 && y >= 0 && x < width && y < height && lumAt(x, y) > 150 && tintAt(x, y) >= 30;
      // The middle of the sphere pixels joined to (x, y) that lie within 16 px of it: spheres that
      // touch are not taken for one, and a larger one still gives a point well inside it.
      const middle = (x0, y0) => {
        const seen = new Set([y0 * width + x0]);
        const open = [[x0, y0]];
        let sx = 0;
        let sy = 0;
        let n = 0;
        while (open.length > 0) {
          const [x, y] = open.pop();
          sx += x;
          sy += y;
          n += 1;
          for (const [nx, ny] of [[x + 1, y], [x - 1, y], [x, y + 1], [x, y - 1]]) {
            if (Math.hypot(nx - x0, ny - y0) > 16 || seen.has(ny * width + nx) || !onSphere(nx, ny)) continue;
            seen.add(ny * width + nx);
            open.push([nx, ny]);
          }
        }
        const x = Math.round(sx / n);
        const y = Math.round(sy / n);
        return onSphere(x, y) ? { x, y } : { x: x0, y: y0 };
      };
      const found = [];
      const step = 3;
      for (let y = Math.floor(height * 0.22); y < height * 0.85; y += step) {
        for (let x = Math.floor(width * 0.08); x < width * 0.92; x += step) {
          const lum = lumAt(x, y);
          if (lum > 240 && tintAt(x, y) >= 30) found.push({ x, y, lum });
        }
      }
      found.sort((a, b) => b.lum - a.lum);
      const picked = [];
      for (const p of found) {
        const m = middle(p.x, p.y);
        if (picked.every((q) => Math.hypot(q.x - m.x, q.y - m.y) > 24)) picked.push(m);
        if (picked.length >= max) break;
      }
      return picked.map((p) => ({ x: p.x / (width / img.width), y: p.y }));
    },
    { b64: shot.toString("base64"), max },
  );
  return spots.map((p) => ({ x: box.x + p.x, y: box.y + p.y }));
}

/**
 * Takes the folder-index lock of a core's data folder (the exclusive lock a second vorda process
 * holds while it indexes) with util-linux `flock`, so every index job of that core waits: a folder
 * brain connected meanwhile stays "indexing" until `release()`. A few hundred files index in well
 * under a tenth of a second, too short a state for a page test to look at otherwise.
 */
export async function holdIndexLock(core) {
  const file = join(dirname(core.db), "fenlow-repo-index.lock");
  const child = spawn("flock", ["--exclusive", file, "sh", "-c", "echo held; exec cat"], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((r) => child.once("exit", r));
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.once("error", reject);
    exited.then(() => reject(new Error(`flock could not take ${file}`)));
  });
  return {
    async release() {
      child.stdin.end();
      await exited;
    },
  };
}
