import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearToast, notify, readToasts } from "../core/toasts";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const t of readToasts()) clearToast(t.subsystem);
  vi.useRealTimers();
});

describe("toasts", () => {
  it("keeps one per channel, oldest first", () => {
    notify("notes", "first");
    vi.advanceTimersByTime(10);
    notify("tasks", "second", "success");
    vi.advanceTimersByTime(10);
    notify("notes", "third", "error");
    expect(readToasts().map((t) => [t.subsystem, t.text])).toEqual([
      ["tasks", "second"],
      ["notes", "third"],
    ]);
  });

  it("a second notify on a channel restarts its timer; an empty text removes it at once", () => {
    notify("mic", "one");
    vi.advanceTimersByTime(4000);
    notify("mic", "two");
    vi.advanceTimersByTime(4000);
    expect(readToasts().map((t) => t.text)).toEqual(["two"]);
    vi.advanceTimersByTime(600);
    expect(readToasts()).toEqual([]);
    notify("mic", "three");
    notify("mic", "");
    expect(readToasts()).toEqual([]);
  });

  const times: Array<[string, "info" | "success" | "error", string | undefined, number]> = [
    ["info", "info", undefined, 4500],
    ["success", "success", undefined, 4500],
    ["error", "error", undefined, 8000],
    ["error with detail", "error", "stack line", 14000],
    ["error with a blank detail", "error", "   ", 8000],
  ];
  for (const [name, tone, detail, ms] of times) {
    it(`${name} stays ${ms} ms`, () => {
      notify("organizer", "text", tone, { detail });
      vi.advanceTimersByTime(ms - 1);
      expect(readToasts()).toHaveLength(1);
      expect(readToasts()[0].detail).toBe(detail?.trim() || undefined);
      vi.advanceTimersByTime(1);
      expect(readToasts()).toEqual([]);
    });
  }
});
