// The 3D renderer's numbers: buffer sizes, pixel ratio, fog, node and link colours and forces.

export const BACKGROUND = "#031C1E";
export const LABEL_COLOUR = "#EAF1F1";
export const PINNED_TINT = "#B9A66C";
export const LINK_RGB: readonly [number, number, number] = [61, 115, 114];
export const LINK_HOVER_RGB: readonly [number, number, number] = [135, 176, 174];
export const TAG_LINE_COLOUR = 0x3d7372;

/** Room for the spheres of `nodes` nodes (recreated larger when outgrown). */
export function sphereCapacity(nodes: number): number {
  return Math.max(64, Math.ceil(1.4 * nodes));
}

/** Vertices for the lines of `tagLinks` tag links. */
export function tagLineCapacity(tagLinks: number): number {
  return Math.max(128, Math.ceil(1.4 * 2 * tagLinks));
}

export function pixelRatioFor(device: number, nodes: number): number {
  const d = Number.isFinite(device) && device > 0 ? device : 1;
  return Math.min(d, nodes > 800 ? 1 : 2);
}

const lerp = (a: number, b: number, t: number) => a + (b - a) * t;

/** The fog for a camera at `distance` from the centre; null means no fog. */
export function fogRange(distance: number, graphRadius: number, viewDistance: number): { near: number; far: number } | null {
  const R = Math.max(150, graphRadius);
  const v = Math.max(0, Math.min(1, Number.isFinite(viewDistance) ? viewDistance : 0.4));
  if (v >= 0.98) return null;
  const d = distance;
  const near = lerp(Math.max(d - R, 0), 1.5 * (d + R), v);
  const far = Math.max(lerp(d + 0.15 * R, 3.2 * (d + R), v), near + 0.5 * R);
  return { near, far };
}

export function cameraFar(graphRadius: number): number {
  return Math.max(20000, 25 * Math.max(150, graphRadius));
}

/** Tag lines show only while the camera is this close to the centre. */
export function tagLinesVisible(cameraDistance: number, graphRadius: number): boolean {
  return cameraDistance < 2.5 * Math.max(150, graphRadius);
}

type Rgb = [number, number, number];

export function hexToRgb(hex: string): Rgb {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return [0, 0, 0];
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export interface NodeLook {
  id: string;
  kind: string;
  pinned: boolean;
  color: string;
  colorBright: string;
}

export interface Emphasis {
  hovered: string | null;
  selected: string | null;
  neighbours: ReadonlyMap<string, ReadonlySet<string>>;
  highlighted: ReadonlySet<string> | null;
}

/** A sphere's colour (0..1 per channel) against the background, by hover, selection and highlight. */
export function instanceColour(node: NodeLook, e: Emphasis): Rgb {
  const focused = node.id === e.hovered || node.id === e.selected;
  const lit = e.highlighted !== null && e.highlighted.has(node.id);
  let c: Rgb = hexToRgb(focused || lit ? node.colorBright : node.color).map((x) => x / 255) as Rgb;
  if (node.pinned) {
    const p = hexToRgb(PINNED_TINT).map((x) => x / 255);
    c = c.map((x, i) => x + (p[i] - x) * 0.3) as Rgb;
  }
  const gain = focused ? 1.25 : lit ? 1.1 : node.kind === "idea" || node.kind === "symbol" ? 0.8 : 1;
  c = c.map((x) => Math.min(1, x * gain)) as Rgb;
  let f = 1;
  if (e.highlighted !== null && !lit) f *= 0.08;
  if (e.hovered !== null && node.id !== e.hovered && !(e.neighbours.get(e.hovered)?.has(node.id) ?? false)) f *= 0.12;
  const bg = hexToRgb(BACKGROUND).map((x) => x / 255);
  return c.map((x, i) => bg[i] + (x - bg[i]) * f) as Rgb;
}

export interface LinkLook {
  source: string;
  target: string;
  kind: string;
  strength: number;
}

/** A drawn link's colour as "rgba(…)". */
export function linkColour(link: LinkLook, e: Emphasis): string {
  const [r, g, b, alpha] = linkRgba(link, e);
  return `rgba(${r},${g},${b},${alpha})`;
}

/** A drawn link's colour: red, green and blue from 0 to 255 and its opacity from 0 to 1. */
export function linkRgba(link: LinkLook, e: Emphasis): [number, number, number, number] {
  let alpha = link.kind === "idea" ? 0.02 : 0.015 + 0.02 * link.strength;
  let rgb = LINK_RGB;
  const touches = (id: string | null) => id !== null && (link.source === id || link.target === id);
  if (e.hovered !== null) {
    if (touches(e.hovered)) {
      rgb = LINK_HOVER_RGB;
      alpha = Math.max(3 * alpha, 0.18);
    } else {
      alpha *= 0.08;
    }
  }
  if (e.highlighted !== null && !(e.highlighted.has(link.source) && e.highlighted.has(link.target))) alpha *= 0.08;
  if (touches(e.selected)) alpha = Math.max(alpha, 0.14);
  return [rgb[0], rgb[1], rgb[2], Number(alpha.toFixed(5))];
}

/** The rest length of a link by its kind, for the link-distance setting `d`. */
export function linkDistance(kind: string, d: number): number {
  if (kind === "idea") return Math.max(16, 0.35 * d);
  if (kind === "tag") return 1.35 * d;
  return d;
}

/** Which nodes get a label: hovered, selected, highlighted and the hovered node's neighbours. */
export function labelled(id: string, e: Emphasis): boolean {
  if (id === e.hovered || id === e.selected) return true;
  if (e.highlighted?.has(id)) return true;
  return e.hovered !== null && (e.neighbours.get(e.hovered)?.has(id) ?? false);
}
