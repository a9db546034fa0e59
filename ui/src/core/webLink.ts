// Which web links the page may open or show as a link: https anywhere, plain http only to this
// computer's own addresses (the core's loopback listeners and a local web service).

function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  return h === "localhost" || h === "[::1]" || /^127(?:\.\d{1,3}){3}$/.test(h);
}

/** An https link, or an http one to this computer; nothing else (file:, javascript:, no link at all). */
export function isOpenableLink(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol === "https:") return true;
  return u.protocol === "http:" && isLoopbackHost(u.hostname);
}
