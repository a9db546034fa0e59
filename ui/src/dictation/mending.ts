// Tidying spoken text: recognizers put false sentence breaks into speech ("If it rains. Then we
// stay."); the thought buffer gathers what the dictation ear hears; the typed text is the polish when
// it is usable, else the heard text mended.

const FUNCTION_WORDS = new Set(
  (
    "a an the another some any each every my your our their its his her and or but nor if because unless although " +
    "though whether than of from into onto without between among during toward towards via per to for with about " +
    "like as so just also still even"
  ).split(" "),
);
const OPENERS = new Set("please hey hi wait okay ok thanks thank sorry anyway oh whoa".split(" "));
const CONTINUATIONS = new Set(
  "then and or but because which that if when while until unless although though than whether as so also yet still since after before even".split(
    " ",
  ),
);
const SUBORDINATORS = new Set(
  "when if while because although though unless until as once whenever whereas since after before whether".split(" "),
);
const PRONOUNS = new Set("it this that they we i you he she there".split(" "));

const MAX_MENDING_PASSES = 32;

const isAsciiLetter = (c: string | undefined) => c !== undefined && /^[A-Za-z]$/.test(c);
const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";
const isSpace = (c: string | undefined) => c !== undefined && /^\s$/u.test(c);

/** White-space runs made one space, trimmed. */
export function collapseSpaces(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

/** One space after every period between a lower-case letter or digit and an upper-case letter ("a.B" → "a. B"). */
export function spaceAfterPeriod(text: string): string {
  return text.replace(/([\p{Ll}\p{Nd}])\.(?=\p{Lu})/gu, "$1. ");
}

function isDecimalPoint(chars: string[], i: number): boolean {
  return chars[i] === "." && isDigit(chars[i - 1]) && isDigit(chars[i + 1]);
}

/** The sentence that ends at `end` (exclusive): from after the last ".", "!" or "?" that is not a decimal point. */
function sentenceBefore(chars: string[], end: number): string {
  let start = 0;
  for (let i = end - 1; i >= 0; i--) {
    const c = chars[i];
    if (c === "!" || c === "?" || (c === "." && !isDecimalPoint(chars, i))) {
      start = i + 1;
      break;
    }
  }
  return chars.slice(start, end).join("").trim();
}

function firstWord(text: string): string {
  const m = /^\s*([A-Za-z]+)/.exec(text);
  return m ? m[1].toLowerCase() : "";
}

function joins(before: string, after: string, sentence: string): boolean {
  if (OPENERS.has(after)) return false;
  if (FUNCTION_WORDS.has(before)) return true;
  const first = firstWord(sentence);
  let subordinate = SUBORDINATORS.has(first);
  if (!subordinate && first === "also") {
    const rest = sentence.replace(/^\s*[A-Za-z]+/, "");
    subordinate = SUBORDINATORS.has(firstWord(rest));
  }
  if (!subordinate) return false;
  return CONTINUATIONS.has(after) || PRONOUNS.has(after);
}

function isCapitalised(word: string): boolean {
  return word.length >= 2 && /^[A-Z][a-z]+$/.test(word);
}

/** One pass: the text with its first joinable break mended, or undefined when no break joins. */
function mendOnce(text: string): string | undefined {
  const chars = Array.from(text);
  for (let i = 0; i < chars.length; i++) {
    if (chars[i] !== "." || isDecimalPoint(chars, i) || !isAsciiLetter(chars[i - 1])) continue;
    let b = i;
    while (b > 0 && isAsciiLetter(chars[b - 1])) b--;
    const before = chars.slice(b, i).join("");
    let a = i + 1;
    while (isSpace(chars[a])) a++;
    let e = a;
    while (isAsciiLetter(chars[e])) e++;
    if (e === a) continue;
    const after = chars.slice(a, e).join("");
    if (!joins(before.toLowerCase(), after.toLowerCase(), sentenceBefore(chars, i))) continue;
    const next = isCapitalised(after) ? after[0].toLowerCase() + after.slice(1) : after;
    return chars.slice(0, i).join("") + " " + next + chars.slice(e).join("");
  }
  return undefined;
}

/** Joins sentences that a recognizer broke in the middle: "I went to the. Store is closed." → "I went to the store is closed.". */
export function mendSentences(text: string): string {
  let current = text;
  for (let pass = 0; pass < MAX_MENDING_PASSES; pass++) {
    const next = mendOnce(current);
    if (next === undefined || next === current) break;
    current = next;
  }
  return current;
}

/** The text to type: the polish when it holds anything, else the heard text, mended. */
export function finalDictationText(raw: string, polished: string): string {
  const text = spaceAfterPeriod(collapseSpaces(polished));
  if (text !== "") return text;
  return mendSentences(spaceAfterPeriod(collapseSpaces(raw)));
}

export interface PolishAnswer {
  text?: unknown;
  polished?: unknown;
}

/** No answer, a blank text, or an answer that says it is not polished. */
export function polishUnusable(answer: PolishAnswer | null | undefined): boolean {
  if (!answer) return true;
  if (typeof answer.text !== "string" || answer.text.trim() === "") return true;
  return answer.polished === false;
}

// ---- the thought buffer ------------------------------------------------------------------------

export interface ThoughtBuffer {
  finals: string[];
  rest: string;
  lastHeardAt?: number;
}

export function emptyBuffer(): ThoughtBuffer {
  return { finals: [], rest: "" };
}

export function addHeard(buffer: ThoughtBuffer, text: string, final: boolean, now: number): ThoughtBuffer {
  const heard = collapseSpaces(text);
  if (heard === "") return { ...buffer, lastHeardAt: now };
  if (final) return { finals: [...buffer.finals, heard], rest: "", lastHeardAt: now };
  return { ...buffer, rest: heard, lastHeardAt: now };
}

export function bufferText(buffer: ThoughtBuffer): string {
  const parts = [...buffer.finals, buffer.rest].map((p) => p.trim()).filter((p) => p !== "");
  return mendSentences(parts.join(" "));
}
