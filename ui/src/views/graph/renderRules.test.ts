import { describe, expect, it } from "vitest";
import {
  cameraFar,
  fogRange,
  hexToRgb,
  instanceColour,
  labelled,
  linkColour,
  linkDistance,
  pixelRatioFor,
  sphereCapacity,
  tagLineCapacity,
  tagLinesVisible,
  type Emphasis,
} from "./renderRules";

const calm: Emphasis = { hovered: null, selected: null, neighbours: new Map(), highlighted: null };
const bg = hexToRgb("#031C1E").map((x) => x / 255);
const node = (id: string, color = "#76CBC7", over = {}) => ({ id, kind: "note", pinned: false, color, colorBright: "#ffffff", ...over });

describe("buffers and pixel ratio", () => {
  it.each([
    [0, 64],
    [45, 64],
    [1000, 1400],
    [5000, 7000],
    [101, 142],
  ])("%s nodes give room for %s spheres", (n, want) => {
    expect(sphereCapacity(n)).toBe(want);
  });
  it.each([
    [0, 128],
    [100, 280],
  ])("%s tag links give %s vertices", (n, want) => {
    expect(tagLineCapacity(n)).toBe(want);
  });
  it.each([
    [2, 1000, 1],
    [2, 800, 2],
    [3, 100, 2],
    [1, 100, 1],
    [0, 100, 1],
  ])("device ratio %s with %s nodes draws at %s", (d, n, want) => {
    expect(pixelRatioFor(d, n)).toBe(want);
  });
});

describe("fog", () => {
  it.each([
    [0.98, null],
    [1, null],
    [5, null],
  ])("view distance %s has no fog", (v, want) => {
    expect(fogRange(600, 100, v)).toBe(want);
  });
  it("at 0 it starts at the near side of the graph", () => {
    // R is at least 150.
    expect(fogRange(600, 100, 0)).toEqual({ near: 450, far: 622.5 });
    expect(fogRange(100, 300, 0)).toEqual({ near: 0, far: 150 });
  });
  it("in between it moves out and keeps half a radius of depth", () => {
    const f = fogRange(600, 200, 0.5)!;
    expect(f.near).toBeCloseTo((400 + 1.5 * 800) / 2, 10);
    expect(f.far).toBeCloseTo((630 + 3.2 * 800) / 2, 10);
  });
  it("raises the far plane and hides tag lines far away", () => {
    expect(cameraFar(100)).toBe(20000);
    expect(cameraFar(1000)).toBe(25000);
    expect(tagLinesVisible(374, 100)).toBe(true);
    expect(tagLinesVisible(375, 100)).toBe(false);
  });
});

describe("node colours", () => {
  const neighbours = new Map([["h", new Set(["n"])]]);
  it("hovering dims unrelated nodes to 12 % against the background and keeps neighbours", () => {
    const e: Emphasis = { ...calm, hovered: "h", neighbours };
    const plain = instanceColour(node("x"), calm);
    const dim = instanceColour(node("x"), e);
    dim.forEach((c, i) => expect(c).toBeCloseTo(bg[i] + (plain[i] - bg[i]) * 0.12, 10));
    expect(instanceColour(node("n"), e)).toEqual(plain);
    expect(instanceColour(node("h", "#76CBC7", { colorBright: "#808080" }), e)).toEqual([0.5019607843137255 * 1.25, 0.5019607843137255 * 1.25, 0.5019607843137255 * 1.25]);
  });
  it("outside a highlight a node keeps 8 %; ideas are darker; pinned ones lean gold", () => {
    const e: Emphasis = { ...calm, highlighted: new Set(["in"]) };
    const out = instanceColour(node("x", "#ffffff"), e);
    out.forEach((c, i) => expect(c).toBeCloseTo(bg[i] + (1 - bg[i]) * 0.08, 10));
    expect(instanceColour(node("i", "#808080", { kind: "idea" }), calm)[0]).toBeCloseTo((128 / 255) * 0.8, 10);
    const pinned = instanceColour(node("p", "#000000", { pinned: true }), calm);
    expect(pinned.map((x) => Math.round(x * 255))).toEqual([56, 50, 32]);
  });
});

describe("links", () => {
  const l = (kind: string, strength: number, source = "a", target = "b") => ({ source, target, kind, strength });
  it.each<[ReturnType<typeof l>, Emphasis, string]>([
    [l("note", 1), calm, "rgba(61,115,114,0.035)"],
    [l("idea", 1), calm, "rgba(61,115,114,0.02)"],
    [l("note", 0), { ...calm, hovered: "a" }, "rgba(135,176,174,0.18)"],
    [l("note", 1), { ...calm, hovered: "z" }, "rgba(61,115,114,0.0028)"],
    [l("note", 1), { ...calm, highlighted: new Set(["a"]) }, "rgba(61,115,114,0.0028)"],
    [l("note", 1), { ...calm, highlighted: new Set(["a", "b"]) }, "rgba(61,115,114,0.035)"],
    [l("note", 1), { ...calm, selected: "b", hovered: "z" }, "rgba(61,115,114,0.14)"],
  ])("%j under %j", (link, e, want) => {
    expect(linkColour(link, e)).toBe(want);
  });
  it.each([
    ["idea", 70, 24.5],
    ["idea", 20, 16],
    ["tag", 70, 94.5],
    ["note", 70, 70],
  ])("a %s link at distance %s rests at %s", (kind, d, want) => {
    expect(linkDistance(kind, d)).toBeCloseTo(want, 10);
  });
  it("labels the hovered node, its neighbours, the selection and the highlight", () => {
    const e: Emphasis = { hovered: "h", selected: "s", neighbours: new Map([["h", new Set(["n"])]]), highlighted: new Set(["x"]) };
    expect(["h", "n", "s", "x", "other"].map((id) => labelled(id, e))).toEqual([true, true, true, true, false]);
  });
});
