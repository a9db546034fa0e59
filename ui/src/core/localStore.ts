// The page's own small choices, kept in the window's storage. A page without storage, or one whose
// storage refuses, reads nothing back and keeps its choices for as long as it is open.

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage refused: the choice holds for this page
  }
}
