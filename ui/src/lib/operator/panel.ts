/**
 * The operator's REST client: the sign-in session (access and refresh token) with its
 * back-off, the authorised requests every operator feature makes, and the playback token
 * that the stream servers take as the password of operator playlists.
 *
 * The session and the playback token are secrets: they live in the credential store and in
 * this page's memory, never in local storage, cookies or the key-value file. Both records
 * are read once per page, before their first use; the synchronous readers work from the
 * memory copy.
 */
import { providerFetch } from '../net/index';
import { logger } from '../shell/index';
import { operatorCatalogue } from './catalogue';
import { expireCookie, readCookie } from './cookies';
import { deviceId } from '../base/index';
import { endpoint } from './endpoint';
import { stripTrailingSlashes } from '../base/index';
import { deleteSecret, readSecret, writeSecret } from './secrets';

export interface PanelSession {
  accessToken: string;
  refreshToken?: string;
  [member: string]: unknown;
}

export interface PlaybackToken {
  token: string;
  expiresAt: number;
  device: string;
}

export const PANEL_SESSION_RECORD = 'nk_panel_session';
export const PANEL_PLAYBACK_RECORD = 'nk_panel_playback';

export const ACCESS_TOKEN_MARGIN_MS = 60_000;
export const BACKOFF_RATE_LIMITED_MS = 60_000;
export const BACKOFF_REFUSED_MS = 300_000;
export const BACKOFF_OTHER_MS = 30_000;
export const PLAYBACK_RENEW_MARGIN_MS = 1_800_000;
export const PLAYBACK_RENEW_RETRY_MS = 60_000;
export const MINT_QUIET_MS = 15_000;
export const PLAYBACK_DEFAULT_LIFETIME_MS = 21_600_000;

export const PANEL_API_BASE = stripTrailingSlashes(endpoint('edge')) + endpoint('api');

/** Every non-2xx answer of the operator's service. */
export class PanelError extends Error {
  readonly status: number;
  readonly retryAfter?: number;
  readonly body?: unknown;
  readonly code?: string;
  constructor(path: string, status: number, retryAfter?: number, body?: unknown) {
    super(`panel ${path}: HTTP ${status}`);
    this.name = 'PanelError';
    this.status = status;
    if (retryAfter !== undefined) this.retryAfter = retryAfter;
    if (body !== undefined) this.body = body;
    const code = codeOf(body);
    if (code !== undefined) this.code = code;
  }
}

function codeOf(body: unknown): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const b = body as Record<string, unknown>;
  const nested = b.error && typeof b.error === 'object' ? (b.error as Record<string, unknown>).code : undefined;
  for (const candidate of [b.code, b.message, nested, b.error]) {
    if (candidate === undefined || candidate === null) continue;
    return typeof candidate === 'string' ? candidate : undefined;
  }
  return undefined;
}

/** Retry-After as whole seconds; a date or anything else counts as absent. */
export function retryAfterSeconds(header: string | null): number | undefined {
  if (header === null || header.trim() === '') return undefined;
  const n = Number(header.trim());
  return Number.isFinite(n) && n >= 0 ? n : undefined;
}

/** The `exp` of a JSON Web Token, in seconds; 0 when it cannot be read. */
export function tokenExpiry(token: string): number {
  try {
    const part = token.split('.')[1];
    if (!part) return 0;
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=');
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const exp = (JSON.parse(new TextDecoder().decode(bytes)) as { exp?: unknown }).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp : 0;
  } catch {
    return 0;
  }
}

// ---------------------------------------------------------------- records

let session: PanelSession | null = null;
let playback: PlaybackToken | null = null;
let loaded: Promise<void> | null = null;

function parseRecord<T>(text: string | null): T | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' ? (v as T) : null;
  } catch {
    return null;
  }
}

/** A record an older build left in local storage or a cookie: taken, and the copy removed. */
function takePlainCopy(name: string): string | null {
  let text: string | null = null;
  try {
    text = localStorage.getItem(name);
    if (text !== null) localStorage.removeItem(name);
  } catch {
    // Storage that cannot be read holds nothing for us.
  }
  const cookie = readCookie(name);
  if (cookie !== null) {
    text ??= cookie;
    try {
      expireCookie(name);
    } catch {
      // Nothing more to remove.
    }
  }
  return text;
}

async function loadRecord<T>(name: string): Promise<T | null> {
  const plain = parseRecord<T>(takePlainCopy(name));
  let stored: T | null = null;
  try {
    stored = parseRecord<T>(await readSecret(name));
  } catch {
    // A store that cannot be read counts as an absent record.
  }
  if (stored) return stored;
  if (plain) {
    try {
      await writeSecret(name, JSON.stringify(plain));
    } catch (e) {
      logger.warn('[nk:panel-token] moving a stored record failed:', e);
    }
  }
  return plain;
}

/** Reads both records into page memory, once per page. */
export function loadPanelSecrets(): Promise<void> {
  loaded ??= (async () => {
    const [s, p] = await Promise.all([
      loadRecord<PanelSession>(PANEL_SESSION_RECORD),
      loadRecord<PlaybackToken>(PANEL_PLAYBACK_RECORD),
    ]);
    // A write made while the records were on their way wins over what was read.
    if (!sessionTouched) session = s && typeof s.accessToken === 'string' ? s : null;
    if (!playbackTouched) playback = p && typeof p.token === 'string' ? p : null;
  })();
  return loaded;
}

let sessionTouched = false;
let playbackTouched = false;

function setSession(next: PanelSession): Promise<void> {
  session = next;
  sessionTouched = true;
  return writeSecret(PANEL_SESSION_RECORD, JSON.stringify(next)).catch(() => {
    // A session that could not be kept is signed in again on the next page.
  });
}

function dropSession(): Promise<void> {
  session = null;
  sessionTouched = true;
  return deleteSecret(PANEL_SESSION_RECORD).catch((e) => {
    // Without a credential store there is no kept session to clear.
    if (/credential store unavailable/.test(String((e as Error)?.message ?? e))) logger.warn('[nk:panel-token] no credential store: no panel session to clear');
    else logger.error('[nk:panel-token] panel session clear failed:', e);
  });
}

function setPlayback(next: PlaybackToken): Promise<void> {
  playback = next;
  playbackTouched = true;
  return writeSecret(PANEL_PLAYBACK_RECORD, JSON.stringify(next)).catch((e) =>
    logger.warn('[nk:panel-token] playback token write failed:', e),
  );
}

export function readPlaybackToken(): PlaybackToken | null {
  return playback;
}

export function validPlaybackToken(): PlaybackToken | null {
  const p = playback;
  return p && p.token && typeof p.expiresAt === 'number' && p.expiresAt > Date.now() ? p : null;
}

export function clearPlaybackToken(): Promise<void> {
  playback = null;
  playbackTouched = true;
  cancelRenewal();
  return deleteSecret(PANEL_PLAYBACK_RECORD).catch((e) => logger.error('[nk:panel-token] playback token clear failed:', e));
}

export async function clearPanelTokens(): Promise<void> {
  await Promise.all([clearPlaybackToken(), dropSession()]);
}

export function keepPanelSession(s: PanelSession): Promise<void> {
  return setSession({ ...s });
}

// ---------------------------------------------------------------- requests

async function panelRequest(path: string, init: RequestInit = {}): Promise<unknown> {
  const headers = new Headers(init.headers);
  if (init.body !== undefined && init.body !== null && !headers.has('content-type'))
    headers.set('Content-Type', 'application/json');
  const res = await providerFetch(PANEL_API_BASE + path, { ...init, headers });
  if (!res.ok) {
    let body: unknown;
    try {
      const text = await res.text();
      body = text ? JSON.parse(text) : undefined;
    } catch {
      body = undefined;
    }
    throw new PanelError(path, res.status, retryAfterSeconds(res.headers.get('retry-after')), body);
  }
  if (res.status === 204) return null;
  const text = await res.text();
  const value = text ? (JSON.parse(text) as unknown) : null;
  if (value && typeof value === 'object' && !Array.isArray(value) && 'data' in value)
    return (value as { data: unknown }).data;
  return value;
}

function post(body: unknown): RequestInit {
  return { method: 'POST', body: JSON.stringify(body) };
}

interface Backoff {
  password: string;
  until: number;
  error: unknown;
}
let backoff: Backoff | null = null;
let renewal: Promise<string | null> | null = null;

function backoffMs(e: { status: number; retryAfter?: number }): number {
  if (e.status === 429) return e.retryAfter !== undefined ? e.retryAfter * 1000 : BACKOFF_RATE_LIMITED_MS;
  if (e.status === 401 || e.status === 403) return BACKOFF_REFUSED_MS;
  return BACKOFF_OTHER_MS;
}

function statusOf(e: unknown): number | undefined {
  const s = (e as { status?: unknown } | null)?.status;
  return typeof s === 'number' ? s : undefined;
}

async function loginWithStoredAccount(): Promise<string | null> {
  const entry = await (await operatorCatalogue()).getActiveEntry();
  const username = entry?.username ?? '';
  const password = entry?.password ?? '';
  if (!username || !password) return null;
  if (backoff && backoff.password === password && backoff.until > Date.now()) throw backoff.error;
  let answer: Record<string, unknown> | null;
  try {
    answer = (await panelRequest('/auth/client/login', post({ username, password }))) as Record<string, unknown> | null;
  } catch (e) {
    const status = statusOf(e);
    if (status !== undefined) backoff = { password, until: Date.now() + backoffMs(e as PanelError), error: e };
    throw e;
  }
  backoff = null;
  const accessToken = typeof answer?.accessToken === 'string' ? answer.accessToken : '';
  const refreshToken = typeof answer?.refreshToken === 'string' ? answer.refreshToken : '';
  if (accessToken && refreshToken) await setSession({ accessToken, refreshToken });
  return accessToken || null;
}

async function renewAccessToken(): Promise<string | null> {
  const current = session;
  if (current?.refreshToken) {
    try {
      const answer = (await panelRequest('/auth/client/refresh', post({ refreshToken: current.refreshToken }))) as
        | Record<string, unknown>
        | null;
      if (typeof answer?.accessToken === 'string' && answer.accessToken) {
        await setSession({ ...current, accessToken: answer.accessToken });
        return answer.accessToken;
      }
    } catch (e) {
      if (statusOf(e) !== 401) throw e;
      logger.warn('[nk:panel] refresh token refused, logging in again');
    }
  }
  await dropSession();
  return loginWithStoredAccount();
}

async function panelAccessToken(): Promise<string | null> {
  await loadPanelSecrets();
  const token = session?.accessToken;
  if (token && tokenExpiry(token) * 1000 > Date.now() + ACCESS_TOKEN_MARGIN_MS) return token;
  renewal ??= renewAccessToken().finally(() => {
    renewal = null;
  });
  return renewal;
}

/** An authorised JSON request under the `app` prefix; null when nobody is signed in. */
export async function panelApi(path: string, init: RequestInit = {}): Promise<unknown> {
  const full = endpoint('app') + path;
  for (let attempt = 0; attempt < 2; attempt++) {
    const token = await panelAccessToken();
    if (!token) return null;
    const headers = new Headers(init.headers);
    headers.set('Authorization', `Bearer ${token}`);
    try {
      return await panelRequest(full, { ...init, headers });
    } catch (e) {
      if (attempt === 0 && e instanceof PanelError && e.status === 401) {
        // Someone else may have renewed meanwhile; only our own stale session is dropped.
        if (session?.accessToken === token) await dropSession();
        continue;
      }
      throw e;
    }
  }
  return null;
}

/** An authorised GET of text; null on any failure. Never throws. */
export async function panelText(path: string): Promise<string | null> {
  try {
    for (let attempt = 0; attempt < 2; attempt++) {
      const token = await panelAccessToken();
      if (!token) return null;
      const res = await providerFetch(PANEL_API_BASE + endpoint('app') + path, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (res.ok) return await res.text();
      if (attempt === 0 && res.status === 401) {
        if (session?.accessToken === token) await dropSession();
        continue;
      }
      return null;
    }
  } catch {
    // Text answers are decoration for their callers; a failure is just no text.
  }
  return null;
}

/** Signs in with the access code as user name and password; keeps nothing. */
export async function tryActivationCode(code: string): Promise<PanelSession> {
  const answer = (await panelRequest('/auth/client/login', post({ username: code, password: code }))) as Record<
    string,
    unknown
  > | null;
  const accessToken = typeof answer?.accessToken === 'string' ? answer.accessToken : '';
  const refreshToken = typeof answer?.refreshToken === 'string' ? answer.refreshToken : '';
  if (!accessToken || !refreshToken) throw Object.assign(new Error('panel login: no session'), { status: 502 });
  return { accessToken, refreshToken };
}

// ---------------------------------------------------------------- playback token

let minting: Promise<string> | null = null;
let lastMintFailure = 0;
let renewTimer: ReturnType<typeof setTimeout> | null = null;

function cancelRenewal(): void {
  if (renewTimer !== null) clearTimeout(renewTimer);
  renewTimer = null;
}

function armRenewal(expiresAt: number): void {
  cancelRenewal();
  renewTimer = setTimeout(onRenewal, Math.max(0, expiresAt - PLAYBACK_RENEW_MARGIN_MS - Date.now()));
}

function onRenewal(): void {
  renewTimer = null;
  const noted = validPlaybackToken();
  void ensurePlaybackToken().then(() => {
    if (renewTimer !== null) return;
    const now = validPlaybackToken();
    if (noted && now === noted && now.token === noted.token) {
      renewTimer = setTimeout(onRenewal, PLAYBACK_RENEW_RETRY_MS);
    }
  });
}

function mintPlaybackToken(fallback: string): Promise<string> {
  if (minting) return minting;
  if (Date.now() - lastMintFailure < MINT_QUIET_MS) return Promise.resolve(fallback);
  minting = (async () => {
    try {
      const device = deviceId();
      const answer = (await panelApi('/token', post({ deviceId: device }))) as Record<string, unknown> | null;
      const token = typeof answer?.token === 'string' ? answer.token : '';
      if (!token) throw new Error('no token in the answer');
      const parsed = typeof answer?.expiresAt === 'string' || typeof answer?.expiresAt === 'number'
        ? new Date(answer.expiresAt as string).getTime()
        : NaN;
      const expiresAt = Number.isFinite(parsed) ? parsed : Date.now() + PLAYBACK_DEFAULT_LIFETIME_MS;
      await setPlayback({ token, expiresAt, device });
      armRenewal(expiresAt);
      logger.info('[nk:panel] playback token minted, valid until', new Date(expiresAt).toISOString());
      return token;
    } catch (e) {
      lastMintFailure = Date.now();
      logger.warn('[nk:panel] playback token failed:', e instanceof Error ? e.message : String(e));
      return fallback;
    }
  })().finally(() => {
    minting = null;
  });
  return minting;
}

/** A token good for more than 30 minutes, minted when needed; on failure the best one had, or "". */
export async function ensurePlaybackToken(): Promise<string> {
  try {
    await loadPanelSecrets();
    const valid = validPlaybackToken();
    if (valid && valid.device === deviceId() && valid.expiresAt - Date.now() > PLAYBACK_RENEW_MARGIN_MS) {
      if (renewTimer === null) armRenewal(valid.expiresAt);
      return valid.token;
    }
    return await mintPlaybackToken(valid?.token ?? '');
  } catch {
    return validPlaybackToken()?.token ?? '';
  }
}

/** A new token now (shared with one in flight, quiet after a failure); "" when none came. */
export async function forceRenewPlaybackToken(): Promise<string> {
  try {
    await loadPanelSecrets();
  } catch {
    // Minting does not need the stored copy.
  }
  return mintPlaybackToken('');
}

/** Forgets every page-memory state of this module (tests). */
export function resetPanelForTests(): void {
  session = null;
  playback = null;
  loaded = null;
  sessionTouched = false;
  playbackTouched = false;
  backoff = null;
  renewal = null;
  minting = null;
  lastMintFailure = 0;
  cancelRenewal();
}
