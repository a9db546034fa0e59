import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { clearToast, readToasts } from "../core/toasts";
import {
  checkForUpdates,
  installUpdate,
  reasonText,
  readUpdateState,
  setUpdaterShell,
  subscribeUpdateState,
  type DownloadEvent,
  type FoundUpdate,
  type UpdateHealth,
  type UpdaterShell,
} from "../shell/update";
import { BrandMark, menuCheckForUpdates, UpdateBadge } from "../shell/UpdateMarks";
import { stubMatchMedia } from "./matchMedia";

// A stand-in for the desktop shell's updater and the web service's health answer.
function fakeShell(opts: {
  inShell?: boolean;
  update?: FoundUpdate | null;
  checkFails?: string;
  health?: UpdateHealth | null;
  events?: DownloadEvent[];
}) {
  const calls: string[] = [];
  let pushEvent: ((e: DownloadEvent) => void) | null = null;
  let finishDownload: (() => void) | null = null;
  const shell: UpdaterShell = {
    inShell: () => opts.inShell ?? true,
    check: async () => {
      calls.push("check");
      if (opts.checkFails) throw opts.checkFails;
      return opts.update ?? null;
    },
    downloadAndInstall: (onEvent) => {
      calls.push("download");
      pushEvent = onEvent;
      for (const e of opts.events ?? []) onEvent(e);
      return new Promise<void>((resolve) => {
        finishDownload = resolve;
      });
    },
    restart: async () => {
      calls.push("restart");
    },
    health: async () => {
      calls.push("health");
      return opts.health ?? null;
    },
    now: () => 1_000,
  };
  setUpdaterShell(shell);
  return { calls, push: (e: DownloadEvent) => pushEvent?.(e), finish: () => finishDownload?.() };
}

function narrowLayout(on: boolean) {
  stubMatchMedia((q) => on && q.includes("max-width"));
}

beforeEach(() => narrowLayout(false));
afterEach(() => {
  cleanup();
  for (const t of readToasts()) clearToast(t.subsystem);
  setUpdaterShell(null);
  vi.useRealTimers();
});

describe("update checks", () => {
  it("a manual check that finds nothing shows the web service's reason; an automatic one stays idle", async () => {
    fakeShell({ health: { configured: false, reason: "GITHUB_TOKEN missing" } });
    await checkForUpdates(true);
    expect(readUpdateState()).toMatchObject({
      phase: "error",
      error: "Updates aren't connected yet. The website still needs its GitHub token.",
      lastCheckedAt: 1_000,
    });
    fakeShell({ health: { configured: false, reason: "GITHUB_TOKEN missing" } });
    await checkForUpdates(false);
    expect(readUpdateState().phase).toBe("idle");
    expect(readUpdateState().error).toBeUndefined();
  });

  it("reason texts", () => {
    const cases: Array<[string | undefined, string]> = [
      ["GITHUB_TOKEN missing", "Updates aren't connected yet. The website still needs its GitHub token."],
      ["no published releases", "No desktop update has been published yet."],
      ["release 0.1.346 has no signed Windows bundle", "A release exists, but it was not signed. The next successful build will fix this."],
      ["github releases failed: 401", "Couldn't read GitHub releases. The website token may be wrong or expired."],
      ["something else", "something else"],
      [undefined, "Couldn't check for updates."],
    ];
    for (const [reason, text] of cases) expect(reasonText(reason)).toBe(text);
  });

  it("a failing check is an error when manual and a kept text when automatic", async () => {
    fakeShell({ checkFails: "offline" });
    await checkForUpdates(false);
    expect(readUpdateState()).toMatchObject({ phase: "idle", error: "Couldn't check for updates: offline" });
    await checkForUpdates(true);
    expect(readUpdateState()).toMatchObject({ phase: "error", error: "Couldn't check for updates: offline" });
  });

  it("an automatic check while an update is available never shows checking", async () => {
    fakeShell({ update: { version: "0.1.346", notes: "Faster filing." } });
    await checkForUpdates(true);
    expect(readUpdateState()).toMatchObject({ phase: "available", version: "0.1.346", notes: "Faster filing." });
    const phases: string[] = [];
    const stop = subscribeUpdateState(() => phases.push(readUpdateState().phase));
    await checkForUpdates(false);
    stop();
    expect(phases).not.toContain("checking");
    expect(readUpdateState().phase).toBe("available");
  });

  it("outside the desktop window nothing is asked", async () => {
    const shell = fakeShell({ inShell: false, update: { version: "0.1.346" } });
    await checkForUpdates(true);
    await installUpdate();
    expect(shell.calls).toEqual([]);
    expect(readUpdateState().phase).toBe("idle");
  });

  it("download progress follows the content length; an unknown length shows none until finished", async () => {
    let shell = fakeShell({ update: { version: "0.1.346" } });
    await checkForUpdates(true);
    let done = installUpdate();
    expect(readUpdateState()).toMatchObject({ phase: "downloading", progress: 0 });
    shell.push({ event: "Started", data: { contentLength: 200 } });
    shell.push({ event: "Progress", data: { chunkLength: 50 } });
    expect(readUpdateState().progress).toBe(25);
    shell.finish();
    await done;
    expect(readUpdateState()).toMatchObject({ phase: "ready", progress: 100 });

    shell = fakeShell({ update: { version: "0.1.346" } });
    await checkForUpdates(true);
    done = installUpdate();
    shell.push({ event: "Started", data: { contentLength: 0 } });
    shell.push({ event: "Progress", data: { chunkLength: 50 } });
    expect(readUpdateState()).toMatchObject({ phase: "downloading", progress: 0 });
    shell.push({ event: "Finished" });
    expect(readUpdateState()).toMatchObject({ phase: "ready", progress: 100 });
    shell.finish();
    await done;
  });

  it("the menu's check says when the program is up to date", async () => {
    fakeShell({ health: { configured: true, reason: "" } });
    await menuCheckForUpdates();
    expect(readToasts().map((t) => [t.subsystem, t.text, t.tone])).toEqual([["update", "You're up to date.", "success"]]);
  });
});

describe("update badge", () => {
  it("offers a found update with its version, then a restart once it is installed", async () => {
    const shell = fakeShell({ update: { version: "0.1.346" } });
    const { container } = render(<UpdateBadge />);
    expect(container.textContent).toBe("");
    await act(async () => {
      await checkForUpdates(true);
    });
    expect(container.querySelector(".update-title")!.textContent).toBe("Update available");
    expect(container.querySelector(".update-sub")!.textContent).toBe("Version 0.1.346");
    await act(async () => {
      fireEvent.click(container.querySelector("button")!);
    });
    expect(shell.calls).toContain("download");
    expect(container.querySelector(".update-title")!.textContent).toBe("Downloading…");
    await act(async () => {
      shell.finish();
    });
    expect(container.querySelector(".update-sub")!.textContent).toBe("Restart to finish");
    expect(shell.calls).not.toContain("restart");
    await act(async () => {
      fireEvent.click(container.querySelector("button")!);
    });
    expect(shell.calls).toContain("restart");
  });
});

describe("brand mark", () => {
  const face = (el: HTMLElement) => [...el.querySelector(".brand-mark-btn")!.classList].find((c) => c.startsWith("face-"));

  it("shows the current face after a finished check and settles on the logo 1.4 s later", async () => {
    vi.useFakeTimers();
    fakeShell({});
    const { container } = render(<BrandMark />);
    expect(face(container)).toBe("face-current");
    await act(async () => {
      await checkForUpdates(false);
    });
    expect(face(container)).toBe("face-current");
    await act(async () => {
      vi.advanceTimersByTime(1_399);
    });
    expect(face(container)).toBe("face-current");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(face(container)).toBe("face-logo");
  });

  it("shows the update face while an update is in play and restarts on a narrow press when ready", async () => {
    narrowLayout(true);
    const shell = fakeShell({ update: { version: "0.1.346" } });
    const { container } = render(<BrandMark />);
    await act(async () => {
      await checkForUpdates(true);
    });
    expect(face(container)).toBe("face-update");
    const button = container.querySelector("button")!;
    expect(button.title).toBe("Update vorda");
    await act(async () => {
      const done = installUpdate();
      shell.finish();
      await done;
    });
    expect(button.title).toBe("Restart vorda");
    await act(async () => {
      fireEvent.click(button);
    });
    expect(shell.calls).toContain("restart");
  });
});
