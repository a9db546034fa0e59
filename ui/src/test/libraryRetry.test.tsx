import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { clearToast, readToasts } from "../core/toasts";
import { resetStore } from "../core/store";
import { LibraryView } from "../views/library/LibraryView";
import { flush, installFakeCore, type FakeCore } from "./fakeCore";
import { noteItem } from "./records";

let core: FakeCore;
beforeAll(() => {
  core = installFakeCore();
});
afterEach(cleanup);
beforeEach(() => {
  core.reset(() => ({ ok: [] }));
  resetStore();
  for (const t of readToasts()) clearToast(t.subsystem);
  // Two failed notes without a project: the library offers the Unfiled shelf, and in it the retry.
  core.answers.set("list_notes", () => [
    noteItem({ id: "n1", title: "Gutter", status: "error" }),
    noteItem({ id: "n2", title: "Porch", status: "error" }),
  ]);
});

async function openUnfiledAndRetry() {
  render(<LibraryView />);
  await act(async () => {
    await flush();
    await flush();
  });
  await act(async () => {
    fireEvent.click(document.querySelector('.library-tile[data-tile="unfiled"]') as Element);
    await flush();
  });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Retry failed notes" }));
    await flush();
    await flush();
  });
}

describe("retry failed notes", () => {
  it("tells how many notes it retries", async () => {
    core.answers.set("retry_failed_notes", () => 2);
    await openUnfiledAndRetry();
    expect(readToasts().map((t) => [t.text, t.tone])).toEqual([["Retrying 2 failed note(s)…", "info"]]);
  });

  it("a failure is an error toast, and the button is ready again", async () => {
    core.answers.set("retry_failed_notes", () => {
      throw "whisper-cli not found in /home/u/.local/share/app.vorda/bin/whisper";
    });
    await openUnfiledAndRetry();
    expect(readToasts().map((t) => [t.text, t.tone])).toEqual([["whisper-cli not found in /home/u/.local/share/app.vorda/bin/whisper", "error"]]);
    expect((screen.getByRole("button", { name: "Retry failed notes" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
