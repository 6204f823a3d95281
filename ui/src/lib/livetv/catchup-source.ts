/**
 * Finding an archive address a provider accepts for a channel and a time range. M3U
 * channels carry their own catch-up rule; Xtream providers take one of two address forms
 * in one or two containers, and which one works differs between providers, so each is
 * probed in turn and the one that answered is remembered per playlist and tried first.
 */
import {
  XTREAM_CATCHUP_PROFILE,
  buildCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupProfile,
  parseXtreamLiveUrl,
  timeshiftMinutes,
  xtreamServerOffsetMs,
  type CatchupChannel,
  type CatchupProfile,
} from '../guide/index';
import { PROBE_LIMIT_MS, alignStart } from './timeshift';

export type CatchupKindHint = 'hls' | 'ts';

export interface CatchupSource {
  src: string;
  kindHint: CatchupKindHint;
  effectiveStartUtcMs: number;
  profile: CatchupProfile;
}

export interface CatchupSourceChannel extends CatchupChannel {
  id: number;
  catchupCorrection?: number | null;
}

export interface CatchupCreds {
  /** The playback base address (scheme, host and port). */
  base: string;
  user: string;
  pass: string;
}

export interface CatchupVariant {
  form: 'rest' | 'legacy';
  extension: 'm3u8' | 'ts';
}

/** What the search needs of the page: account facts, a fetch, storage, a clock. */
export interface CatchupSourceEnv {
  now(): number;
  serverInfo(playlistId: string): unknown;
  /** The account answer, fetched when needed; null on failure. */
  fetchAccount(playlistId: string): Promise<{ server_info?: unknown; user_info?: unknown } | null>;
  userInfo(playlistId: string): unknown;
  fetch(url: string, init: { headers?: Record<string, string>; signal?: AbortSignal }): Promise<Response>;
  readStorage(key: string): string | null;
  writeStorage(key: string, value: string): void;
  canAbort: boolean;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
}

export interface CatchupRequest {
  playlistId: string;
  creds: CatchupCreds | null;
  channel: CatchupSourceChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
  /**
   * The replay goes on where it broke off: the remembered address form played a moment ago
   * and is taken without a probe. A probe in the middle of the network blip that broke the
   * replay would fail every form and drop the replay to live.
   */
  continuing?: boolean;
}

export const variantKey = (playlistId: string) => `nk_catchup_variant:${playlistId}`;

const hintOf = (url: string): CatchupKindHint => {
  let path = url;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split(/[?#]/)[0];
  }
  return /\.m3u8$/i.test(path) ? 'hls' : 'ts';
};

export function readVariant(env: Pick<CatchupSourceEnv, 'readStorage'>, playlistId: string): CatchupVariant | null {
  try {
    const v = JSON.parse(env.readStorage(variantKey(playlistId)) ?? 'null') as Partial<CatchupVariant> | null;
    if (v && (v.form === 'rest' || v.form === 'legacy') && (v.extension === 'm3u8' || v.extension === 'ts')) return { form: v.form, extension: v.extension };
  } catch {
    /* an unreadable memory is no memory */
  }
  return null;
}

/** The extensions the account may play, and the order in which to try the address forms. */
export function variantOrder(allowedFormats: unknown, remembered: CatchupVariant | null): CatchupVariant[] {
  const formats = Array.isArray(allowedFormats) ? allowedFormats.map((f) => String(f).toLowerCase()) : null;
  const extensions: CatchupVariant['extension'][] = !formats || formats.includes('m3u8') ? ['m3u8', 'ts'] : ['ts'];
  const all: CatchupVariant[] = [];
  for (const extension of extensions) for (const form of ['rest', 'legacy'] as const) all.push({ form, extension });
  if (!remembered || !extensions.includes(remembered.extension)) return all;
  return [remembered, ...all.filter((v) => v.form !== remembered.form || v.extension !== remembered.extension)];
}

async function probe(env: CatchupSourceEnv, url: string, extension: string): Promise<boolean> {
  if (!env.canAbort) return true;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_LIMIT_MS);
  try {
    const res = await env.fetch(url, { headers: extension === 'ts' ? { Range: 'bytes=0-1' } : undefined, signal: abort.signal });
    void res.body?.cancel().catch(() => {});
    return res.status === 200 || res.status === 206;
  } catch (e) {
    env.log.info('[nk:catchup] variant probe failed:', e instanceof Error ? e.message : String(e));
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function serverInfoOf(env: CatchupSourceEnv, playlistId: string): Promise<unknown> {
  const cached = env.serverInfo(playlistId);
  if (cached) return cached;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const late = new Promise<null>((r) => (timer = setTimeout(() => r(null), PROBE_LIMIT_MS)));
  const job = env.fetchAccount(playlistId).then((a) => a?.server_info ?? null, () => null);
  const info = await Promise.race([job, late]);
  if (timer !== null) clearTimeout(timer);
  return info;
}

async function xtreamSearch(
  env: CatchupSourceEnv,
  r: CatchupRequest,
  base: string,
  user: string,
  pass: string,
  streamId: string,
  correctionMs: number,
): Promise<CatchupSource | null> {
  const now = env.now();
  const durationMinutes = timeshiftMinutes(r.startUtcMs, r.stopUtcMs, now);
  const serverOffsetMs = xtreamServerOffsetMs(await serverInfoOf(env, r.playlistId), now);
  const userInfo = env.userInfo(r.playlistId) as { allowed_output_formats?: unknown } | null;
  const remembered = readVariant(env, r.playlistId);
  for (const v of variantOrder(userInfo?.allowed_output_formats, remembered)) {
    const src = buildXtreamTimeshiftUrl({
      baseUrl: base,
      username: user,
      password: pass,
      streamId,
      startUtcMs: r.startUtcMs,
      catchupCorrectionMs: correctionMs,
      serverOffsetMs,
      durationMinutes,
      extension: v.extension,
      form: v.form,
    });
    const proven = r.continuing === true && v === remembered;
    if (!proven && !(await probe(env, src, v.extension))) continue;
    env.writeStorage(variantKey(r.playlistId), JSON.stringify(v));
    return {
      src,
      kindHint: v.extension === 'm3u8' ? 'hls' : 'ts',
      effectiveStartUtcMs: alignStart(r.startUtcMs, 'minute').mountedStart,
      profile: { ...XTREAM_CATCHUP_PROFILE },
    };
  }
  env.log.warn('[nk:catchup] all timeshift variants failed', { playlistId: r.playlistId, streamId });
  return null;
}

export async function resolveCatchupSource(env: CatchupSourceEnv, r: CatchupRequest): Promise<CatchupSource | null> {
  const { channel } = r;
  const mode = String(channel.catchup ?? '').trim().toLowerCase();
  if (channel.url && mode !== 'xc') {
    const src = buildCatchupUrl(channel, {
      startUtcMs: r.startUtcMs,
      stopUtcMs: r.stopUtcMs,
      nowUtcMs: env.now(),
      catchupCorrectionHours: channel.catchupCorrection ?? null,
      catchupId: r.catchupId ?? null,
    });
    if (!src) return null;
    return { src, kindHint: hintOf(src), effectiveStartUtcMs: alignStart(r.startUtcMs, 'second').mountedStart, profile: catchupProfile(channel) };
  }
  const correctionMs = (Number(channel.catchupCorrection) || 0) * 3_600_000;
  if (mode === 'xc') {
    const parsed = parseXtreamLiveUrl(channel.url);
    if (!parsed) return null;
    return xtreamSearch(env, r, parsed.baseUrl, parsed.username, parsed.password, parsed.streamId, correctionMs);
  }
  const creds = r.creds;
  if (!creds?.base || !creds.user || !creds.pass) return null;
  return xtreamSearch(env, r, creds.base, creds.user, creds.pass, String(channel.id), correctionMs);
}
