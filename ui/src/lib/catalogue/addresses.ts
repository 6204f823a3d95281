/** Server bases and addresses as the playlists and the provider calls write them. */
import { stripTrailingSlashes } from '../base/index';

const HTTP_SCHEME = /^https?:\/\//i;
const PORT_AT_END = /:\d+$/;

/** Whether the authority (after the scheme, up to the first "/") already ends in ":digits". */
function authorityHasPort(base: string): boolean {
  const afterScheme = base.replace(HTTP_SCHEME, '');
  const slash = afterScheme.indexOf('/');
  return PORT_AT_END.test(slash < 0 ? afterScheme : afterScheme.slice(0, slash));
}

/** The normalised server base of a host and an optional port. */
export function fmtBase(host: string | null | undefined, port?: string | number | null): string {
  const h = String(host ?? '').trim();
  if (!h) return '';
  let base = HTTP_SCHEME.test(h) ? h : `http://${h}`;
  base = stripTrailingSlashes(base);
  const p = port === null || port === undefined ? '' : String(port).trim();
  if (p && !authorityHasPort(base)) base += `:${p}`;
  return base;
}

/** The absolute http or https address of a text (resolved against the page), else "". */
export function safeHttpUrl(text: unknown): string {
  if (typeof text !== 'string' || !text.trim()) return '';
  try {
    const here = typeof location !== 'undefined' && /^https?:/i.test(location.href) ? location.href : 'http://x/';
    const u = new URL(text.trim(), here);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
  } catch {
    return '';
  }
}

/** The host name of a text read as an address ("http://" assumed), "" when it does not parse. */
export function hostnameOf(text: unknown): string {
  const s = String(text ?? '').trim();
  if (!s) return '';
  try {
    return new URL(HTTP_SCHEME.test(s) ? s : `http://${s}`).hostname;
  } catch {
    return '';
  }
}

/** Same server: compared as written, trailing slashes aside. */
export function sameServer(a: string | null | undefined, b: string | null | undefined): boolean {
  return stripTrailingSlashes(String(a ?? '')) === stripTrailingSlashes(String(b ?? ''));
}

export { authorityHasPort };
