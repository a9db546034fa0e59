// The dictation shortcut as the user sees it, and as a key press records it.

/**
 * Every "+" shown as " + ": "Ctrl+Super+Space" shows as "Ctrl + Super + Space". The logo key keeps
 * its Linux name, Super, as the desktop's own shortcut settings call it.
 */
export function shortcutLabel(shortcut: string): string {
  return shortcut.replace(/\+/g, " + ");
}

const NAMED_CODES = new Set([
  "Space",
  "Enter",
  "Tab",
  "Escape",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Semicolon",
  "Quote",
  "Backquote",
  "Comma",
  "Period",
  "Slash",
]);

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS"]);
const MODIFIER_CODES = /^(Control|Shift|Alt|Meta|OS)(Left|Right)$/;

/** The fields of a key press this needs (a DOM KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  code: string;
  repeat: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

function mainKey(e: KeyPress): string | undefined {
  if (MODIFIER_KEYS.has(e.key) || MODIFIER_CODES.test(e.code)) return undefined;
  const fn = /^F([1-9]|1[0-9]|2[0-4])$/i.exec(e.key);
  if (fn) return e.key.toUpperCase();
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(e.code);
  if (digit) return digit[1];
  if (NAMED_CODES.has(e.code)) return e.code;
  return undefined;
}

/** The shortcut a key press records ("Ctrl+Shift+K"), or undefined for a modifier alone or an unknown key. */
export function shortcutFromKey(e: KeyPress): string | undefined {
  if (e.repeat) return undefined;
  const key = mainKey(e);
  if (key === undefined) return undefined;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.metaKey) parts.push("Super");
  if (e.shiftKey) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}
