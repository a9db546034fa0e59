// The desktop shell's global shortcuts: the page registers a shortcut with a handler; the shell
// reports each press and release as the event "global-shortcut" {shortcut, state}.

import { listen, shellCall, type Unlisten } from "../core/bridge";

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

export interface GlobalShortcutApi {
  isRegistered(shortcut: string): Promise<boolean>;
  unregister(shortcuts: string[]): Promise<void>;
  register(shortcuts: string[], handler: ShortcutHandler): Promise<void>;
}

const handlers = new Map<string, ShortcutHandler>();
let listening: Promise<Unlisten> | null = null;

function hear(): Promise<Unlisten> {
  listening ??= listen<unknown>("global-shortcut", ({ payload }) => {
    const p = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
    if (typeof p.shortcut !== "string" || (p.state !== "Pressed" && p.state !== "Released")) return;
    handlers.get(p.shortcut)?.({ shortcut: p.shortcut, state: p.state });
  });
  return listening;
}

export const shellGlobalShortcut: GlobalShortcutApi = {
  async isRegistered(shortcut) {
    return (await shellCall<unknown>("global-shortcut", "is_registered", { shortcut })) === true;
  },
  async unregister(shortcuts) {
    for (const s of shortcuts) handlers.delete(s);
    await shellCall("global-shortcut", "unregister", { shortcuts });
  },
  async register(shortcuts, handler) {
    await hear();
    for (const s of shortcuts) handlers.set(s, handler);
    try {
      await shellCall("global-shortcut", "register", { shortcuts });
    } catch (e) {
      for (const s of shortcuts) if (handlers.get(s) === handler) handlers.delete(s);
      throw e;
    }
  },
};
