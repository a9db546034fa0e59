// A stand-in for window.matchMedia (jsdom has none): every query answers `matches(query)` and never
// changes, so listeners are accepted and never called.

export function stubMatchMedia(matches: (query: string) => boolean): void {
  window.matchMedia = ((q: string) => ({
    matches: matches(q),
    media: q,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    onchange: null,
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}
