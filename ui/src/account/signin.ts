// Signing in with Google on the desktop (authorization code with PKCE; the browser comes back to
// the core's loopback listener), and opening the service's links in the system browser.

import { googleOauthCancel, googleOauthStart, googleOauthWait } from "../core/commands";
import { isDesktopShell, openWithSystem } from "../core/bridge";
import { isOpenableLink } from "../core/webLink";
import { finishGoogleDesktop, type MeRecord } from "./client";

/** The desktop OAuth client of the product, registered with Google. */
export const GOOGLE_CLIENT_ID = "vorda-desktop.apps.googleusercontent.com";
export const GOOGLE_AUTH_ENDPOINT = "https://accounts.google.com/o/oauth2/v2/auth";

export function base64Url(bytes: Uint8Array): string {
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** A PKCE pair: 32 random bytes as the verifier (43 characters) and its S256 challenge. */
export async function makePkceChallenge(): Promise<{ verifier: string; challenge: string }> {
  const raw = new Uint8Array(32);
  crypto.getRandomValues(raw);
  const verifier = base64Url(raw);
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64Url(new Uint8Array(digest)) };
}

export function googleAuthUrl(redirectUri: string, challenge: string, state: string): string {
  const q = new URLSearchParams();
  q.set("client_id", GOOGLE_CLIENT_ID);
  q.set("redirect_uri", redirectUri);
  q.set("response_type", "code");
  q.set("scope", "openid email profile");
  q.set("code_challenge", challenge);
  q.set("code_challenge_method", "S256");
  q.set("state", state);
  q.set("prompt", "select_account");
  q.set("access_type", "offline");
  q.set("include_granted_scopes", "true");
  return `${GOOGLE_AUTH_ENDPOINT}?${q.toString()}`;
}

/**
 * What the person reads when nothing opened Google's page. Its address (the opener's text names it)
 * is long and good for this one try only, as the listener closes.
 */
export const GOOGLE_PAGE_NOT_OPENED = "No program could open Google's sign-in page.";

/**
 * Google sign-in through the core's loopback listener. `open` shows the authorization URL to the
 * person. A redirect whose state is missing or is not ours is refused: only this computer's own request
 * may finish the sign-in.
 */
export async function signInWithGoogleDesktop(open: (url: string) => Promise<void>): Promise<MeRecord> {
  const redirectUri = await googleOauthStart();
  try {
    const { verifier, challenge } = await makePkceChallenge();
    const state = crypto.randomUUID();
    await open(googleAuthUrl(redirectUri, challenge, state)).catch(() => {
      throw new Error(GOOGLE_PAGE_NOT_OPENED);
    });
    const r = await googleOauthWait();
    const code = r?.code ?? "";
    const error = r?.error ?? "";
    if (error !== "" && code === "") throw new Error(error === "access_denied" ? "Google said no." : error);
    if ((r?.state ?? "") !== state) throw new Error("Google sign-in did not match this computer.");
    if (code === "") throw new Error("Google did not send a sign-in code.");
    return await finishGoogleDesktop(code, redirectUri, verifier);
  } catch (e) {
    await googleOauthCancel();
    throw typeof e === "string" ? new Error(e) : e;
  }
}

/**
 * Opens a web link in the system browser. In the desktop window the system's opener is the only way
 * out (a new browsing context goes to the same opener), so its failure, which names the link, is
 * the caller's to show; in a plain browser the link opens in a new browsing context instead.
 */
export async function openUrl(url: string): Promise<void> {
  if (!isOpenableLink(url)) throw new Error("That link can't be opened here.");
  if (isDesktopShell()) {
    await openWithSystem(url);
    return;
  }
  try {
    await openWithSystem(url);
  } catch {
    window.open(url, "_blank", "noopener");
  }
}
