/**
 * Quality reports: how one playback of a remote stream went (start-up time, rebuffering,
 * seeking, bitrate, failure), sent to the stream server's origin as a snapshot every five
 * minutes of playing and when the page goes to the background, and as a final report when
 * the playback ends; only for the operator's own stream servers, never a playlist's other. Nothing here throws at the caller; a failed send is dropped.
 */
import { appVersion } from '../desktop/index';
import { deviceId, randomUuid } from '../base/index';
import { classifyFailure } from './errors';
import { playerServices } from '../base/index';

export const SNAPSHOT_INTERVAL_MS = 300_000;
export const INTENT_VALIDITY_MS = 30_000;
export const COMPLETION_MARGIN_S = 30;

export type QoeKind = 'movie' | 'episode' | 'live';

export interface PlayIntentInput {
  kind?: string | null;
  titleId?: unknown;
  episodeId?: unknown;
}

interface PlayIntent {
  at: number;
  kind: string | null;
  titleId: number | null;
  episodeId: number | null;
}

export interface QoeTarget {
  kind: QoeKind | null;
  id: number | null;
  reportUrl: string;
}

export interface QoeReport {
  v: 1;
  playId: string;
  deviceId: string;
  token: string | null;
  partial: boolean;
  kind: string | null;
  titleId: number | null;
  episodeId: number | null;
  appVersion: string | null;
  platform: 'tv' | 'android' | 'ios' | 'web';
  player: 'shaka';
  network: 'wifi' | 'cellular' | 'ethernet' | 'unknown';
  startupMs: number | null;
  startedAt: string;
  endedAt: string;
  watchedMs: number;
  rebufferCount: number;
  rebufferMs: number;
  seekCount: number;
  seekWaitMs: number;
  avgBitrateKbps: number | null;
  switchesUp: number;
  switchesDown: number;
  failed: boolean;
  errorStage: string | null;
  errorCode: string | null;
  endReason: string | null;
  startPositionSec: number;
  startHeight: number | null;
}

function positive(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

let intent: PlayIntent | null = null;

/** Remembers the user's tap, so that the next playback's start-up time counts from it. */
export function notePlayIntent(input: PlayIntentInput, at: number = Date.now()): void {
  intent = {
    at,
    kind: typeof input.kind === 'string' && input.kind ? input.kind : null,
    titleId: positive(input.titleId),
    episodeId: positive(input.episodeId),
  };
}

export function qoeTarget(address: string): QoeTarget | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.hostname === '127.0.0.1' || url.hostname === 'localhost') return null;
  // The report carries the persistent device id: a stream of an imported playlist's own
  // server is none of the operator's, and that server learns nothing of the device.
  if (!playerServices().operatorStreamHosts().includes(url.hostname)) return null;
  const segments = url.pathname.split('/').filter(Boolean);
  const first = (segments[0] ?? '').toLowerCase();
  let kind: QoeKind | null = null;
  if (first === 'movie') kind = 'movie';
  else if (first === 'series') kind = 'episode';
  else if (first === 'live' || segments.length === 3) kind = 'live';
  const last = segments[segments.length - 1] ?? '';
  const id = positive(last.replace(/\.[^.]*$/, ''));
  return { kind, id, reportUrl: `${url.origin}/qoe/report` };
}

interface AndroidDeviceInfoBridge {
  isTv?: () => boolean;
}

export function qoePlatform(): QoeReport['platform'] {
  try {
    const bridge = (globalThis as { AndroidDeviceInfo?: AndroidDeviceInfoBridge }).AndroidDeviceInfo;
    if (bridge?.isTv?.()) return 'tv';
  } catch {
    // a broken host bridge says nothing
  }
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/Android/i.test(ua)) {
    return /\bTV\b|BRAVIA|AFT[A-Z]|SHIELD|Google ?TV/.test(ua) ? 'tv' : 'android';
  }
  if (/Tizen|Web0S|webOS/.test(ua)) return 'tv';
  const touch = typeof navigator !== 'undefined' ? navigator.maxTouchPoints ?? 0 : 0;
  if (/iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && touch > 1)) return 'ios';
  return 'web';
}

function networkType(): QoeReport['network'] {
  const type = (navigator as { connection?: { type?: string } }).connection?.type;
  return type === 'wifi' || type === 'cellular' || type === 'ethernet' ? type : 'unknown';
}

let knownAppVersion: string | null = null;
let versionAsked = false;
function askAppVersionOnce(): void {
  if (versionAsked) return;
  versionAsked = true;
  void appVersion()
    .then((v) => {
      knownAppVersion = v;
    })
    .catch(() => {});
}

const liveReporters = new Set<QoeReporter>();
let pageHandlersBound = false;
function bindPageHandlers(): void {
  if (pageHandlersBound || typeof document === 'undefined') return;
  pageHandlersBound = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden') return;
    for (const r of [...liveReporters]) r.snapshot('backgrounded');
  });
  window.addEventListener('pagehide', () => {
    for (const r of [...liveReporters]) r.end();
  });
}

function send(url: string, report: QoeReport): void {
  const body = JSON.stringify(report);
  try {
    if (typeof navigator.sendBeacon === 'function' && navigator.sendBeacon(url, body)) return;
  } catch {
    // the POST below
  }
  try {
    void fetch(url, { method: 'POST', body, keepalive: true, mode: 'no-cors' }).catch(() => {});
  } catch {
    // nothing more to try
  }
}

const round = (n: number): number => Math.round(n);

export class QoeReporter {
  private reportUrl: string;
  private readonly playId = randomUuid();
  private readonly tapAt: number;
  private readonly startedAt: string;
  private readonly kind: string | null;
  private readonly titleId: number | null;
  private readonly episodeId: number | null;
  private token: string | null = null;

  private candidate: number | null = null;
  private firstFrameAt: number | null = null;
  private startPosition = 0;
  private startHeight: number | null = null;

  private watchedMs = 0;
  private watchStart: number | null = null;
  private rebufferCount = 0;
  private rebufferMs = 0;
  private rebufferStart: number | null = null;
  private seekCount = 0;
  private seekWaitMs = 0;
  private seekStart: number | null = null;
  private bitrate: number | null = null;
  private bitrateStart: number | null = null;
  private weightedBitrate = 0;
  private bitrateTime = 0;
  private switchesUp = 0;
  private switchesDown = 0;

  private failed = false;
  private errorStage: string | null = null;
  private errorCode: string | null = null;
  private finished = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly listeners: [string, () => void][] = [];

  constructor(
    private readonly video: HTMLVideoElement,
    target: QoeTarget,
  ) {
    const now = Date.now();
    const taken = intent && now - intent.at < INTENT_VALIDITY_MS ? intent : null;
    intent = null;
    this.reportUrl = target.reportUrl;
    this.tapAt = taken ? taken.at : now;
    this.startedAt = new Date(this.tapAt).toISOString();
    this.kind = taken?.kind ?? target.kind;
    if (this.kind === 'episode') {
      this.titleId = taken?.titleId ?? null;
      this.episodeId = taken?.episodeId ?? target.id;
    } else {
      this.titleId = taken?.titleId ?? target.id;
      this.episodeId = null;
    }
    liveReporters.add(this);
    bindPageHandlers();
    askAppVersionOnce();
    this.bind();
  }

  private on(name: string, fn: () => void): void {
    this.video.addEventListener(name, fn);
    this.listeners.push([name, fn]);
  }

  private bind(): void {
    const v = this.video;
    this.on('playing', () => {
      if (this.firstFrameAt === null) {
        this.candidate = v.currentTime;
        return;
      }
      this.closeRebuffer();
      this.closeSeek();
      const now = Date.now();
      if (this.watchStart === null && !v.paused) this.watchStart = now;
      if (this.bitrate !== null && this.bitrateStart === null) this.bitrateStart = now;
    });
    this.on('timeupdate', () => {
      if (this.candidate === null || this.firstFrameAt !== null || v.paused) return;
      if (v.currentTime <= this.candidate + 0.01) return;
      const now = Date.now();
      this.firstFrameAt = now;
      this.startPosition = this.candidate;
      this.startHeight = v.videoHeight || null;
      this.watchStart = now;
      this.bitrateStart = now;
    });
    this.on('waiting', () => {
      if (this.firstFrameAt === null) return;
      this.stopWatch();
      if (this.seekStart === null && this.rebufferStart === null) this.rebufferStart = Date.now();
    });
    this.on('seeking', () => {
      if (this.firstFrameAt === null) return;
      this.stopWatch();
      this.rebufferStart = null;
      if (this.seekStart === null) {
        this.seekStart = Date.now();
        this.seekCount++;
      }
    });
    this.on('seeked', () => {
      if (v.paused || v.readyState >= 3) this.closeSeek();
    });
    this.on('canplay', () => this.closeSeek());
    this.on('pause', () => {
      this.stopWatch();
      this.closeRebuffer();
      this.closeSeek();
      this.closeBitrateSpan();
    });
    this.on('ended', () => this.end('completed'));
    this.timer = setInterval(() => {
      if (!this.video.paused) this.snapshot();
    }, SNAPSHOT_INTERVAL_MS);
  }

  private stopWatch(): void {
    if (this.watchStart === null) return;
    this.watchedMs += Date.now() - this.watchStart;
    this.watchStart = null;
  }

  private closeRebuffer(): void {
    if (this.rebufferStart === null) return;
    this.rebufferMs += Date.now() - this.rebufferStart;
    this.rebufferCount++;
    this.rebufferStart = null;
  }

  private closeSeek(): void {
    if (this.seekStart === null) return;
    const now = Date.now();
    this.seekWaitMs += now - this.seekStart;
    this.seekStart = null;
    if (!this.video.paused && this.watchStart === null && this.firstFrameAt !== null) this.watchStart = now;
  }

  private closeBitrateSpan(): void {
    if (this.bitrateStart !== null && this.bitrate !== null && this.firstFrameAt !== null) {
      const d = Date.now() - this.bitrateStart;
      this.weightedBitrate += this.bitrate * d;
      this.bitrateTime += d;
    }
    this.bitrateStart = null;
  }

  noteSource(address: string): void {
    const target = qoeTarget(address);
    if (target) this.reportUrl = target.reportUrl;
  }

  noteRequestUrl(address: string): void {
    if (this.token !== null) return;
    try {
      const token = new URL(address).searchParams.get('token');
      if (token) this.token = token;
    } catch {
      // not an address
    }
  }

  noteBitrate(kbps: number): void {
    if (!(kbps > 0)) return;
    this.closeBitrateSpan();
    if (this.firstFrameAt !== null && this.bitrate !== null) {
      if (kbps > this.bitrate) this.switchesUp++;
      else if (kbps < this.bitrate) this.switchesDown++;
    }
    this.bitrate = kbps;
    this.bitrateStart = Date.now();
  }

  fail(detail: string | null | undefined, err?: unknown): void {
    if (this.failed || this.finished) return;
    this.failed = true;
    const c = classifyFailure(detail, err);
    this.errorStage = c.stage;
    this.errorCode = c.code;
    this.end('error');
  }

  snapshot(reason?: string): void {
    if (this.finished) return;
    send(this.reportUrl, this.report(true, reason ?? null));
  }

  end(reason?: string): void {
    if (this.finished) return;
    // The report counts the running spans up to now, and nothing runs after it: that stops
    // the clocks without counting a rebuffer that never ended as a completed one.
    const d = this.video.duration;
    let endReason: string;
    if (this.failed) endReason = 'error';
    else if (reason === 'completed' || (Number.isFinite(d) && d > 0 && this.video.currentTime >= d - COMPLETION_MARGIN_S)) {
      endReason = 'completed';
    } else if (this.firstFrameAt === null) endReason = 'exit_before_start';
    else endReason = reason ?? 'user_exit';
    send(this.reportUrl, this.report(false, endReason));
    this.finished = true;
    for (const [name, fn] of this.listeners) this.video.removeEventListener(name, fn);
    this.listeners.length = 0;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    liveReporters.delete(this);
  }

  get isFinished(): boolean {
    return this.finished;
  }

  report(partial: boolean, reason: string | null): QoeReport {
    const now = Date.now();
    const running = (start: number | null) => (start === null ? 0 : now - start);
    let weighted = this.weightedBitrate;
    let time = this.bitrateTime;
    if (this.bitrateStart !== null && this.bitrate !== null && this.firstFrameAt !== null) {
      weighted += this.bitrate * (now - this.bitrateStart);
      time += now - this.bitrateStart;
    }
    return {
      v: 1,
      playId: this.playId,
      deviceId: deviceId(),
      token: this.token,
      partial,
      kind: this.kind,
      titleId: this.titleId,
      episodeId: this.episodeId,
      appVersion: knownAppVersion,
      platform: qoePlatform(),
      player: 'shaka',
      network: networkType(),
      startupMs: this.firstFrameAt === null ? null : round(this.firstFrameAt - this.tapAt),
      startedAt: this.startedAt,
      endedAt: new Date(now).toISOString(),
      watchedMs: round(this.watchedMs + running(this.watchStart)),
      rebufferCount: this.rebufferCount,
      rebufferMs: round(this.rebufferMs + running(this.rebufferStart)),
      seekCount: this.seekCount,
      seekWaitMs: round(this.seekWaitMs + running(this.seekStart)),
      avgBitrateKbps: time > 0 ? round(weighted / time) : this.bitrate === null ? null : round(this.bitrate),
      switchesUp: this.switchesUp,
      switchesDown: this.switchesDown,
      failed: this.failed,
      errorStage: this.errorStage,
      errorCode: this.errorCode,
      endReason: reason,
      startPositionSec: round(this.startPosition),
      startHeight: this.startHeight,
    };
  }
}

/** One reporter per playback of a remote stream; none for loopback and other addresses. */
export function createQoeReporter(address: string, video: HTMLVideoElement): QoeReporter | null {
  const target = qoeTarget(address);
  return target ? new QoeReporter(video, target) : null;
}
