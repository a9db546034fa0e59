// One name, one colour, everywhere in the page.

export const DARK_BASE = "#031C1E";
export const LIGHT_TEXT = "#EAF1F1";
export const EMPTY_NAME_COLOUR = "#8EB4B2";

export const NAME_PALETTE: readonly string[] = [
  "#76CBC7",
  "#76A5CB",
  "#767BCB",
  "#9C76CB",
  "#C776CB",
  "#CB76A5",
  "#CB767B",
  "#CB9C76",
  "#CBC776",
  "#A5CB76",
  "#7BCB76",
  "#76CB9C",
];

/** djb2 over UTF-16 code units, wrapped to a signed 32-bit integer at every step; never negative. */
export function nameHash(text: string): number {
  let h = 5381;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  }
  return Math.abs(h);
}

export function nameColour(name: string): string {
  if (name === "") return EMPTY_NAME_COLOUR;
  return NAME_PALETTE[nameHash(name.toLowerCase()) % NAME_PALETTE.length];
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export function projectColour(project: { color?: string | null; name?: string | null }): string {
  const own = project.color ?? "";
  if (HEX6.test(own)) return own;
  const name = project.name ?? "";
  return nameColour(name === "" ? "project" : name);
}

function channels(colour: string): [number, number, number] {
  const hex = colour.replace(/^#/, "");
  return [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    return Number.isFinite(v) ? v : 0;
  }) as [number, number, number];
}

export function mixColour(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  return (
    "#" +
    ca
      .map((x, i) => {
        const v = Math.round(x + (cb[i] - x) * t);
        return Math.min(255, Math.max(0, v)).toString(16).padStart(2, "0");
      })
      .join("")
  );
}
