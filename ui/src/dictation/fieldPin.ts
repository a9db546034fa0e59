// Where the caret of the page's own focused field is on the screen, for the dictation marker.

export interface Pin {
  x: number;
  y: number;
  h: number;
}

function isTextInput(el: Element): el is HTMLInputElement | HTMLTextAreaElement {
  if (el instanceof HTMLTextAreaElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return ["text", "search", "email", "url", "tel", "password", "number", ""].includes(el.type);
}

export function fieldPin(): Pin | undefined {
  const el = document.activeElement;
  if (!el || el === document.body) return undefined;
  const border = Math.max(0, (window.outerWidth - window.innerWidth) / 2);
  const topBar = Math.max(0, window.outerHeight - window.innerHeight - border);
  const originX = window.screenX + border;
  const originY = window.screenY + topBar;
  let left: number;
  let top: number;
  let height: number;
  if (isTextInput(el)) {
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) return undefined;
    const style = window.getComputedStyle(el);
    const padLeft = parseFloat(style.paddingLeft) || 0;
    const padTop = parseFloat(style.paddingTop) || 0;
    left = box.left + padLeft;
    top = box.top + padTop;
    height = box.height - 2 * padTop;
  } else if (el instanceof HTMLElement && el.isContentEditable) {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    const rangeBox = range?.getBoundingClientRect();
    const box = rangeBox && rangeBox.height >= 2 ? rangeBox : el.getBoundingClientRect();
    if (box.height < 2) return undefined;
    left = box.left;
    top = box.top;
    height = box.height;
  } else {
    return undefined;
  }
  return {
    x: Math.round(originX + left),
    y: Math.round(originY + top),
    h: Math.max(14, Math.round(height || 18)),
  };
}
