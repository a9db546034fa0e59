// What the page benchmarks seed: a small vocabulary and long transcripts made from it.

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
