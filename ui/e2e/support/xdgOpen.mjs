// The system's opener in page tests: `vorda-dev serve --shell-open` (startCore's `shellOpen`) answers
// "plugin:shell|open" as the window does, with the `xdg-open` first on its PATH. `fakeXdgOpen` makes
// that one: it notes each target it is asked to open, then either opens it (status 0) or finds no
// program, as the real one does on a machine without one ("no method available", status 3).

import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// `mode` beside it says whether a program opens the target.
const FAKE_XDG_OPEN = `#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$1" >> "$here/tried.txt"
if [ "$(cat "$here/mode")" = open ]; then exit 0; fi
echo "xdg-open: no method available for opening '$1'" >&2
exit 3
`;

/**
 * A fake xdg-open in a folder of its own, finding no program at first: {env} for startCore (its
 * PATH), opens(yes) to switch, tried() the targets asked for in order, remove().
 */
export function fakeXdgOpen() {
  const dir = mkdtempSync(join(tmpdir(), "vorda-xdg-open-"));
  writeFileSync(join(dir, "xdg-open"), FAKE_XDG_OPEN);
  chmodSync(join(dir, "xdg-open"), 0o755);
  const opens = (yes) => writeFileSync(join(dir, "mode"), yes ? "open" : "none");
  opens(false);
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    opens,
    tried: () =>
      readFileSync(join(dir, "tried.txt"), { encoding: "utf8", flag: "a+" })
        .split("\n")
        .filter((l) => l !== ""),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

function recordShown(selector) {
  const shown = (window.__shownTexts = []);
  const look = () => {
    for (const el of document.querySelectorAll(selector)) {
      const text = el.textContent ?? "";
      if (text !== "" && !shown.includes(text)) shown.push(text);
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
}

/**
 * An init script that keeps every text the page shows in an element matching `selector` (its error
 * lines, say), each once, in the order they first showed: read them with `shownTexts`. What came and
 * went between two looks of a test is there too.
 */
export function recordShownTexts(selector) {
  return { content: `(${recordShown.toString()})(${JSON.stringify(selector)});` };
}

/** The texts `recordShownTexts` kept in `page`. */
export function shownTexts(page) {
  return page.evaluate(() => window.__shownTexts ?? []);
}
