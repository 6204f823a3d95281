/** The page's cookies, read and written by name (values URI-encoded by the writer). */

/** The decoded value of a cookie, or null when there is none or it cannot be read. */
export function readCookie(name: string): string | null {
  try {
    for (const part of document.cookie.split(';')) {
      const eq = part.indexOf('=');
      if (eq < 0 || part.slice(0, eq).trim() !== name) continue;
      return decodeURIComponent(part.slice(eq + 1).trim());
    }
  } catch {
    // An unreadable cookie counts as none.
  }
  return null;
}

export function writeCookie(name: string, encodedValue: string, days: number): void {
  const expires = new Date(Date.now() + days * 86_400_000).toUTCString();
  document.cookie = `${name}=${encodedValue}; expires=${expires}; path=/`;
}

export function expireCookie(name: string): void {
  document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
}
