/**
 * Inside the desktop program the catalogue downloads go to the backend's warm-up job: the
 * page asks for the kinds it lacks, follows the job through its events and a status poll,
 * reads each staged answer, turns it into rows, stores them and acknowledges them. The page
 * follows one backend job at a time; a second start that the backend joins to the running job
 * adds trackers to the same record.
 */
import { EVENTS } from '../base/index';
import { invoke, isDesktopShell, listen, type Unlisten, readStaged, readStagedPieces } from '../desktop/index';
import { logger, networkTimeoutSeconds, userAgentSetting } from '../shell/index';
import { tell } from './warmup-events';
import { ensureUserInfo } from './account';
import { getCachedRaw, hasInflightFetch, hydrate, invalidateCustomDependents, rowsForViewer, setCached } from './cache';
import {
  CATALOG_WARMED_EVENT, CATALOG_WARMING_BYTES_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT, CHANNELS_TTL_MS, SERIES_TTL_MS, VOD_TTL_MS, ensureLive, ensureSeries, ensureVod, m3uPlaylistRowsInSlices, m3uSourceOptions, rememberM3uEpg,
} from './loaders';
import { adoptXtreamRefill } from './panel-sync';
import { entryToCreds, getEntries, getMirrorPin, setMirrorPin, xtreamCandidatesFor } from './playlists';
import { DEFAULT_BROWSER_UA, splitUrlCredentials } from '../net/index';
import { buildApiUrl, isCustomHost, isLikelyM3USource, isLocalM3UHost, toCategoryMap, toLiveChannelRows, toSeriesRows, toVodRows } from './rows';
import { Slicer } from './slices';
import type { LiveChannelRow, PlaylistEntry, SeriesRow, VodRow, XtreamCreds } from './types';

export const STATUS_POLL_INTERVAL_MS = 2_500;
export const MAX_POLL_FAILURES = 3;
export const MIN_JOB_TIMEOUT_MS = 8_000;

export type Kind = 'live' | 'vod' | 'series';
export const KINDS: readonly Kind[] = ['live', 'vod', 'series'];
type Rows = LiveChannelRow[] | VodRow[] | SeriesRow[];

export interface WarmupResult {
  live: LiveChannelRow[];
  vod: VodRow[];
  series: SeriesRow[];
  errors: Record<string, string>;
}

interface StagedFile {
  step: string;
  path: string;
}
interface KindStatus {
  kind: Kind;
  state: string;
  bytes?: number;
  totalBytes?: number;
  winningMirrorIndex?: number | null;
  stagedFiles?: StagedFile[];
  error?: string | null;
}
interface JobStatus {
  jobId: string;
  playlistId: string;
  state: string;
  kinds: KindStatus[];
}

export interface NativeContext {
  pid: string;
  isM3U: boolean;
  entry: PlaylistEntry;
  sourceUrl: string;
}

interface KindTracker {
  cacheKind: string;
  rows: Rows;
  error: string | null;
  settled: boolean;
  ingesting: boolean;
  settlePromise: Promise<void>;
  resolveSettle: () => void;
}

export const cacheKindOf = (kind: Kind, isM3U: boolean): string => (kind === 'live' && isM3U ? 'm3u' : kind);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));


function progress(playlistId: string, kind: Kind, status: 'pending' | 'done' | 'error', extra: { count?: number; error?: string } = {}) {
  tell(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, status, ...extra });
}

// ---------------------------------------------------------------- the request

interface WarmupSource {
  type: 'm3u' | 'xtream';
  url?: string;
  candidates?: { host: string; port: string; user: string; pass: string }[];
  startIndex?: number;
}

export function warmupSource(entry: PlaylistEntry, creds: XtreamCreds, isM3U: boolean): WarmupSource {
  if (isM3U) return { type: 'm3u', url: creds.host };
  const candidates = xtreamCandidatesFor(entry).map(({ host, port, user, pass }) => ({ host, port, user, pass }));
  return { type: 'xtream', candidates, startIndex: candidates.length ? Math.min(getMirrorPin(entry._id), candidates.length - 1) : 0 };
}

const ACTIONS: Record<Kind, [string, string]> = {
  live: ['get_live_categories', 'get_live_streams'],
  vod: ['get_vod_categories', 'get_vod_streams'],
  series: ['get_series_categories', 'get_series'],
};

const userAgent = (): string => userAgentSetting() || DEFAULT_BROWSER_UA;

export function buildXtreamKindSpec(kind: Kind, source: WarmupSource) {
  const list = source.candidates ?? [];
  const n = list.length;
  const start = n === 0 ? 0 : ((((source.startIndex ?? 0) % n) + n) % n);
  const order = Array.from({ length: n }, (_, i) => (start + i) % n);
  const ua = userAgent();
  const step = (name: string, action: string, emitBytes: boolean) => ({
    name,
    emitBytes,
    candidates: order.map((i) => ({ url: buildApiUrl(list[i], action), authorization: null, userAgent: ua, mirrorIndex: i })),
  });
  return { kind, steps: [step('categories', ACTIONS[kind][0], false), step('streams', ACTIONS[kind][1], true)] };
}

export function buildNativeJobSpec(playlistId: string, kinds: readonly Kind[], source: WarmupSource, force: boolean) {
  const timeoutMs = Math.max(MIN_JOB_TIMEOUT_MS, networkTimeoutSeconds() * 1000);
  let specs;
  if (source.type === 'm3u') {
    const { url, authorization } = splitUrlCredentials(source.url ?? '');
    specs = kinds.includes('live')
      ? [{ kind: 'live' as const, steps: [{ name: 'playlist', emitBytes: true, candidates: [{ url, authorization, userAgent: userAgent(), mirrorIndex: 0 }] }] }]
      : [];
  } else {
    specs = kinds.map((k) => buildXtreamKindSpec(k, source));
  }
  return { playlistId, force, timeoutMs, kinds: specs };
}

// ---------------------------------------------------------------- the job record

export class NativeWarmupJob {
  readonly trackers = new Map<Kind, KindTracker>();
  pollFailureCount = 0;
  private unlisteners: Unlisten[] = [];
  private timer: ReturnType<typeof setInterval> | null = null;
  private done = false;

  constructor(
    readonly jobId: string,
    readonly playlistId: string,
    readonly context: NativeContext,
  ) {}

  addTracker(kind: Kind): void {
    if (this.trackers.has(kind)) return;
    let resolveSettle!: () => void;
    const settlePromise = new Promise<void>((r) => (resolveSettle = r));
    this.trackers.set(kind, {
      cacheKind: cacheKindOf(kind, this.context.isM3U),
      rows: [],
      error: null,
      settled: false,
      ingesting: false,
      settlePromise,
      resolveSettle,
    });
  }

  get allSettled(): boolean {
    return [...this.trackers.values()].every((t) => t.settled);
  }

  private settle(t: KindTracker): void {
    if (t.settled) return;
    t.settled = true;
    t.ingesting = false;
    t.resolveSettle();
  }

  private finishIfSettled(): void {
    if (!this.allSettled) return;
    this.cleanup();
    if (current === this) current = null;
  }

  startFollowing(): void {
    const mine = (p: unknown): p is Record<string, unknown> =>
      !!p && typeof p === 'object' && (p as { jobId?: unknown }).jobId === this.jobId;
    const on = (event: string, fn: (p: Record<string, unknown>) => void) =>
      listen(event, (p) => {
        if (mine(p)) fn(p);
      }).then((u) => {
        // Settled while the listener was being set up: nothing left to hear.
        if (this.done) u();
        else this.unlisteners.push(u);
      });
    Promise.all([
      on(EVENTS.warmupProgress, (p) =>
        tell(CATALOG_WARMING_BYTES_EVENT, { playlistId: this.playlistId, kind: p.kind, bytes: p.bytes, total: p.totalBytes }),
      ),
      on(EVENTS.warmupKindDone, (p) =>
        void this.ingestAndSettle(p.kind as Kind, (p.winningMirrorIndex as number | null) ?? 0, (p.stagedFiles as StagedFile[]) ?? []),
      ),
      on(EVENTS.warmupKindError, (p) => this.errorAndSettle(p.kind as Kind, String(p.error ?? 'OTHER:unknown'))),
    ]).catch((e) => logger.warn('[nk:warmup-native] listen setup failed:', e));
    this.timer = setInterval(() => void this.poll(), STATUS_POLL_INTERVAL_MS);
  }

  private async poll(): Promise<void> {
    if (this.done) return;
    let status: JobStatus | null;
    try {
      status = (await invoke('warmup_status', { jobId: this.jobId })) as JobStatus | null;
    } catch (e) {
      this.pollFailureCount++;
      logger.warn('[nk:warmup-native] status poll failed:', e);
      if (this.pollFailureCount >= MAX_POLL_FAILURES) {
        logger.warn('[nk:warmup-native] abandoning unreachable job:', this.jobId);
        this.abandon('OTHER:poll_unavailable');
        if (current === this) current = null;
      }
      return;
    }
    this.pollFailureCount = 0;
    if (!status || status.jobId !== this.jobId) {
      // The backend follows one job: another start replaced this one, whose kinds will
      // never report again. Waiting on them would hold their loaders for ever.
      this.settleLeftovers('OTHER:superseded');
      return;
    }
    this.applyStatus(status);
  }

  applyStatus(status: JobStatus): void {
    for (const ks of Array.isArray(status?.kinds) ? status.kinds : []) {
      const t = this.trackers.get(ks.kind);
      if (!t || t.settled) continue;
      if (ks.state === 'ingested') {
        void this.takeIngested(ks.kind, t);
      } else if (ks.state === 'done') {
        void this.ingestAndSettle(ks.kind, ks.winningMirrorIndex ?? 0, ks.stagedFiles ?? []);
      } else if (ks.state === 'error') {
        this.errorAndSettle(ks.kind, ks.error || 'OTHER:unknown');
      } else {
        tell(CATALOG_WARMING_BYTES_EVENT, { playlistId: this.playlistId, kind: ks.kind, bytes: ks.bytes, total: ks.totalBytes });
      }
    }
    // A job that no longer runs (cancelled, ended) moves none of its kinds any further.
    if (status.state !== 'running') this.settleLeftovers(status.state === 'cancelled' ? 'OTHER:cancelled' : 'OTHER:unknown');
    this.finishIfSettled();
  }

  /**
   * A kind another page took in and acknowledged: its rows are in the stored cache, which
   * this page may not have read yet (it looked before they were written).
   */
  private async takeIngested(kind: Kind, t: KindTracker): Promise<void> {
    if (t.ingesting) return;
    t.ingesting = true;
    await hydrate(this.playlistId, t.cacheKind).catch(() => {});
    const rows = getCachedRaw<Rows>(this.playlistId, t.cacheKind)?.data;
    t.rows = Array.isArray(rows) ? rows : [];
    progress(this.playlistId, kind, 'done', { count: t.rows.length });
    this.settle(t);
    this.finishIfSettled();
  }

  /** Settles the trackers nothing will report on any more; those being read in finish on their own. */
  private settleLeftovers(error: string): void {
    for (const [kind, t] of this.trackers) {
      if (t.settled || t.ingesting) continue;
      t.error = error;
      progress(this.playlistId, kind, 'error', { error });
      this.settle(t);
    }
    this.finishIfSettled();
  }

  async ingestAndSettle(kind: Kind, winner: number, files: StagedFile[]): Promise<void> {
    const t = this.trackers.get(kind);
    if (!t || t.settled || t.ingesting) return;
    t.ingesting = true;
    try {
      const { rows, stored } = await ingestStagedKind(this.jobId, kind, t.cacheKind, files, winner, this.context);
      t.rows = rows;
      // The screens waiting for the kind take its rows while the store writes them: a large list
      // takes seconds to write. The job hears of it only once they are written, so a page left
      // before then leaves the answers staged for the next page to read.
      progress(this.playlistId, kind, 'done', { count: rows.length });
      this.settle(t);
      this.finishIfSettled();
      await stored;
      await invoke('warmup_ack', { jobId: this.jobId, kind });
    } catch (e) {
      if (t.settled) {
        logger.warn(`[nk:warmup-native] acknowledging ${kind} failed:`, e);
        return;
      }
      t.error = message(e);
      logger.warn(`[nk:warmup-native] ingest failed for ${kind}:`, e);
      progress(this.playlistId, kind, 'error', { error: t.error });
      this.settle(t);
      this.finishIfSettled();
    }
  }

  errorAndSettle(kind: Kind, error: string): void {
    const t = this.trackers.get(kind);
    if (!t || t.settled) return;
    t.error = error;
    progress(this.playlistId, kind, 'error', { error });
    this.settle(t);
    this.finishIfSettled();
  }

  abandon(error: string): void {
    for (const t of this.trackers.values()) {
      if (t.settled) continue;
      t.error ??= error;
      this.settle(t);
    }
    this.cleanup();
  }

  cleanup(): void {
    this.done = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    for (const u of this.unlisteners.splice(0)) {
      try {
        u();
      } catch (e) {
        logger.warn('[nk:warmup-native] unlisten failed:', e);
      }
    }
  }
}

let current: NativeWarmupJob | null = null;
let statusQuery: Promise<JobStatus | null> | null = null;

/** The job the page follows (tests). */
export const currentNativeJob = (): NativeWarmupJob | null => current;

export function resetNativeWarmupForTests(): void {
  current?.cleanup();
  current = null;
  statusQuery = null;
}

function queryWarmupStatus(): Promise<JobStatus | null> {
  statusQuery ??= (invoke('warmup_status', {}) as Promise<JobStatus | null>)
    .catch((e) => {
      logger.warn('[nk:warmup-native] status query failed:', e);
      return null;
    })
    .finally(() => {
      statusQuery = null;
    });
  return statusQuery;
}

/**
 * Whether a job's kind still brings this page its rows: a running job's kind until some page
 * acknowledged it, and a finished job's kind whose answers wait staged. A page that was left
 * while it read them (a reload, the user going on to another screen) leaves them there; the
 * next page reads them instead of downloading the same lists again.
 */
function holdsFor(status: JobStatus, kind: KindStatus): boolean {
  if (status.state === 'running') return kind.state !== 'ingested';
  return status.state === 'done' && kind.state === 'done';
}

function supersedeCurrentJob(job: NativeWarmupJob): void {
  if (current && current !== job) current.abandon('OTHER:superseded');
  current = job;
}

function trackNativeJob(jobId: string, playlistId: string, kinds: readonly Kind[], context: NativeContext): NativeWarmupJob {
  const job = new NativeWarmupJob(jobId, playlistId, context);
  for (const k of kinds) job.addTracker(k);
  job.startFollowing();
  return job;
}

async function startOrJoinJob(playlistId: string, spec: object, asked: readonly Kind[], context: NativeContext) {
  const answer = (await invoke('warmup_start', { spec })) as { jobId: string; joined: boolean; status: JobStatus };
  const held = new Set((answer.status?.kinds ?? []).map((k) => k.kind));
  const coveredKinds = asked.filter((k) => held.has(k));
  if (current && current.jobId === answer.jobId) {
    for (const k of coveredKinds) current.addTracker(k);
    current.applyStatus(answer.status);
    return { job: current, coveredKinds };
  }
  const job = trackNativeJob(answer.jobId, playlistId, coveredKinds, context);
  supersedeCurrentJob(job);
  if (answer.joined) job.applyStatus(answer.status);
  return { job, coveredKinds };
}

// ---------------------------------------------------------------- ingestion

function listFrom(answer: unknown, key: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (answer && typeof answer === 'object') {
    const o = answer as Record<string, unknown>;
    if (Array.isArray(o[key])) return o[key] as unknown[];
    if (Array.isArray(o.results)) return o.results as unknown[];
  }
  return [];
}

async function ingestStagedKind(
  jobId: string,
  kind: Kind,
  cacheKind: string,
  files: StagedFile[],
  winner: number,
  ctx: NativeContext,
): Promise<{ rows: Rows; stored: Promise<void> }> {
  const has = (step: string) => files.some((f) => f.step === step);
  const read = (step: string) => readStaged(jobId, kind, step);
  if (cacheKind === 'm3u') {
    if (!has('playlist')) return { rows: [], stored: Promise.resolve() };
    const pieces = await readStagedPieces(jobId, kind, 'playlist');
    const { rows, epgUrl } = await m3uPlaylistRowsInSlices(pieces, ctx.sourceUrl, m3uSourceOptions(ctx.entry));
    rememberM3uEpg(ctx.pid, epgUrl, '[nk:warmup]');
    return { rows, stored: setCached(ctx.pid, 'm3u', rows, CHANNELS_TTL_MS) };
  }
  setMirrorPin(ctx.pid, winner);
  const categories = has('categories') ? (JSON.parse(await read('categories')) as unknown) : [];
  const map = toCategoryMap(categories);
  const streams = has('streams') ? await read('streams') : null;
  const slices = new Slicer();
  const answer = streams !== null ? (JSON.parse(streams) as unknown) : null;
  if (kind === 'live') {
    // The parse of a large answer is one long task, and so are its rows and the waiting
    // screen's first paint: each after the page's turn, not all three as one.
    if (slices.due) await slices.next();
    const rows = toLiveChannelRows(listFrom(answer, 'streams'), map);
    if (slices.due) await slices.next();
    return { rows, stored: setCached(ctx.pid, 'live', rows, CHANNELS_TTL_MS) };
  }
  if (kind === 'vod') {
    const rows = adoptXtreamRefill(ctx.pid, 'vod', toVodRows(listFrom(answer, 'movies'), map));
    return { rows, stored: setCached(ctx.pid, 'vod', rows, VOD_TTL_MS) };
  }
  const rows = adoptXtreamRefill(ctx.pid, 'series', toSeriesRows(listFrom(answer, 'series'), map));
  return { rows, stored: setCached(ctx.pid, 'series', rows, SERIES_TTL_MS) };
}

// ---------------------------------------------------------------- the driver

async function nativeContext(playlistId: string): Promise<{ ctx: NativeContext; creds: XtreamCreds } | null> {
  if (!isDesktopShell()) return null;
  const entry = (await getEntries()).find((e) => e._id === playlistId);
  if (!entry || entry.type === 'custom' || entry.type === 'local-m3u') return null;
  const creds = entryToCreds(entry);
  if (isCustomHost(creds.host) || isLocalM3UHost(creds.host)) return null;
  const isM3U = isLikelyM3USource(creds.host, creds.user, creds.pass);
  return { ctx: { pid: playlistId, isM3U, entry, sourceUrl: creds.host }, creds };
}

const loaderOf = (kind: Kind) => (kind === 'live' ? ensureLive : kind === 'vod' ? ensureVod : ensureSeries);
const cachedRows = (pid: string, cacheKind: string): Rows | null => {
  const d = getCachedRaw<Rows>(pid, cacheKind)?.data;
  return Array.isArray(d) ? d : null;
};

export async function warmupActiveNative(playlistId: string, options: { force?: boolean } = {}): Promise<WarmupResult | null> {
  const found = await nativeContext(playlistId);
  if (!found) return null;
  const { ctx, creds } = found;
  const force = !!options.force;
  const ck = (k: Kind) => cacheKindOf(k, ctx.isM3U);
  await Promise.all(KINDS.map((k) => hydrate(playlistId, ck(k))));
  const cached = new Map(KINDS.map((k) => [k, cachedRows(playlistId, ck(k)) !== null]));
  const fetching = new Map(KINDS.map((k) => [k, hasInflightFetch(playlistId, ck(k))]));
  const allHot = !force && KINDS.every((k) => cached.get(k));

  const needs = (k: Kind) => force || (!cached.get(k) && !fetching.get(k));
  // A kind a screen is loading already joins that load: answering it as cached would give
  // the page an empty list and a count of 0 for rows that are on their way.
  const joinedLoads = KINDS.filter((k) => !force && !cached.get(k) && fetching.get(k));
  const jsKinds: Kind[] = [...new Set<Kind>([...(ctx.isM3U ? (['vod', 'series'] as Kind[]) : []), ...joinedLoads])];
  let nativeKinds = KINDS.filter((k) => needs(k) && (k === 'live' || !ctx.isM3U) && !jsKinds.includes(k));
  let joining = false;
  if (nativeKinds.length === 0) {
    const running = await queryWarmupStatus();
    if (running && running.state === 'running' && running.playlistId === playlistId) {
      nativeKinds = (running.kinds ?? [])
        .filter((s) => s.state !== 'ingested' && (!ctx.isM3U || s.kind === 'live'))
        .map((s) => s.kind);
      joining = nativeKinds.length > 0;
    }
  }
  if (nativeKinds.length === 0) return null;
  const showWarming = !allHot || joining;
  const cachedKinds = KINDS.filter((k) => !nativeKinds.includes(k) && !jsKinds.includes(k));

  if (showWarming) tell(CATALOG_WARMING_START_EVENT, { playlistId, kinds: [...KINDS] });
  const errors: Record<string, string> = {};
  const lists = new Map<Kind, Rows>();
  const side: Promise<unknown>[] = [ensureUserInfo(creds, playlistId, { force }).catch(() => {})];
  const runJsKind = (kind: Kind) =>
    (loaderOf(kind) as (c: XtreamCreds, id: string, o: { force?: boolean }) => Promise<Rows>)(creds, playlistId, { force }).then(
      (rows) => {
        lists.set(kind, rows);
        if (showWarming) progress(playlistId, kind, 'done', { count: rows.length });
      },
      (e) => {
        errors[kind] = message(e);
        logger.warn(`[nk:warmup-native] ${kind} warmup failed:`, e);
        if (showWarming) progress(playlistId, kind, 'error', { error: errors[kind] });
        lists.set(kind, []);
      },
    );
  const reportCached = (kind: Kind) => {
    const rows = cachedRows(playlistId, ck(kind)) ?? [];
    lists.set(kind, rows);
    if (showWarming) progress(playlistId, kind, 'done', { count: rows.length });
  };
  for (const k of jsKinds) side.push(runJsKind(k));
  for (const k of cachedKinds) reportCached(k);

  const settled = (job: NativeWarmupJob, kinds: readonly Kind[]) =>
    Promise.all(kinds.map((k) => job.trackers.get(k)?.settlePromise));
  const take = (job: NativeWarmupJob, k: Kind) => {
    const t = job.trackers.get(k);
    if (!t) return;
    if (t.error) {
      errors[k] = t.error;
      lists.set(k, []);
    } else {
      delete errors[k];
      lists.set(k, t.rows);
    }
  };
  try {
    // The answers a finished job of this playlist staged for a page that was left before it
    // read them are read first; only what they lack, or what could not be read, is asked for.
    let toFetch = nativeKinds;
    if (!force && !joining) {
      const last = await queryWarmupStatus();
      const waiting = last && last.playlistId === playlistId && last.state === 'done'
        ? nativeKinds.filter((k) => (last.kinds ?? []).some((s) => s.kind === k && holdsFor(last, s)))
        : [];
      if (last && waiting.length > 0) {
        const staged = followJob(last, waiting, ctx);
        await settled(staged, waiting);
        for (const k of waiting) take(staged, k);
        toFetch = nativeKinds.filter((k) => !waiting.includes(k) || staged.trackers.get(k)?.error);
      }
    }
    if (toFetch.length > 0) {
      const spec = buildNativeJobSpec(playlistId, toFetch, warmupSource(ctx.entry, creds, ctx.isM3U), force);
      const { job, coveredKinds: covered } = await startOrJoinJob(playlistId, spec, toFetch, ctx);
      for (const k of toFetch) {
        if (covered.includes(k)) continue;
        if (cached.get(k)) reportCached(k);
        else side.push(runJsKind(k));
      }
      await settled(job, covered);
      for (const k of covered) take(job, k);
    }
  } catch (e) {
    logger.warn('[nk:warmup-native] native job failed to start:', e);
    return null;
  }
  await Promise.all(side);
  if (force) await invalidateCustomDependents(playlistId);
  tell(CATALOG_WARMED_EVENT, { playlistId, errors });
  // Rows of the job and of the cache come raw; the answer is what the viewer may see.
  const view = <T>(kind: Kind) => rowsForViewer(ck(kind), (lists.get(kind) ?? []) as T[]);
  return { live: view<LiveChannelRow>('live'), vod: view<VodRow>('vod'), series: view<SeriesRow>('series'), errors };
}

/** Waits until a running backend job of this playlist has settled the kind; at once when none runs. */
export async function awaitNativeKind(playlistId: string, cacheKind: string): Promise<void> {
  if (!isDesktopShell()) return;
  const kind: Kind = cacheKind === 'm3u' ? 'live' : (cacheKind as Kind);
  const mine = current && current.playlistId === playlistId ? current.trackers.get(kind) : undefined;
  if (mine) return mine.settlePromise;
  const status = await queryWarmupStatus();
  if (!status || status.playlistId !== playlistId) return;
  if (!(status.kinds ?? []).some((s) => s.kind === kind && holdsFor(status, s))) return;
  let ctx = current && current.jobId === status.jobId ? current.context : null;
  if (!ctx) {
    const found = await nativeContext(playlistId);
    if (!found) return;
    ctx = found.ctx;
  }
  return followJob(status, [kind], ctx).trackers.get(kind)?.settlePromise;
}

/** Follows the backend's current job (as the page's current record) for these kinds. */
function followJob(status: JobStatus, kinds: readonly Kind[], ctx: NativeContext): NativeWarmupJob {
  if (current && current.jobId === status.jobId) {
    for (const k of kinds) current.addTracker(k);
    current.applyStatus(status);
    return current;
  }
  const job = trackNativeJob(status.jobId, status.playlistId, kinds, ctx);
  supersedeCurrentJob(job);
  job.applyStatus(status);
  return job;
}

/** A forced one-kind job; true when the backend handled the retry. */
export async function retryKindNative(playlistId: string, kind: Kind): Promise<boolean> {
  try {
    const found = await nativeContext(playlistId);
    if (!found) return false;
    const { ctx, creds } = found;
    if (ctx.isM3U && kind !== 'live') return false;
    // A forced start cancels the backend's running job; while it still downloads other
    // kinds of this playlist, the page's own loader takes the retry instead.
    if (current && current.playlistId === playlistId && [...current.trackers].some(([k, t]) => k !== kind && !t.settled)) {
      return false;
    }
    progress(playlistId, kind, 'pending');
    const spec = buildNativeJobSpec(playlistId, [kind], warmupSource(ctx.entry, creds, ctx.isM3U), true);
    const { job, coveredKinds } = await startOrJoinJob(playlistId, spec, [kind], ctx);
    const t = job.trackers.get(kind);
    if (!coveredKinds.includes(kind) || !t) return false;
    await t.settlePromise;
    if (t.error) {
      progress(playlistId, kind, 'error', { error: t.error });
    } else {
      if (kind === 'live') await invalidateCustomDependents(playlistId);
      progress(playlistId, kind, 'done', { count: t.rows.length });
    }
    return true;
  } catch (e) {
    logger.warn(`[nk:warmup-native] retry ${kind} failed:`, e);
    return false;
  }
}

