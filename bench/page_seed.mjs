// What the page benchmarks seed: a small vocabulary and long transcripts made from it, and libraries
// of notes as a long-time user holds them.

import { spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const WORDS = "roof gutter leak quote porch budget winter rain ladder tile north south call friday roofer deposit".split(" ");

/** A transcript of about 150 words a minute, in turns of about 20 words on alternating sides. */
export function transcript(minutes) {
  const turns = Math.round((minutes * 150) / 20);
  let x = 11;
  const out = [];
  for (let t = 0; t < turns; t++) {
    const words = [];
    for (let w = 0; w < 20; w++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      words.push(WORDS[x % WORDS.length]);
    }
    out.push(`[${t % 2 ? "Them" : "You"}] ${words.join(" ")}.`);
  }
  return out.join(" ");
}

// ---- a library as a long-time user holds it ------------------------------------------------------

/** A small deterministic random source (the same library on every run). */
function randomSource(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    // xorshift32
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

const SYLLABLES = "ba be bi bo bu da de di do du ka ke ki ko ku la le li lo lu ma me mi mo mu na ne ni no nu ra re ri ro ru sa se si so su ta te ti to tu".split(" ");

/** The r-th word of a 2,000-word vocabulary made of syllables. */
function vocabularyWord(r) {
  let w = "";
  let k = r + 1;
  do {
    w += SYLLABLES[k % SYLLABLES.length];
    k = Math.floor(k / SYLLABLES.length);
  } while (k > 0);
  return w + "n";
}

export const LIBRARY_PROJECT = "Acme";
const OTHER_PROJECTS = ["Globex", "Initech", "Umbrella", "Hooli", "Stark", "Wayne", "Wonka", "Tyrell", "Cyberdyne", "Soylent", "Vandelay"];

/**
 * A `vorda-dev seed` fixture of `notes` ready notes as a library that records every meeting holds
 * them: a three-word title, a 40-word summary, five tags and a category drawn from a 2,000-word
 * vocabulary (common words far more frequent than rare ones), six tasks "Follow up on <three words>
 * [with Dana]" (about a third done), and a 768-float vector of its own (independent vectors, as a
 * library whose topics overlap gives). One note in four belongs to the project Acme (1,250 of 5,000),
 * one in four to one of eleven other projects, the rest to none. Newest note first.
 */
export function libraryFixture(notes) {
  const rand = randomSource(20260101);
  // Zipf law over the vocabulary: word r has weight 1/(r+1).
  const cdf = [];
  let total = 0;
  for (let r = 0; r < 2000; r++) cdf.push((total += 1 / (r + 1)));
  const word = () => {
    const u = rand() * total;
    let lo = 0;
    let hi = cdf.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cdf[mid] < u) lo = mid + 1;
      else hi = mid;
    }
    return vocabularyWord(lo);
  };
  const words = (n) => Array.from({ length: n }, word).join(" ");
  const vector = () => {
    const v = [];
    let norm = 0;
    for (let d = 0; d < 768; d += 2) {
      const a = Math.sqrt(-2 * Math.log(1 - rand()));
      const b = 2 * Math.PI * rand();
      v.push(a * Math.cos(b), a * Math.sin(b));
    }
    for (const x of v) norm += x * x;
    norm = Math.sqrt(norm);
    return v.map((x) => Math.round((x / norm) * 1e5) / 1e5);
  };
  const start = Date.UTC(2024, 0, 1);
  const list = [];
  for (let n = 0; n < notes; n++) {
    const title = words(3);
    list.push({
      id: `lib-${String(n).padStart(6, "0")}`,
      title: title[0].toUpperCase() + title.slice(1),
      summary: words(40),
      category: word(),
      transcript: words(60),
      tags: Array.from({ length: 5 }, word),
      createdAt: new Date(start + n * 37 * 60_000).toISOString().replace(/\.\d+Z$/, "+00:00"),
      sessionId: `session-${Math.floor(n / 3)}`,
      confidence: 40 + Math.floor(rand() * 60),
      project: n % 4 === 0 ? LIBRARY_PROJECT : n % 4 === 1 ? OTHER_PROJECTS[Math.floor(n / 4) % OTHER_PROJECTS.length] : undefined,
      actions: Array.from({ length: 6 }, () => ({ text: `Follow up on ${words(3)}${rand() < 0.5 ? " with Dana" : ""}`, done: rand() < 1 / 3 })),
      embedding: vector(),
    });
  }
  return { projects: [LIBRARY_PROJECT, ...OTHER_PROJECTS].map((name) => ({ name })), notes: list.reverse() };
}

/**
 * A data folder (APPDATA) holding `libraryFixture(notes)`, seeded by `vorda-dev seed` once and kept in
 * $TMPDIR (or /tmp) as "vorda-bench-page-<notes>" with "seeded" beside it once the seeding finished;
 * each call answers a fresh copy, which the caller removes when done.
 */
export function seededAppdata(dev, notes) {
  const root = join(process.env.TMPDIR || tmpdir(), `vorda-bench-page-${notes}`);
  const template = join(root, "appdata");
  if (!existsSync(join(root, "seeded"))) {
    rmSync(root, { recursive: true, force: true });
    mkdirSync(template, { recursive: true });
    const file = join(root, "fixture.json");
    writeFileSync(file, JSON.stringify(libraryFixture(notes)));
    const env = { ...process.env, HOME: root, APPDATA: template, XDG_RUNTIME_DIR: root, TMPDIR: root };
    const run = spawnSync(dev, ["seed", file], { env, encoding: "utf8", maxBuffer: 1 << 26 });
    if (run.status !== 0) throw new Error(`vorda-dev seed failed: ${run.stderr || run.stdout}`);
    rmSync(file);
    writeFileSync(join(root, "seeded"), `${notes}\n`);
  }
  const copy = mkdtempSync(join(process.env.TMPDIR || tmpdir(), `vorda-bench-page-${notes}-run-`));
  cpSync(template, copy, { recursive: true });
  return copy;
}
