/**
 * Whether a programme can be replayed, and the archive address of a past programme: the
 * Xtream timeshift forms and the catch-up attributes of M3U channels. Everything here works
 * in source time; callers turn guide times back with `guideToSourceTime` first. The builders
 * never throw for ordinary input: no address is null.
 */

export interface CatchupChannel {
  tvArchive?: number | string | null;
  tvArchiveDuration?: number | string | null;
  url?: string | null;
  catchup?: string | null;
  catchupSource?: string | null;
  catchupDays?: number | string | null;
}

export interface CatchupTimes {
  startUtcMs: number;
  stopUtcMs: number;
  nowUtcMs: number;
  catchupCorrectionHours?: number | null;
  catchupId?: string | null;
}

export interface XtreamTimeshiftRequest {
  baseUrl: string;
  username: string;
  password: string;
  streamId: number | string;
  startUtcMs: number;
  catchupCorrectionMs?: number;
  serverOffsetMs: number;
  durationMinutes: number;
  extension: string;
  form: string;
}

export interface CatchupProfile {
  granularitySeconds: number;
  terminates: boolean;
}

export interface XtreamLiveAddress {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string;
  extension: string;
}

export const XTREAM_CATCHUP_PROFILE: Readonly<CatchupProfile> = Object.freeze({ granularitySeconds: 60, terminates: true });

const DAY_MS = 86_400_000;
const DEFAULT_ARCHIVE_DAYS = 7;

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

export function hasCatchup(channel: CatchupChannel | null | undefined): boolean {
  if (!channel) return false;
  return Number(channel.tvArchive) === 1 || text(channel.catchup).trim() !== '' || text(channel.catchupSource).trim() !== '';
}

export function archiveDays(channel: CatchupChannel | null | undefined): number {
  const positive = (v: unknown): number | null => {
    if (v === null || v === undefined || v === '') return null;
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? n : null;
  };
  return positive(channel?.tvArchiveDuration) ?? positive(channel?.catchupDays) ?? DEFAULT_ARCHIVE_DAYS;
}

export function isReplayable(channel: CatchupChannel | null | undefined, start: number, now: number): boolean {
  return hasCatchup(channel) && now - archiveDays(channel) * DAY_MS <= start && start < now;
}

export function timeshiftMinutes(start: number, stop: number, now: number): number {
  return Math.max(1, Math.ceil((Math.min(stop, now) - start) / 60_000));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

function timeshiftStamp(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}:${pad2(d.getUTCHours())}-${pad2(d.getUTCMinutes())}`;
}

export function buildXtreamTimeshiftUrl(r: XtreamTimeshiftRequest): string {
  const base = text(r.baseUrl).replace(/\/+$/, '');
  const user = encodeURIComponent(text(r.username));
  const pass = encodeURIComponent(text(r.password));
  const stream = encodeURIComponent(text(r.streamId));
  const ext = text(r.extension).replace(/^\.+/, '');
  const stamp = timeshiftStamp(r.startUtcMs - (r.catchupCorrectionMs ?? 0) + r.serverOffsetMs);
  if (r.form === 'rest') return `${base}/timeshift/${user}/${pass}/${r.durationMinutes}/${stamp}/${stream}.${ext}`;
  return `${base}/streaming/timeshift.php?username=${user}&password=${pass}&stream=${stream}&start=${encodeURIComponent(stamp)}&duration=${r.durationMinutes}`;
}

const QUARTER_HOUR_MS = 900_000;

/** How far the server's wall clock runs from UTC, from its account answer's server information. */
export function xtreamServerOffsetMs(info: unknown, now: number = Date.now()): number {
  const o = (info && typeof info === 'object' ? info : {}) as Record<string, unknown>;
  if (o.time_now !== undefined && o.time_now !== null && o.timestamp_now !== undefined && o.timestamp_now !== null) {
    const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/.exec(text(o.time_now).trim());
    const stamp = Number(o.timestamp_now);
    if (m && Number.isFinite(stamp)) {
      const wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
      if (Number.isFinite(wall)) return Math.round((wall - stamp * 1000) / QUARTER_HOUR_MS) * QUARTER_HOUR_MS;
    }
  }
  if (typeof o.timezone === 'string' && o.timezone.trim()) {
    try {
      const parts = new Intl.DateTimeFormat('en-US', { timeZone: o.timezone.trim(), timeZoneName: 'longOffset' }).formatToParts(new Date(now));
      const name = parts.find((p) => p.type === 'timeZoneName')?.value ?? '';
      const m = /GMT([+-])(\d{2}):(\d{2})/.exec(name);
      if (!m) return 0;
      const ms = (+m[2] * 60 + +m[3]) * 60_000;
      return m[1] === '-' ? -ms : ms;
    } catch {
      return 0;
    }
  }
  return 0;
}

export function parseXtreamLiveUrl(address: string | null | undefined): XtreamLiveAddress | null {
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)\/(?:live\/)?([^/?#]+)\/([^/?#]+)\/([^/?#.]+)(\.m3u8|\.ts)?(\?.*)?$/i.exec(text(address).trim());
  if (!m) return null;
  const dec = (s: string) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  };
  return {
    baseUrl: m[1],
    username: dec(m[2]),
    password: dec(m[3]),
    streamId: dec(m[4]),
    extension: m[5] ? m[5].slice(1).toLowerCase() : 'ts',
  };
}

// ---------------------------------------------------------------- M3U catch-up

const FLUSSONIC_MODES = new Set(['flussonic', 'flussonic-hls', 'flussonic-ts', 'fs']);
const SEEK_KEY = /(?:^|[?&])(?:playseek|tvdr)=/i;
const END_PLACEHOLDER = /\{utcend(?::[^}]*)?\}|\$\{end(?::[^}]*)?\}|\{duration(?::\d+)?\}|\$\{duration\}|\$\{\(e\)[^}]*\}/;

function modeOf(channel: CatchupChannel): string {
  const mode = text(channel.catchup).trim().toLowerCase();
  return mode === 'timeshift' ? 'shift' : mode;
}

function localFormat(ms: number, format: string, tokens: RegExp, value: (d: Date, token: string) => string): string {
  const d = new Date(ms);
  return format.replace(tokens, (token) => value(d, token));
}

const LONG_TOKENS = /yyyy|yy|MM|M|dd|d|HH|H|mm|m|ss|s/g;
function longToken(d: Date, token: string): string {
  switch (token) {
    case 'yyyy': return String(d.getFullYear()).padStart(4, '0');
    case 'yy': return pad2(d.getFullYear() % 100);
    case 'MM': return pad2(d.getMonth() + 1);
    case 'M': return String(d.getMonth() + 1);
    case 'dd': return pad2(d.getDate());
    case 'd': return String(d.getDate());
    case 'HH': return pad2(d.getHours());
    case 'H': return String(d.getHours());
    case 'mm': return pad2(d.getMinutes());
    case 'm': return String(d.getMinutes());
    case 'ss': return pad2(d.getSeconds());
    default: return String(d.getSeconds());
  }
}

const SHORT_TOKENS = /[YmdHMS]/g;
function shortToken(d: Date, token: string): string {
  switch (token) {
    case 'Y': return String(d.getFullYear()).padStart(4, '0');
    case 'm': return pad2(d.getMonth() + 1);
    case 'd': return pad2(d.getDate());
    case 'H': return pad2(d.getHours());
    case 'M': return pad2(d.getMinutes());
    default: return pad2(d.getSeconds());
  }
}

export function expandCatchupTemplate(template: string, times: CatchupTimes): string {
  const C = (Number(times.catchupCorrectionHours) || 0) * 3_600_000;
  const E = SEEK_KEY.test(template) ? times.stopUtcMs : Math.min(times.stopUtcMs, times.nowUtcMs);
  const D = Math.floor((E - times.startUtcMs) / 1000);
  const O = Math.floor((times.nowUtcMs - (times.startUtcMs - C)) / 1000);
  const B = times.startUtcMs - C;
  const F = E - C;
  const N = times.nowUtcMs;
  const secs = (ms: number) => String(Math.floor(ms / 1000));
  let s = template;
  s = s.replace(/\$\{\((b|e)\)([^}]*)\}/g, (_w, which: string, format: string) =>
    localFormat(which === 'b' ? B : F, format, LONG_TOKENS, longToken),
  );
  s = s.replace(/\{(duration|offset):(\d+)\}/g, (whole, what: string, n: string) => {
    const by = Number(n);
    if (!(by > 0)) return whole;
    return String(Math.floor((what === 'duration' ? D : O) / by));
  });
  const formatted: [RegExp, number][] = [
    [/(?<!\$)\{utc:([^}]*)\}/g, B],
    [/\$\{start:([^}]*)\}/g, B],
    [/(?<!\$)\{utcend:([^}]*)\}/g, F],
    [/\$\{end:([^}]*)\}/g, F],
    [/(?<!\$)\{lutc:([^}]*)\}/g, N],
    [/\$\{now:([^}]*)\}/g, N],
    [/\$\{timestamp:([^}]*)\}/g, N],
  ];
  for (const [re, ms] of formatted) s = s.replace(re, (_w, format: string) => localFormat(ms, format, SHORT_TOKENS, shortToken));
  const b = new Date(B);
  const plain: [string, string][] = [
    ['{utc}', secs(B)],
    ['${start}', secs(B)],
    ['{utcend}', secs(F)],
    ['${end}', secs(F)],
    ['{lutc}', secs(N)],
    ['${now}', secs(N)],
    ['${timestamp}', secs(N)],
    ['${duration}', String(D)],
    ['{duration}', String(D)],
    ['${offset}', String(O)],
    ['{Y}', String(b.getFullYear())],
    ['{m}', pad2(b.getMonth() + 1)],
    ['{d}', pad2(b.getDate())],
    ['{H}', pad2(b.getHours())],
    ['{M}', pad2(b.getMinutes())],
    ['{S}', pad2(b.getSeconds())],
  ];
  for (const [from, to] of plain) s = s.split(from).join(to);
  if (times.catchupId !== null && times.catchupId !== undefined) s = s.split('{catchup-id}').join(times.catchupId);
  return s;
}

function withUtcParameters(url: string, times: CatchupTimes): string {
  return `${url}${url.includes('?') ? '&' : '?'}${expandCatchupTemplate('utc={utc}&lutc={lutc}', times)}`;
}

function flussonicUrl(url: string, mode: string, times: CatchupTimes): string | null {
  const C = (Number(times.catchupCorrectionHours) || 0) * 3_600_000;
  const S = Math.floor((times.startUtcMs - C) / 1000);
  const R = Math.max(0, Math.floor((times.nowUtcMs - (times.startUtcMs - C)) / 1000));
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)\/(.+)\/([^/?#]+)(\?.*)?$/i.exec(url);
  if (!m) return null;
  const [, origin, path, name] = m;
  const q = m[4] ?? '';
  if (name.endsWith('mpegts')) return `${origin}/${path}/timeshift_abs-${S}.ts${q}`;
  if (name.endsWith('.m3u8')) {
    const stem = name.slice(0, -'.m3u8'.length);
    return stem === 'index'
      ? `${origin}/${path}/timeshift_rel-${R}.m3u8${q}`
      : `${origin}/${path}/${stem}-timeshift_rel-${R}.m3u8${q}`;
  }
  if (mode === 'flussonic-ts' || mode === 'fs') return `${origin}/${path}/timeshift_abs-${S}.ts${q}`;
  return `${origin}/${path}/timeshift_rel-${R}.m3u8${q}`;
}

export function buildCatchupUrl(channel: CatchupChannel | null | undefined, times: CatchupTimes): string | null {
  const url = text(channel?.url).trim();
  if (!channel || !url) return null;
  const mode = modeOf(channel);
  const template = text(channel.catchupSource);
  switch (mode) {
    case '':
    case 'default':
      return template ? expandCatchupTemplate(template, times) : withUtcParameters(url, times);
    case 'append':
      return template ? url + expandCatchupTemplate(template, times) : withUtcParameters(url, times);
    case 'shift':
      return withUtcParameters(url, times);
    case 'xc':
      return null;
    case 'vod':
      if (template) return expandCatchupTemplate(template, times);
      return times.catchupId !== null && times.catchupId !== undefined ? expandCatchupTemplate('{catchup-id}', times) : null;
    default:
      if (FLUSSONIC_MODES.has(mode)) return flussonicUrl(url, mode, times);
      return template ? expandCatchupTemplate(template, times) : null;
  }
}

export function catchupProfile(channel: CatchupChannel | null | undefined): CatchupProfile {
  const mode = channel ? modeOf(channel) : '';
  if (mode === 'xc') return { ...XTREAM_CATCHUP_PROFILE };
  if (FLUSSONIC_MODES.has(mode)) return { granularitySeconds: 1, terminates: false };
  if (mode === 'vod') return { granularitySeconds: 1, terminates: true };
  if (mode === 'shift') return { granularitySeconds: 1, terminates: false };
  const template = text(channel?.catchupSource);
  if (!template || SEEK_KEY.test(template)) return { granularitySeconds: 1, terminates: false };
  return { granularitySeconds: 1, terminates: END_PLACEHOLDER.test(template) };
}
