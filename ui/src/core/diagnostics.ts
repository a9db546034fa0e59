// Reports of the page's own failures and the shipping of the diagnostic log tail to the product's web
// service. Both go out only for an eligible account; every failure is swallowed.

import { isDesktopShell, errorText, appVersion } from "./bridge";
import { diagnosticLogTail, getYouToken } from "./commands";
import { webServiceBase } from "./config";

export const CLIENT_ERROR_GAP_MS = 8000;
export const SHIP_EVERY_MS = 120_000;
export const ELIGIBILITY_CACHE_MS = 10 * 60 * 1000;

/** The account module lends its `fetchMe`; the answer's membership kind decides eligibility. */
export type FetchMe = (token: string) => Promise<{ membership?: { kind?: string } | null } | null>;

let fetchMe: FetchMe | null = null;
let eligibility: { at: number; token: string; ok: boolean } | null = null;

export function registerFetchMe(f: FetchMe | null): void {
  fetchMe = f;
  eligibility = null;
}

if (typeof window !== "undefined") {
  window.addEventListener("vorda-me-changed", () => {
    eligibility = null;
  });
}

async function eligibleToken(): Promise<string | null> {
  const token = await getYouToken();
  if (token === "") {
    eligibility = null;
    return null;
  }
  const now = Date.now();
  if (eligibility && eligibility.token === token && now - eligibility.at < ELIGIBILITY_CACHE_MS) {
    return eligibility.ok ? token : null;
  }
  let ok = false;
  try {
    const me = fetchMe ? await fetchMe(token) : null;
    ok = me?.membership?.kind === "shop";
  } catch {
    ok = false;
  }
  eligibility = { at: now, token, ok };
  return ok ? token : null;
}

const cut = (s: string, n: number) => Array.from(s).slice(0, n).join("");

async function version(): Promise<string> {
  if (!isDesktopShell()) return "browser";
  try {
    return await appVersion();
  } catch {
    return "browser";
  }
}

async function send(report: { kind: string; message: string; stack?: string; context?: string; log?: string }): Promise<void> {
  try {
    const token = await eligibleToken();
    if (!token) return;
    const kind = report.kind || "log";
    const body = {
      kind,
      message: cut(report.message, 2000),
      stack: cut(report.stack ?? "", 4000),
      context: cut(report.context ?? "", 500),
      log: cut(report.log ?? "", 24000),
      app_version: await version(),
    };
    const path = kind === "log" ? "/api/account/diagnostics" : "/api/internal/client-error";
    await fetch(`${webServiceBase()}${path}`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    // diagnostics never throw
  }
}

let lastReportAt = -Infinity;

export async function reportClientError(kind: string, message: string, extra: { stack?: string; context?: string } = {}): Promise<void> {
  const text = (message ?? "").trim();
  if (text === "") return;
  const now = Date.now();
  if (now - lastReportAt < CLIENT_ERROR_GAP_MS) return;
  lastReportAt = now;
  const log = await diagnosticLogTail();
  await send({ kind: kind || "desktop", message: text, stack: extra.stack, context: extra.context, log });
}

let lastShippedKey: string | null = null;

export async function shipDiagnosticLog(): Promise<void> {
  const tail = (await diagnosticLogTail()).trim();
  if (tail === "") return;
  const key = Array.from(tail).slice(-400).join("");
  if (key === lastShippedKey) return;
  lastShippedKey = key;
  await send({ kind: "log", message: "Log tail", log: tail });
}

let shipTimer: ReturnType<typeof setInterval> | null = null;

export function startDiagnosticsShip(): () => void {
  if (!isDesktopShell()) return () => {};
  if (shipTimer === null) {
    void shipDiagnosticLog();
    shipTimer = setInterval(() => void shipDiagnosticLog(), SHIP_EVERY_MS);
  }
  return () => {
    if (shipTimer !== null) clearInterval(shipTimer);
    shipTimer = null;
  };
}

/** Inside the desktop window, uncaught failures of the page are reported. */
export function hookPageFailures(): void {
  if (!isDesktopShell()) return;
  window.addEventListener("error", (e) => {
    const err = e.error as Error | undefined;
    void reportClientError("window", err?.message || e.message || "error", { stack: err?.stack });
  });
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason as unknown;
    const message = reason instanceof Error ? reason.message : reason === undefined || reason === null ? "rejection" : errorText(reason);
    void reportClientError("promise", message || "rejection", { stack: reason instanceof Error ? reason.stack : undefined });
  });
}
