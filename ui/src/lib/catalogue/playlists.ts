/**
 * The user's playlists (in this build the one operator account the sign-in page makes), the
 * selected one, and the connection view every provider request and stream address is built
 * from. The state is kept in local storage, a cookie and the key-value file, always without
 * passwords: those live in the credential store, one record per entry.
 */
import { isDesktopShell, loadStorePlugin, type StorePlugin } from '../desktop/index';
import { clearPanelTokens, clearSecrets, deleteSecret, endpoint, ensurePlaybackToken, expireCookie, loadPanelSecrets, randomUuid, readCookie, readPlaybackToken, readSecret, secretKeyFor, writeCookie, writeSecret } from '../operator/index';
import { stripTrailingSlashes } from '../base/index';
import { prepareDownloadsForSignOut } from './above';
import { innerSteps, type InnerSteps } from './inner';
import { logger } from '../shell/index';
import { fmtBase, hostnameOf, safeHttpUrl, sameServer } from './addresses';
import { CUSTOM_PLAYLIST_SCHEME, LOCAL_M3U_SCHEME } from './rows';
import type { MirrorEntry, PlaylistEntry, PlaylistState, XtreamCreds } from './types';

type KvStore = InstanceType<StorePlugin['Store']>;

export const PLAYLISTS_KEY = 'nk_playlists';
export const CREDS_STORE_FILE = '.xtream.creds.json';
export const LIVE_CONTAINER_VALUES = ['m3u8', 'ts'] as const;
export const LIVE_CONTAINER_DEFAULT = 'm3u8';
/** The longest cookie copy kept: browsers drop a larger cookie without a word. */
export const COOKIE_COPY_MAX = 3_800;
export const SIGN_OUT_FLUSH_WAIT_MS = 3_000;
const COOKIE_DAYS = 365;
const PASSWORD_RECORD_PREFIX = 'nk_playlist:';
const TOKEN_RENEW_SOON_MS = 1_800_000;

export const PANEL_SERVER_URL = stripTrailingSlashes(endpoint('edge'));
export { LOCAL_M3U_SCHEME, CUSTOM_PLAYLIST_SCHEME, fmtBase, safeHttpUrl, hostnameOf };

const ENTRIES_UPDATED = 'nk:entries-updated';
const ACTIVE_CHANGED = 'nk:active-changed';

function dispatch(name: string, detail?: unknown): void {
  try {
    document.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
  } catch {
    // Listeners are told when they can be; the state is saved either way.
  }
}

// ---------------------------------------------------------------- key-value file

let storeHandle: Promise<KvStore | null> | null = null;

function openCredsStore(): Promise<KvStore | null> {
  if (!isDesktopShell()) return Promise.resolve(null);
  storeHandle ??= loadStorePlugin()
    .then((p) => p.load(CREDS_STORE_FILE))
    .catch((e) => {
      logger.warn('[nk:creds] plugin-store unavailable, falling back to localStorage:', e);
      return null;
    });
  return storeHandle;
}

// ---------------------------------------------------------------- passwords

interface PasswordRecord {
  password: string;
  /** Present when the user name is the password itself (the operator account: its access code). */
  username?: string;
  mirrors: MirrorEntry[];
}

// What each entry's record holds as last written or read, so a save writes only changes.
const recordCopies = new Map<string, string>();

function passwordKey(id: string): string | null {
  return secretKeyFor(PASSWORD_RECORD_PREFIX, id);
}

/** A user name that is also the password is a secret like it (the access code is both). */
const userIsSecret = (user: unknown, pass: unknown): boolean => typeof pass === 'string' && pass !== '' && user === pass;

function recordOf(entry: PlaylistEntry): PasswordRecord {
  const record: PasswordRecord = {
    password: typeof entry.password === 'string' ? entry.password : '',
    mirrors: (entry.mirrors ?? []).map((m) => ({ serverUrl: m.serverUrl, username: m.username, password: m.password ?? '' })),
  };
  if (userIsSecret(entry.username, entry.password)) record.username = entry.username;
  return record;
}

function hasPasswords(entry: Record<string, unknown>): boolean {
  if (typeof entry.password === 'string' && entry.password) return true;
  const mirrors = entry.mirrors;
  return Array.isArray(mirrors) && mirrors.some((m) => m && typeof m === 'object' && typeof m.password === 'string' && m.password);
}

/** The state as the plain copies hold it: no password, and no user name that is one. */
function withoutPasswords(state: PlaylistState): PlaylistState {
  return {
    ...state,
    entries: state.entries.map((e) => {
      const { password, ...rest } = e;
      if (userIsSecret(rest.username, password)) delete rest.username;
      if (Array.isArray(rest.mirrors)) {
        rest.mirrors = rest.mirrors.map(({ password: mp, ...m }) => {
          if (userIsSecret(m.username, mp)) delete (m as Partial<MirrorEntry>).username;
          return m as MirrorEntry;
        });
      }
      return rest as PlaylistEntry;
    }),
  };
}

async function readPasswords(id: string): Promise<PasswordRecord | null> {
  const key = passwordKey(id);
  if (!key) return null;
  try {
    const text = await readSecret(key);
    if (text === null) return null;
    recordCopies.set(id, text);
    const parsed = JSON.parse(text) as PasswordRecord;
    return parsed && typeof parsed === 'object' ? parsed : null;
  } catch (e) {
    logger.warn('[nk:creds] credential store read failed:', e);
    return null;
  }
}

/** The entry with its secrets: its own, and each mirror's by server (and user name when kept). */
function fillPasswords(entry: PlaylistEntry, record: PasswordRecord | null): PlaylistEntry {
  if (!record) return entry;
  const out: PlaylistEntry = { ...entry };
  if (typeof record.password === 'string' && !(typeof out.password === 'string' && out.password)) out.password = record.password;
  if (out.username === undefined && typeof record.username === 'string') out.username = record.username;
  if (Array.isArray(out.mirrors)) {
    const pool = Array.isArray(record.mirrors) ? record.mirrors.slice() : [];
    out.mirrors = out.mirrors.map((m) => {
      if (typeof m.password === 'string' && m.password) return m;
      const at = pool.findIndex((r) => r && r.serverUrl === m.serverUrl && (m.username === undefined || r.username === m.username));
      if (at < 0) return { ...m, password: '' };
      const [found] = pool.splice(at, 1);
      return { ...m, username: m.username ?? found.username, password: typeof found.password === 'string' ? found.password : '' };
    });
  }
  return out;
}

async function writePasswords(state: PlaylistState, previous: PlaylistState | null): Promise<void> {
  const ids = new Set(state.entries.map((e) => e._id));
  const jobs: Promise<void>[] = [];
  for (const entry of state.entries) {
    const key = passwordKey(entry._id);
    if (!key) {
      logger.warn('[nk:creds] an entry id too long for the credential store; its passwords stay in memory');
      continue;
    }
    const text = JSON.stringify(recordOf(entry));
    if (recordCopies.get(entry._id) === text) continue;
    recordCopies.set(entry._id, text);
    jobs.push(
      writeSecret(key, text).catch((e) => {
        recordCopies.delete(entry._id);
        logger.warn('[nk:creds] credential store write failed:', e);
      }),
    );
  }
  const gone = new Set([...(previous?.entries ?? []).map((e) => e._id), ...recordCopies.keys()]);
  for (const id of gone) {
    if (ids.has(id)) continue;
    recordCopies.delete(id);
    const key = passwordKey(id);
    if (key) jobs.push(deleteSecret(key).catch((e) => logger.warn('[nk:creds] credential store delete failed:', e)));
  }
  await Promise.all(jobs);
}

// ---------------------------------------------------------------- the state

let memo: Promise<PlaylistState> | null = null;
let current: PlaylistState | null = null;

function emptyState(): PlaylistState {
  return { entries: [], selectedId: '' };
}

function parseBlob(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch (e) {
    logger.warn('[nk:creds] stored entries blob is unparseable:', e);
    return null;
  }
}

async function readStoredBlob(): Promise<Record<string, unknown> | null> {
  let text: string | null = null;
  try {
    text = localStorage.getItem(PLAYLISTS_KEY);
  } catch {
    text = null;
  }
  if (!text) text = readCookie(PLAYLISTS_KEY);
  const found = parseBlob(text);
  if (found || !isDesktopShell()) return found;
  const store = await openCredsStore();
  if (!store) return null;
  try {
    const v = await store.get<unknown>(PLAYLISTS_KEY);
    if (typeof v === 'string') return parseBlob(v);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch (e) {
    logger.warn('[nk:creds] plugin-store read failed:', e);
    return null;
  }
}

/**
 * Entries on the operator's server are written with its base exactly as configured. An
 * entry of another provider's server keeps its own address: moving it onto the operator's
 * server would send that provider's user name and password to the operator.
 */
export function adoptOperatorServer(state: PlaylistState): boolean {
  if (!PANEL_SERVER_URL) return false;
  let changed = false;
  for (const e of state.entries) {
    if (e.type !== 'xtream' || !e.serverUrl || e.serverUrl === PANEL_SERVER_URL) continue;
    if (!sameOrigin(e.serverUrl, PANEL_SERVER_URL)) continue;
    e.serverUrl = PANEL_SERVER_URL;
    changed = true;
  }
  return changed;
}

function sameOrigin(a: string, b: string): boolean {
  try {
    const ua = new URL(fmtBase(a));
    const ub = new URL(fmtBase(b));
    return ua.origin === ub.origin && stripTrailingSlashes(ua.pathname) === stripTrailingSlashes(ub.pathname);
  } catch {
    return false;
  }
}

interface LegacyKeys {
  host: string;
  port: string;
  user: string;
  pass: string;
}

async function readLegacyKeys(): Promise<LegacyKeys> {
  const store = await openCredsStore();
  if (store) {
    try {
      const [host, port, user, pass] = await Promise.all(['host', 'port', 'user', 'pass'].map((k) => store.get<unknown>(k)));
      const s = (v: unknown) => (v === undefined || v === null ? '' : String(v));
      return { host: s(host), port: s(port), user: s(user), pass: s(pass) };
    } catch (e) {
      logger.warn('[nk:creds] plugin-store legacy read failed:', e);
    }
  }
  const read = (k: string) => {
    try {
      return localStorage.getItem(k) || readCookie(k) || '';
    } catch {
      return readCookie(k) || '';
    }
  };
  return { host: read('nk_host'), port: read('nk_port'), user: read('nk_user'), pass: read('nk_pass') };
}

export function migrateLegacyCreds(keys: LegacyKeys): PlaylistEntry | null {
  const host = keys.host.trim();
  if (!host) return null;
  let parsed: URL | null = null;
  try {
    parsed = new URL(host);
  } catch {
    logger.warn('[nk:creds] legacy host migration: URL parse failed:', host);
  }
  const base = { _id: newEntryId(), addedAt: Date.now() };
  if (
    parsed &&
    (parsed.protocol === 'http:' || parsed.protocol === 'https:') &&
    /\.m3u8?$/i.test(parsed.pathname) &&
    !keys.user &&
    !keys.pass
  ) {
    return { ...base, type: 'm3u', url: host, title: parsed.hostname };
  }
  return {
    ...base,
    type: 'xtream',
    serverUrl: stripTrailingSlashes(fmtBase(host, keys.port)),
    username: keys.user,
    password: keys.pass,
    title: hostnameOf(host) || 'Migrated playlist',
  };
}

async function removeLegacyKeys(): Promise<void> {
  try {
    const store = await openCredsStore();
    if (store) {
      for (const k of ['host', 'port', 'user', 'pass']) await store.delete(k);
      await store.save();
    }
    for (const k of ['nk_host', 'nk_port', 'nk_user', 'nk_pass']) {
      localStorage.removeItem(k);
      expireCookie(k);
    }
  } catch (e) {
    logger.warn('[nk:creds] legacy key cleanup failed:', e);
  }
}

async function loadPlaylistState(): Promise<PlaylistState> {
  const blob = await readStoredBlob();
  if (blob && Array.isArray(blob.entries)) {
    const raw = (blob.entries as unknown[]).filter((e): e is PlaylistEntry => !!e && typeof e === 'object' && !Array.isArray(e));
    const plain = raw.some((e) => hasPasswords(e));
    const entries = await Promise.all(raw.map(async (e) => fillPasswords(e, await readPasswords(e._id))));
    const state: PlaylistState = { entries, selectedId: typeof blob.selectedId === 'string' ? blob.selectedId : '' };
    const adopted = adoptOperatorServer(state);
    // Passwords found in a plain copy move into the credential store; the save rewrites the
    // copies without them.
    if (plain || adopted) await savePlaylistState(state, null);
    return state;
  }
  const migrated = migrateLegacyCreds(await readLegacyKeys());
  if (!migrated) return emptyState();
  const state: PlaylistState = { entries: [migrated], selectedId: migrated._id };
  await savePlaylistState(state, null);
  await removeLegacyKeys();
  return state;
}

/** The playlist state, loaded once per page (a failed load is tried again next time). */
export function getState(): Promise<PlaylistState> {
  memo ??= (async () => {
    // The operator's tokens are read first: the connection view of an operator entry
    // (entryToCreds, synchronous) takes its password from the playback token.
    await loadPanelSecrets().catch(() => {});
    const state = await loadPlaylistState();
    current = state;
    return state;
  })().catch((e) => {
    memo = null;
    throw e;
  });
  return memo;
}

async function savePlaylistState(state: PlaylistState, previous: PlaylistState | null = current): Promise<void> {
  await writePasswords(state, previous);
  const plain = withoutPasswords(state);
  const json = JSON.stringify(plain);
  const store = await openCredsStore();
  if (store) {
    try {
      await store.set(PLAYLISTS_KEY, plain);
      await store.save();
    } catch (e) {
      logger.warn('[nk:creds] plugin-store write failed:', e);
    }
  }
  try {
    localStorage.setItem(PLAYLISTS_KEY, json);
    // A browser keeps no cookie above about 4 KB and drops a larger one silently, which would
    // leave an older copy behind to come back later: an over-long state has no cookie copy.
    const encoded = encodeURIComponent(json);
    if (encoded.length <= COOKIE_COPY_MAX) writeCookie(PLAYLISTS_KEY, encoded, COOKIE_DAYS);
    else expireCookie(PLAYLISTS_KEY);
  } catch (e) {
    logger.warn('[nk:creds] localStorage/cookie write failed:', e);
  }
  current = state;
  memo = Promise.resolve(state);
}

export async function getEntries(): Promise<PlaylistEntry[]> {
  return (await getState()).entries;
}

export async function getActiveEntry(): Promise<PlaylistEntry | null> {
  const s = await getState();
  return s.entries.find((e) => e._id === s.selectedId) ?? null;
}

// ---------------------------------------------------------------- entries

export function sanitizeLiveContainer(value: unknown): string {
  return value === 'ts' ? 'ts' : LIVE_CONTAINER_DEFAULT;
}

export function sanitizeMirrors(value: unknown): MirrorEntry[] {
  if (!Array.isArray(value)) return [];
  const out: MirrorEntry[] = [];
  const seen = new Set<string>();
  for (const m of value) {
    if (!m || typeof m !== 'object') continue;
    const r = m as Record<string, unknown>;
    const serverUrl = stripTrailingSlashes(typeof r.serverUrl === 'string' ? r.serverUrl.trim() : '');
    const username = typeof r.username === 'string' ? r.username.trim() : '';
    const password = typeof r.password === 'string' ? r.password : '';
    if (!serverUrl || !username || !password || !/^https?:\/\//i.test(serverUrl)) continue;
    const key = JSON.stringify([serverUrl, username, password]);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ serverUrl, username, password });
  }
  return out;
}

let idCounter = 0;

export function newEntryId(): string {
  try {
    return randomUuid();
  } catch {
    idCounter++;
    return `${Date.now().toString(36)}-${idCounter.toString(36)}`;
  }
}

/** Only the operator's account can be added: the program is that operator's player. */
export function assertOperatorEntry(fields: Partial<PlaylistEntry>): void {
  if (fields.type !== 'xtream') {
    throw new Error(`[nk:creds] refusing to add a "${String(fields.type)}" playlist - activation codes only`);
  }
  if (!sameServer(fields.serverUrl, PANEL_SERVER_URL)) throw new Error('[nk:creds] refusing to add an entry for another server');
}

function trimmedUrls(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((u): u is string => typeof u === 'string').map((u) => u.trim()).filter(Boolean) : [];
}

export async function addEntry(fields: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
  assertOperatorEntry(fields);
  const state = await getState();
  // A new sign-in replaces the operator's session.
  await clearPanelTokens();
  const entry = { _id: newEntryId(), addedAt: Date.now(), ...fields } as PlaylistEntry;
  let localText: string | null = null;
  if (entry.type === 'xtream') {
    entry.serverUrl = stripTrailingSlashes(entry.serverUrl ?? '');
    entry.mirrors = sanitizeMirrors(entry.mirrors);
    entry.liveContainer = sanitizeLiveContainer(entry.liveContainer);
  } else if (entry.type === 'm3u') {
    entry.url = entry.url ?? '';
  } else if (entry.type === 'local-m3u') {
    localText = typeof entry.content === 'string' ? entry.content : '';
    delete entry.content;
    entry.sourceName = entry.sourceName ?? '';
  }
  entry.epgUrl = typeof entry.epgUrl === 'string' ? entry.epgUrl.trim() : '';
  entry.additionalEpgUrls = trimmedUrls(entry.additionalEpgUrls);
  entry.disableProviderEpg = !!entry.disableProviderEpg;
  if (!entry.title) {
    if (entry.type === 'xtream') entry.title = hostnameOf(entry.serverUrl) || 'Untitled';
    else if (entry.type === 'local-m3u') entry.title = entry.sourceName || 'Local playlist';
    else if (entry.type === 'custom') entry.title = 'Custom playlist';
    else entry.title = hostnameOf(entry.url) || 'Untitled';
  }
  // An imported text the store refuses (too large, storage failing) must not leave an
  // empty playlist behind that looks as if the file held no channels.
  if (localText !== null && !(await (await innerSteps()).setLocalContent(entry._id, localText))) {
    throw new Error('[nk:creds] the playlist text could not be stored');
  }
  await savePlaylistState({ entries: [...state.entries, entry], selectedId: entry._id });
  dispatch(ENTRIES_UPDATED);
  dispatch(ACTIVE_CHANGED, entry);
  return entry;
}

export async function updateEntry(id: string, changes: Partial<PlaylistEntry>): Promise<PlaylistEntry | null> {
  const state = await getState();
  const at = state.entries.findIndex((e) => e._id === id);
  if (at < 0) return null;
  const merged = { ...state.entries[at], ...changes } as PlaylistEntry;
  // Inline playlist text belongs to the local-content store.
  let localText: string | null = null;
  if (merged.type === 'local-m3u' || changes.type === 'local-m3u') {
    if (typeof changes.content === 'string') localText = changes.content;
    delete merged.content;
  }
  if (localText !== null && !(await (await innerSteps()).setLocalContent(id, localText))) {
    throw new Error('[nk:creds] the playlist text could not be stored');
  }
  if (typeof merged.epgUrl === 'string') merged.epgUrl = merged.epgUrl.trim();
  if (Array.isArray(merged.additionalEpgUrls)) merged.additionalEpgUrls = trimmedUrls(merged.additionalEpgUrls);
  if ('disableProviderEpg' in merged) merged.disableProviderEpg = !!merged.disableProviderEpg;
  if (merged.type === 'xtream') {
    if ('mirrors' in merged) merged.mirrors = sanitizeMirrors(merged.mirrors);
    if ('liveContainer' in merged) merged.liveContainer = sanitizeLiveContainer(merged.liveContainer);
  }
  const entries = state.entries.slice();
  entries[at] = merged;
  await savePlaylistState({ ...state, entries });
  (await innerSteps()).invalidateEntry(id);
  dispatch(ENTRIES_UPDATED);
  if (state.selectedId === id) dispatch(ACTIVE_CHANGED, await getActiveEntry());
  return merged;
}

export async function selectEntry(id: string): Promise<void> {
  const state = await getState();
  if (state.selectedId === id) return;
  const at = state.entries.findIndex((e) => e._id === id);
  if (at < 0) return;
  const entries = state.entries.slice();
  entries[at] = { ...entries[at], lastUsedAt: Date.now() };
  await savePlaylistState({ entries, selectedId: id });
  dispatch(ACTIVE_CHANGED, entries[at]);
}

// ---------------------------------------------------------------- connection views

const mirrorPins = new Map<string, number>();
if (typeof document !== 'undefined') document.addEventListener(ENTRIES_UPDATED, () => mirrorPins.clear());

export function getMirrorPin(id: string): number {
  return mirrorPins.get(id) ?? 0;
}

export function setMirrorPin(id: string, index: number): void {
  if (index > 0) mirrorPins.set(id, index);
  else mirrorPins.delete(id);
}

export function clearMirrorPin(id?: string): void {
  if (id === undefined) mirrorPins.clear();
  else mirrorPins.delete(id);
}

function operatorCredentials(entry: PlaylistEntry): { user: string; pass: string } {
  const own = { user: entry.username ?? '', pass: entry.password ?? '' };
  if (!sameServer(entry.serverUrl, PANEL_SERVER_URL)) return own;
  const token = readPlaybackToken();
  if (!token?.token) return own;
  if (token.expiresAt - Date.now() < TOKEN_RENEW_SOON_MS) void ensurePlaybackToken().catch(() => {});
  return { user: 'app', pass: token.token };
}

/** An operator account whose access code is gone (a run without a keyring kept it). */
export function lacksSignIn(entry: PlaylistEntry | null | undefined): boolean {
  return !!entry && entry.type === 'xtream' && sameServer(entry.serverUrl, PANEL_SERVER_URL) && (!entry.username || !entry.password);
}

export function xtreamCandidatesFor(entry: PlaylistEntry | null | undefined): XtreamCreds[] {
  if (!entry || entry.type !== 'xtream') return [];
  const liveContainer = sanitizeLiveContainer(entry.liveContainer);
  const out: XtreamCreds[] = [];
  if (entry.serverUrl) {
    const { user, pass } = operatorCredentials(entry);
    out.push({ host: entry.serverUrl, port: '', user, pass, liveContainer, playbackHost: entry.playbackUrl ?? '' });
  }
  for (const m of entry.mirrors ?? []) {
    if (!m.serverUrl || !m.username || !m.password) continue;
    out.push({ host: m.serverUrl, port: '', user: m.username, pass: m.password, liveContainer, playbackHost: '' });
  }
  return out;
}

export function entryToCreds(entry: PlaylistEntry | null | undefined): XtreamCreds {
  const plain = (host: string): XtreamCreds => ({ host, port: '', user: '', pass: '', liveContainer: 'm3u8', playbackHost: '' });
  if (!entry) return plain('');
  if (entry.type === 'm3u') return plain(entry.url ?? '');
  if (entry.type === 'local-m3u') return plain(LOCAL_M3U_SCHEME + entry._id);
  if (entry.type === 'custom') return plain(CUSTOM_PLAYLIST_SCHEME + entry._id);
  const candidates = xtreamCandidatesFor(entry);
  if (candidates.length > 0) return candidates[Math.min(getMirrorPin(entry._id), candidates.length - 1)];
  return {
    host: entry.serverUrl ?? '',
    port: '',
    user: entry.username ?? '',
    pass: entry.password ?? '',
    liveContainer: sanitizeLiveContainer(entry.liveContainer),
    playbackHost: entry.playbackUrl ?? '',
  };
}

export async function loadCreds(): Promise<XtreamCreds> {
  return entryToCreds(await getActiveEntry());
}

export function playbackBase(creds: XtreamCreds | null | undefined): string {
  if (!creds) return '';
  return creds.playbackHost ? fmtBase(creds.playbackHost) : fmtBase(creds.host, creds.port);
}

const preconnected = new Set<string>();

export function preconnectPlaybackHost(creds: XtreamCreds | null | undefined): void {
  let origin = '';
  try {
    origin = new URL(playbackBase(creds)).origin;
  } catch {
    return;
  }
  if (!origin || origin === 'null' || preconnected.has(origin)) return;
  preconnected.add(origin);
  const link = document.createElement('link');
  link.rel = 'preconnect';
  link.href = origin;
  document.head.append(link);
}

/** The playback hosts the operator announced for its own entries, in the loaded state. */
export function operatorPlaybackHosts(): string[] {
  const hosts: string[] = [];
  for (const entry of current?.entries ?? []) {
    if (entry.type !== 'xtream' || !sameServer(entry.serverUrl, PANEL_SERVER_URL)) continue;
    const host = hostnameOf(entry.playbackUrl);
    if (host) hosts.push(host);
  }
  return hosts;
}

export async function setPlaybackUrl(id: string, address: string): Promise<void> {
  const url = stripTrailingSlashes(safeHttpUrl(address));
  if (!url) return;
  const state = await getState();
  const at = state.entries.findIndex((e) => e._id === id);
  const entry = state.entries[at];
  if (!entry || entry.type !== 'xtream' || entry.playbackUrl === url) return;
  const entries = state.entries.slice();
  entries[at] = { ...entry, playbackUrl: url };
  await savePlaylistState({ ...state, entries });
  dispatch(ENTRIES_UPDATED);
  logger.info('[nk:creds] playback host set by panel:', url);
}

// ---------------------------------------------------------------- sign-out

export async function signOut(): Promise<string[]> {
  const failed: string[] = [];
  const known = current?.entries.map((e) => e._id) ?? [];
  await prepareDownloadsForSignOut().catch(() => {});
  // What the profile sync still holds goes up first, but a slow operator does not hold the
  // sign-out up: its progress marks are removed whenever the flush settles.
  const flushed: Promise<unknown> = import('../operator/index')
    .then((m) => m.flushProfileSync())
    .catch(() => {});
  await Promise.race([flushed, new Promise((r) => setTimeout(r, SIGN_OUT_FLUSH_WAIT_MS))]);
  try {
    await (await innerSteps()).clearCache();
  } catch (e) {
    failed.push('cache');
    logger.warn('[nk:creds] sign-out: cache wipe failed:', e);
  }
  try {
    await (await innerSteps()).wipeLocalContent();
  } catch (e) {
    failed.push('local playlists');
    logger.warn('[nk:creds] sign-out: local playlist wipe failed:', e);
  }
  try {
    const keep: [string, string][] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith('nk_locale')) keep.push([k, localStorage.getItem(k) ?? '']);
    }
    localStorage.clear();
    for (const [k, v] of keep) localStorage.setItem(k, v);
    void flushed.then(() => {
      try {
        for (let i = localStorage.length - 1; i >= 0; i--) {
          const k = localStorage.key(i);
          if (k && k.startsWith('nk_profile_progress__')) localStorage.removeItem(k);
        }
      } catch {
        // storage that cannot be read holds no marks either
      }
    });
  } catch (e) {
    failed.push('local storage');
    logger.warn('[nk:creds] sign-out: localStorage wipe failed:', e);
  }
  try {
    sessionStorage.clear();
  } catch (e) {
    failed.push('session storage');
    logger.warn('[nk:creds] sign-out: sessionStorage wipe failed:', e);
  }
  try {
    for (const part of document.cookie.split(';')) {
      const name = part.split('=')[0]?.trim();
      if (name) expireCookie(name);
    }
  } catch (e) {
    failed.push('cookies');
    logger.warn('[nk:creds] sign-out: cookie wipe failed:', e);
  }
  try {
    const store = await openCredsStore();
    if (store) {
      for (const k of await store.keys()) await store.delete(k);
      await store.save();
    }
    const records = known.map(passwordKey).filter((k): k is string => !!k);
    await Promise.all(records.map((k) => deleteSecret(k)));
    await clearPanelTokens();
    // Records of entries this page never saw (a crash between two saves) go too.
    await clearSecrets();
  } catch (e) {
    failed.push('credential store');
    logger.warn('[nk:creds] sign-out: credential store wipe failed:', e);
  }
  memo = null;
  current = null;
  recordCopies.clear();
  mirrorPins.clear();
  return failed;
}

export async function removeEntry(_id?: string): Promise<void> {
  const failed = await signOut();
  if (failed.length > 0)
    throw Object.assign(new Error(`[nk:creds] sign-out incomplete: ${failed.join(', ')}`), { failed });
  location.assign('/login');
}

export async function refreshActive(): Promise<void> {
  const entry = await getActiveEntry();
  if (!entry) return;
  let result: Awaited<ReturnType<InnerSteps['warmupActive']>> | null = null;
  try {
    result = await (await innerSteps()).warmupActive(entry._id, { force: true });
  } catch (e) {
    logger.warn('[nk:creds] refreshActive: warmupActive threw', e);
    result = null;
  }
  dispatch(ACTIVE_CHANGED, entry);
  if (result && Object.keys(result.errors ?? {}).length >= 3) throw new Error('Refresh failed for all kinds');
}

/** Forgets the page memory of this module (tests). */
export function resetPlaylistsForTests(): void {
  memo = null;
  current = null;
  storeHandle = null;
  recordCopies.clear();
  mirrorPins.clear();
  preconnected.clear();
  idCounter = 0;
}
