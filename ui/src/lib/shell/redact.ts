/**
 * Masking of credentials in log text. Provider addresses carry user names and passwords in
 * their user information, query strings and paths; none of them may reach a console, a log
 * file or a diagnostic line in the clear.
 */

// "//user:pass@host": everything between the slashes and the at sign.
const URL_USERINFO = /\/\/[^/@\s?#]+@/g;

// Query keys whose values are credentials, at a word boundary ("x-key=" counts, "x_key=" not).
const CREDENTIAL_QUERY =
  /(?<![A-Za-z0-9_])(username|user|password|pass|token|auth|key|api_key|apikey)=[^&#\s]*/gi;

// Compound credential names the short list misses: access_token, api_token, refreshToken,
// client_secret, passwd... Matched as a whole name, then judged by its ending.
const QUERY_PAIR = /(?<![A-Za-z0-9_])([A-Za-z0-9_-]+)=([^&#\s]*)/g;
const COMPOUND_CREDENTIAL_NAME = /(?:token|secret|passwd|password|pwd)$/i;

// The two segments after a stream path kind: /live/{user}/{pass}/...
const STREAM_PATH = /\/(live|movie|series|timeshift|hls|hlsr)\/[^/\s?#]+\/[^/\s?#]+\//gi;

// Xtream's short live form, host/{user}/{pass}/{streamId}[.ext], with no path kind at all.
// Only a numeric id with a media extension counts, so ordinary asset paths stay readable.
const XTREAM_SHORT_PATH =
  /(\/\/(?:\*\*\*@)?[^/\s?#@]+\/)(?!(?:live|movie|series|timeshift|hls|hlsr)\/)[^/\s?#]+\/[^/\s?#]+\/(\d+(?:\.(?:ts|m3u8?|mp4|mkv|avi|flv|mov|webm|mpd|mp3|aac))?)(?=$|[\s?#"'<>),\]])/gi;

// Credentials in JSON text: "password":"..." (text or number values).
const JSON_PAIR = /("([A-Za-z0-9_-]{1,64})"\s*:\s*)("(?:[^"\\]|\\.)*"|-?\d[\d.eE+-]*)/g;
const JSON_CREDENTIAL_NAMES = new Set([
  'username',
  'user',
  'password',
  'pass',
  'passwd',
  'pwd',
  'pin',
  'token',
  'auth',
  'authorization',
  'api_key',
  'apikey',
  'secret',
]);

function isJsonCredentialName(name: string): boolean {
  return JSON_CREDENTIAL_NAMES.has(name.toLowerCase()) || COMPOUND_CREDENTIAL_NAME.test(name);
}

// Bearer tokens written out in text (an Authorization header copied into a message).
const BEARER = /\b(Bearer)\s+[A-Za-z0-9._~+/=-]{8,}/g;

export function redactLogText(value: unknown): string {
  if (value === null || value === undefined) return '';
  let text = typeof value === 'string' ? value : String(value);
  text = text.replace(URL_USERINFO, '//***@');
  text = text.replace(CREDENTIAL_QUERY, '$1=***');
  text = text.replace(QUERY_PAIR, (whole, name: string) =>
    COMPOUND_CREDENTIAL_NAME.test(name) ? `${name}=***` : whole,
  );
  text = text.replace(STREAM_PATH, '/$1/<redacted>/<redacted>/');
  text = text.replace(XTREAM_SHORT_PATH, '$1<redacted>/<redacted>/$2');
  text = text.replace(JSON_PAIR, (whole, head: string, name: string) =>
    isJsonCredentialName(name) ? `${head}"***"` : whole,
  );
  text = text.replace(BEARER, '$1 ***');
  return text;
}
