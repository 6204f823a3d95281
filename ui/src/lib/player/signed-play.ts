/**
 * Short-lived signed play addresses from the operator's own service. When the active playlist
 * is the operator's account, a title can be played from an address the stream servers signed
 * for this device and profile instead of one built from the playlist's credentials. Addresses
 * are cached per title and profile, a refusal backs off for ten minutes, and every signed
 * address the player stops using is reported back through a small queue that survives restarts.
 * Null from here always means: play the playlist entry's own address.
 */
import { isPanelEntry, getActiveEntry } from '../catalogue/index';
import { forceRenewPlaybackToken, panelApi, readPlaybackToken } from '../operator/index';
import { activeProfileId } from '../base/index';
import { logger } from '../shell/index';
import { deviceId } from '../base/index';

export const REUSE_MARGIN_MS = 30 * 60_000;
export const REFUSAL_BACKOFF_MS = 10 * 60_000;
export const RELEASE_QUEUE_KEY = 'nk_play_releases';
export const RELEASE_QUEUE_MAX = 5;
const PROFILES_MODE_KEY = 'nk_profiles_mode';

export interface SignedPlayUrl {
  url: string;
  fallback: string | null;
  expiresAt: number;
  edge: string | null;
  fallbackEdge: string | null;
}

export class DownloadBusyError extends Error {
  constructor() {
    super('download_busy');
    this.name = 'DownloadBusyError';
  }
}

const byKey = new Map<string, SignedPlayUrl>();
const everSigned = new Set<string>();
const refusedAt = new Map<string, number>();
const inFlight = new Map<string, Promise<SignedPlayUrl | null>>();
let flushing: Promise<void> | null = null;

function isHttps(v: unknown): v is string {
  return typeof v === 'string' && v.startsWith('https://');
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' && v ? v : null;
}

/** Milliseconds since the epoch; small numbers are seconds, texts are dates. */
export function readExpiry(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return v < 1_000_000_000_000 ? v * 1000 : v;
  if (typeof v === 'string') {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : 0;
  }
  return 0;
}

/** The accepted answer of "/play": only https addresses are ever played from it. */
export function parseSignedPlay(body: unknown): SignedPlayUrl | null {
  if (!body || typeof body !== 'object') return null;
  const b = body as Record<string, unknown>;
  if (!isHttps(b.url)) return null;
  return {
    url: b.url,
    fallback: isHttps(b.fallback) ? b.fallback : null,
    expiresAt: readExpiry(b.expiresAt),
    edge: textOrNull(b.edge),
    fallbackEdge: textOrNull(b.fallbackEdge),
  };
}

export function signedPlayProfileId(): string | null {
  try {
    if (localStorage.getItem(PROFILES_MODE_KEY) !== 'remote') return null;
  } catch {
    return null;
  }
  const id = activeProfileId();
  return id && id !== 'main' ? id : null;
}

function keyOf(kind: string, id: string | number): string {
  return `${kind}:${id}:${signedPlayProfileId() ?? ''}`;
}

async function operatorPlaylistActive(): Promise<boolean> {
  try {
    return isPanelEntry(await getActiveEntry());
  } catch {
    return false;
  }
}

function statusOf(e: unknown): number | undefined {
  const s = (e as { status?: unknown } | null)?.status;
  return typeof s === 'number' ? s : undefined;
}

function playBody(kind: string, id: string | number, purpose: 'play' | 'download', avoid?: string): string {
  const body: Record<string, unknown> = { kind, id: Number(id), deviceId: deviceId(), purpose };
  const profileId = signedPlayProfileId();
  if (profileId) body.profileId = profileId;
  if (avoid) body.avoid = avoid;
  return JSON.stringify(body);
}

function postPlay(body: string): Promise<unknown> {
  return panelApi('/play', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
}

export interface SignedPlayOptions {
  refresh?: boolean;
  avoid?: string;
  minValidMs?: number;
}

export function requestSignedPlayUrl(kind: string, id: string | number | null | undefined, options: SignedPlayOptions = {}): Promise<SignedPlayUrl | null> {
  if (id === null || id === undefined || id === '') return Promise.resolve(null);
  const key = keyOf(kind, id);
  if (!options.refresh && !options.avoid) {
    const cached = byKey.get(key);
    const margin = Math.max(REUSE_MARGIN_MS, options.minValidMs ?? 0);
    if (cached && cached.expiresAt - Date.now() > margin) return Promise.resolve(cached);
    const refused = refusedAt.get(key);
    if (refused !== undefined && Date.now() - refused < REFUSAL_BACKOFF_MS) return Promise.resolve(null);
    const running = inFlight.get(key);
    if (running) return running;
  }
  const request = (async (): Promise<SignedPlayUrl | null> => {
    if (!(await operatorPlaylistActive())) return null;
    try {
      const answer = parseSignedPlay(await postPlay(playBody(kind, id, 'play', options.avoid)));
      if (!answer) return null;
      byKey.set(key, answer);
      everSigned.add(answer.url);
      if (answer.fallback) everSigned.add(answer.fallback);
      refusedAt.delete(key);
      return answer;
    } catch (e) {
      const status = statusOf(e);
      if (status === 409) refusedAt.set(key, Date.now());
      else logger.warn('[nk:play] no signed URL, using the entry URL:', status ?? (e as Error)?.message ?? e);
      return null;
    }
  })();
  inFlight.set(key, request);
  void request.finally(() => {
    if (inFlight.get(key) === request) inFlight.delete(key);
  });
  return request;
}

export function prefetchSignedPlayUrl(kind: string, id: string | number): void {
  requestSignedPlayUrl(kind, id).catch(() => {});
}

export function forgetSignedPlayUrl(kind: string, id: string | number): void {
  byKey.delete(keyOf(kind, id));
}

export async function requestSignedDownloadUrl(kind: string, id: string | number | null | undefined): Promise<SignedPlayUrl | null> {
  if (id === null || id === undefined || id === '') return null;
  if (!(await operatorPlaylistActive())) return null;
  try {
    const answer = parseSignedPlay(await postPlay(playBody(kind, id, 'download')));
    if (answer) everSigned.add(answer.url);
    return answer;
  } catch (e) {
    if (statusOf(e) !== 409) throw e;
    if ((e as { code?: unknown }).code === 'download_busy') throw new DownloadBusyError();
    return null;
  }
}

export async function playbackTokenRenewed(): Promise<boolean> {
  try {
    const before = readPlaybackToken()?.token ?? '';
    const after = await forceRenewPlaybackToken();
    return !!after && after !== before;
  } catch {
    return false;
  }
}

export function isSignedPlayUrl(address: string): boolean {
  if (everSigned.has(address)) return true;
  try {
    const u = new URL(address);
    return u.pathname.startsWith('/hls/') && u.searchParams.has('token');
  } catch {
    return false;
  }
}

function readQueue(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(RELEASE_QUEUE_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function writeQueue(queue: string[]): void {
  try {
    localStorage.setItem(RELEASE_QUEUE_KEY, JSON.stringify(queue.slice(-RELEASE_QUEUE_MAX)));
  } catch {
    // a release that cannot be queued only lets its address expire on its own
  }
}

export function releasePlayUrl(address: string): void {
  if (!isSignedPlayUrl(address)) return;
  for (const [key, v] of byKey) if (v.url === address || v.fallback === address) byKey.delete(key);
  writeQueue([...readQueue().filter((a) => a !== address), address]);
  void flushPlayReleases();
}

/** Sends the queued releases one by one; each address gets one attempt per flush. */
export function flushPlayReleases(): Promise<void> {
  if (flushing) return flushing;
  const run = (async () => {
    const sent = new Set<string>();
    for (let queue = readQueue(); queue.length; queue = readQueue()) {
      const address = queue[0];
      // Storage that keeps refusing the shorter queue must not turn this into a loop.
      if (sent.has(address)) break;
      sent.add(address);
      await panelApi('/play/release', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ url: address }),
      }).catch(() => {});
      writeQueue(readQueue().filter((a) => a !== address));
    }
  })();
  // Cleared once it has settled: a flush of an empty queue ends before it is stored, and
  // clearing it from inside would leave it stored for good, every later flush answered by it.
  flushing = run;
  void run.finally(() => {
    if (flushing === run) flushing = null;
  }).catch(() => {});
  return run;
}

/** Forgets the page-memory caches (tests). */
export function resetSignedPlayForTests(): void {
  byKey.clear();
  everSigned.clear();
  refusedAt.clear();
  inFlight.clear();
  flushing = null;
}
