import { describe, expect, it } from "vitest";
import { mixColour, nameColour, nameHash, NAME_PALETTE, projectColour } from "../theme/colours";

describe("colours", () => {
  it("an empty name is #8EB4B2; one name in two letter cases gets one colour", () => {
    expect(nameColour("")).toBe("#8EB4B2");
    expect(nameColour("Roof Repair")).toBe(nameColour("roof repair"));
    expect(NAME_PALETTE).toContain(nameColour("Roof Repair"));
  });

  it("hashes as djb2 over UTF-16 units with signed 32-bit wrapping", () => {
    expect(nameHash("")).toBe(5381);
    expect(nameHash("a")).toBe(5381 * 33 + 97);
    // Long names pass the signed range and still give an index within the palette.
    const long = "a very long project name that overflows the running hash many times over";
    expect(nameHash(long)).toBeGreaterThanOrEqual(0);
    expect(Number.isInteger(nameHash(long))).toBe(true);
    expect(NAME_PALETTE).toContain(nameColour(long));
  });

  it("mixes channels and writes lower-case digits", () => {
    expect(mixColour("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mixColour("#ABCDEF", "#000000", 0)).toBe("#abcdef");
    expect(mixColour("#000000", "#ABCDEF", 1)).toBe("#abcdef");
  });

  it("colours projects by their own colour when it is six hex digits, else by name", () => {
    expect(projectColour({ color: "#AbCdEf", name: "x" })).toBe("#AbCdEf");
    expect(projectColour({ color: "#abc", name: "Roof" })).toBe(nameColour("Roof"));
    expect(projectColour({ color: "red", name: "Roof" })).toBe(nameColour("Roof"));
    expect(projectColour({ color: "", name: "" })).toBe(nameColour("project"));
  });
});
