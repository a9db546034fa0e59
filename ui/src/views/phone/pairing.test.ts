import { describe, expect, it } from "vitest";
import {
  afterPairing,
  firstStep,
  linkText,
  pendingLine,
  qrDrawing,
  readStatus,
  statusLine,
  type PocketStatus,
} from "./pairing";
import { isOpenableLink } from "../../core/webLink";

const base: PocketStatus = {
  code: null,
  phone_url: null,
  phone_connected: false,
  recording: false,
  pending: 0,
  last_error: null,
  paired: false,
};

describe("phone companion state", () => {
  it.each<[Partial<PocketStatus> | null, string]>([
    [null, "Generating a code…"],
    [{ phone_url: "https://x.example/p" }, "Generating a code…"],
    [{ code: "K7Q2" }, "Open the page on your phone and type this code."],
    [{ code: "K7Q2", phone_connected: true }, "Phone connected. Tap Record on the phone."],
    [{ code: "K7Q2", phone_connected: true, recording: true }, "Your phone is recording. Notes will show up here."],
    [{ recording: true }, "Your phone is recording. Notes will show up here."],
  ])("status line of %j", (fields, line) => {
    expect(statusLine(fields ? { ...base, ...fields } : null)).toBe(line);
  });

  // No pairing runs and an error is shown: no code is on its way, and no line says one is.
  it.each<[Partial<PocketStatus> | null, string | null]>([
    [null, null],
    [{ phone_url: "https://x.example/p" }, null],
    [{ code: "K7Q2" }, "Open the page on your phone and type this code."],
    [{ phone_connected: true }, "Phone connected. Tap Record on the phone."],
    [{ recording: true }, "Your phone is recording. Notes will show up here."],
  ])("status line of %j once pairing has stalled", (fields, line) => {
    expect(statusLine(fields ? { ...base, ...fields } : null, true)).toBe(line);
  });

  it.each<[{ link: boolean; square: boolean }, boolean, string]>([
    [{ link: true, square: true }, false, "Open that link on your phone (or scan the square)."],
    [{ link: true, square: true }, true, "Open that link on your phone (or scan the square)."],
    [{ link: true, square: false }, false, "Open that link on your phone."],
    [{ link: false, square: false }, true, "Once this computer is online, press New code."],
    [{ link: false, square: false }, false, "Wait for the link and the code to show here."],
  ])("first step with %j shown, stalled %s", (shown, stalled, step) => {
    expect(firstStep(shown, stalled)).toBe(step);
  });

  it("counts waiting clips", () => {
    expect(pendingLine(0)).toBeNull();
    expect(pendingLine(-2)).toBeNull();
    expect(pendingLine(1)).toBe("1 clip waiting to file");
    expect(pendingLine(3)).toBe("3 clips waiting to file");
  });

  it("keeps the phone's state over a new pairing until the next status", () => {
    const before = { ...base, phone_connected: true, recording: true, pending: 2, last_error: "old", code: "A" };
    expect(afterPairing(before, { code: "B", phone_url: "https://x/p" })).toEqual({
      code: "B",
      phone_url: "https://x/p",
      phone_connected: true,
      recording: true,
      pending: 2,
      last_error: null,
      paired: true,
    });
    expect(afterPairing(null, { code: "B", phone_url: "u" })).toMatchObject({ phone_connected: false, recording: false, pending: 0 });
  });

  it("reads the core's status and refuses what is not one", () => {
    expect(readStatus("x")).toBeNull();
    expect(readStatus(null)).toBeNull();
    expect(readStatus({ code: 5, pending: "2", recording: 1, paired: true })).toEqual({ ...base, paired: true });
  });

  it.each<[string, boolean]>([
    ["https://vorda.app/p/abc", true],
    ["http://127.0.0.1:4000/p", true],
    ["http://localhost/p", true],
    ["http://127.0.0.2:9/p", true],
    ["http://[::1]:4000/p", true],
    ["http://127.0.0.1.vorda.app/p", false],
    ["http://vorda.app/p", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["not a link", false],
  ])("opens %s: %s", (url, ok) => {
    expect(isOpenableLink(url)).toBe(ok);
  });

  it("shows a link without its https prefix", () => {
    expect(linkText("https://vorda.app/p/abc")).toBe("vorda.app/p/abc");
    expect(linkText("http://127.0.0.1/p")).toBe("http://127.0.0.1/p");
  });

  it("draws the QR code with 5-unit cells inside a 4-cell quiet margin", () => {
    const d = qrDrawing("https://vorda.app/p/abc123");
    // Version 2 (25 cells) holds this link at level M.
    expect(d.size).toBe((25 + 8) * 5);
    const cells = [...d.path.matchAll(/M(\d+) (\d+)h5v5h-5z/g)].map((m) => [Number(m[1]), Number(m[2])]);
    expect(cells.length).toBeGreaterThan(100);
    for (const [x, y] of cells) {
      expect(x).toBeGreaterThanOrEqual(20);
      expect(y).toBeGreaterThanOrEqual(20);
      expect(x).toBeLessThan(d.size - 20);
    }
    // The top-left finder pattern starts right after the margin.
    expect(d.path.startsWith("M20 20h5v5h-5z")).toBe(true);
    expect(qrDrawing("https://vorda.app/p/abc123".repeat(8)).size).toBeGreaterThan(d.size);
  });
});
