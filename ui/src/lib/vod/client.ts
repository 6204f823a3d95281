/**
 * The detail pages' road to the backend's two VOD helpers: the range proxy, which passes a
 * remote Matroska or WebM title through a loopback address and reads its tracks and text
 * subtitles on the way, and the remux server, which rebuilds a title with another audio track.
 * Outside the desktop program, and whenever the backend refuses, every call falls back to
 * plain playback: the page only ever learns what to play.
 */
import { EVENTS, on } from '../base/index';
import type {
  AudioTrackInfo,
  CueCallback,
  MkvSession,
  RemuxErrorEvent,
  RemuxRegistration,
  RemuxRequest,
  TextTrackInfo,
  Unlisten,
  VodCue,
  VodPlayback,
} from './types';

export const TRACKS_EVENT = EVENTS.vodProxyTracks;
export const CUES_EVENT = EVENTS.vodProxyCues;
export const REMUX_ERROR_EVENT = EVENTS.vodAudioError;
export const SETTINGS_CHANGED_EVENT = EVENTS.settingsChanged;
/** How long a proxied title may take to report its tracks before it counts as having none. */
export const TRACKS_WAIT_MS = 20_000;

export interface VodClientDeps {
  /** Whether the page runs inside the desktop program; read once. */
  desktop: boolean;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  userAgent(): string;
  ffmpegPath(): string;
  warn(...args: unknown[]): void;
  /** Shows the notice that the configured ffmpeg cannot remux; gets the path. */
  warnCustomPathIgnored(path: string): void;
  /** Where the settings page announces its changes. */
  events: EventTarget | null;
}

export function isProxyableMkvUrl(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
  const path = u.pathname.toLowerCase();
  return path.endsWith('.mkv') || path.endsWith('.webm');
}

function record(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function listOf<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

interface Settle<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  settled: boolean;
}

function settleOnce<T>(): Settle<T> {
  let done: (value: T) => void = () => {};
  const s: Settle<T> = {
    promise: new Promise<T>((r) => (done = r)),
    settled: false,
    resolve(value) {
      if (s.settled) return;
      s.settled = true;
      done(value);
    },
  };
  return s;
}

export function createVodClient(deps: VodClientDeps) {
  let availability: Promise<{ available: boolean; customPathIgnored: boolean }> | null = null;
  let warnedPath: string | null = null;
  let currentRemux: string | null = null;

  if (deps.events) {
    on(
      SETTINGS_CHANGED_EVENT,
      (e) => {
        if (e.detail?.key !== 'ffmpegPath') return;
        availability = null;
        warnedPath = null;
      },
      deps.events,
    );
  }

  const ffmpegPath = () => deps.ffmpegPath() || null;

  function drop(unlisten: Unlisten | null, what: 'tracks' | 'cues'): void {
    if (!unlisten) return;
    try {
      unlisten();
    } catch (e) {
      deps.warn(`[nk:vod-proxy] unlisten ${what} failed:`, e);
    }
  }

  async function prepareVodPlayback(url: string): Promise<VodPlayback> {
    const direct: VodPlayback = { playbackUrl: url, mkvSession: null };
    if (!deps.desktop || !isProxyableMkvUrl(url)) return direct;

    let id: string | null = null;
    let stopped = false;
    let unTracks: Unlisten | null = null;
    let unCues: Unlisten | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const early: { tracks: Record<string, unknown>[]; cues: Record<string, unknown>[] } = { tracks: [], cues: [] };
    let batches: { trackNumber: number; cues: VodCue[] }[] = [];
    let callback: CueCallback | null = null;
    const tracks = settleOnce<TextTrackInfo[]>();
    const audio = settleOnce<AudioTrackInfo[]>();

    const applyTracks = (p: Record<string, unknown>) => {
      if (p.sessionId !== id) return;
      tracks.resolve(listOf<TextTrackInfo>(p.tracks));
      audio.resolve(listOf<AudioTrackInfo>(p.audioTracks));
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const applyCues = (p: Record<string, unknown>) => {
      if (p.sessionId !== id || stopped) return;
      const batch = { trackNumber: Number(p.trackNumber), cues: listOf<VodCue>(p.cues) };
      batches.push(batch);
      callback?.(batch.trackNumber, batch.cues);
    };

    try {
      // Both subscriptions stand before the registration: the probe may report at once.
      unTracks = await deps.listen(TRACKS_EVENT, (payload) => {
        const p = record(payload);
        if (!p) return;
        if (id === null) early.tracks.push(p);
        else applyTracks(p);
      });
      unCues = await deps.listen(CUES_EVENT, (payload) => {
        const p = record(payload);
        if (!p) return;
        if (id === null) early.cues.push(p);
        else applyCues(p);
      });
      const answer = record(await deps.invoke('register_vod_proxy', { url, userAgent: deps.userAgent() || null }));
      const sessionId = textOrNull(answer?.sessionId);
      const proxyUrl = textOrNull(answer?.proxyUrl);
      if (!sessionId || !proxyUrl) throw new Error('register_vod_proxy returned an unexpected shape');
      id = sessionId;
      for (const p of early.tracks.splice(0)) applyTracks(p);
      for (const p of early.cues.splice(0)) applyCues(p);
      if (!tracks.settled) {
        timer = setTimeout(() => {
          timer = null;
          tracks.resolve([]);
          audio.resolve([]);
        }, TRACKS_WAIT_MS);
      }

      const session: MkvSession = {
        tracks: () => tracks.promise,
        audioTracks: () => audio.promise,
        onCues(cb) {
          if (stopped) return;
          callback = cb;
          for (const b of batches) cb(b.trackNumber, b.cues);
        },
        stop() {
          if (stopped) return;
          stopped = true;
          callback = null;
          batches = [];
          drop(unTracks, 'tracks');
          drop(unCues, 'cues');
          unTracks = unCues = null;
          deps
            .invoke('unregister_vod_proxy', { sessionId })
            .catch((e) => deps.warn('[nk:vod-proxy] unregister_vod_proxy failed:', e));
        },
      };
      return { playbackUrl: proxyUrl, mkvSession: session };
    } catch (e) {
      deps.warn('[nk:vod-proxy] falling back to direct playback:', e);
      drop(unTracks, 'tracks');
      drop(unCues, 'cues');
      if (timer !== null) clearTimeout(timer);
      const taken = id;
      if (taken) {
        deps
          .invoke('unregister_vod_proxy', { sessionId: taken })
          .catch((err) => deps.warn('[nk:vod-proxy] unregister after failed prepare failed:', err));
      }
      return direct;
    }
  }

  async function isRemuxAvailable(): Promise<boolean> {
    if (!deps.desktop) return false;
    availability ??= deps
      .invoke('vod_audio_remux_available', { ffmpegPath: ffmpegPath() })
      .then((answer) => {
        const a = record(answer);
        return { available: a?.available === true, customPathIgnored: a?.customPathIgnored === true };
      })
      .catch((e) => {
        deps.warn('[nk:vod-audio-proxy] availability check failed:', e);
        return { available: false, customPathIgnored: false };
      });
    const verdict = await availability;
    if (verdict.customPathIgnored) {
      const path = deps.ffmpegPath();
      if (path && path !== warnedPath) {
        warnedPath = path;
        deps.warn('[nk:vod-audio-proxy] custom ffmpeg path is not usable, using bundled ffmpeg instead');
        deps.warnCustomPathIgnored(path);
      }
    }
    return verdict.available;
  }

  async function registerRemux(request: RemuxRequest): Promise<RemuxRegistration | null> {
    if (!deps.desktop) return null;
    try {
      const answer = record(
        await deps.invoke('register_vod_audio_remux', {
          url: request.url,
          userAgent: request.userAgent ?? null,
          authorization: request.authorization ?? null,
          audioStreamIndex: request.audioStreamIndex,
          startSeconds: request.startSeconds,
          transcodeAudio: request.transcodeAudio,
          ffmpegPath: ffmpegPath(),
        }),
      );
      const sessionId = textOrNull(answer?.sessionId);
      const playbackUrl = textOrNull(answer?.playbackUrl);
      if (!sessionId || !playbackUrl) throw new Error('register_vod_audio_remux returned an unexpected shape');
      currentRemux = sessionId;
      return { sessionId, playbackUrl };
    } catch (e) {
      deps.warn('[nk:vod-audio-proxy] register_vod_audio_remux failed:', e);
      return null;
    }
  }

  async function unregisterRemux(sessionId?: string | null): Promise<void> {
    const id = sessionId || currentRemux;
    if (!id) return;
    if (!sessionId || sessionId === currentRemux) currentRemux = null;
    try {
      await deps.invoke('unregister_vod_audio_remux', { sessionId: id });
    } catch (e) {
      deps.warn('[nk:vod-audio-proxy] unregister_vod_audio_remux failed:', e);
    }
  }

  function onRemuxError(callback: (event: RemuxErrorEvent) => void): Unlisten {
    if (!deps.desktop) return () => {};
    let unlisten: Unlisten | null = null;
    let disposed = false;
    const remove = (u: Unlisten) => {
      try {
        u();
      } catch (e) {
        deps.warn('[nk:vod-audio-proxy] unlisten failed:', e);
      }
    };
    deps
      .listen(REMUX_ERROR_EVENT, (payload) => {
        const p = record(payload);
        if (!p) return;
        callback({ sessionId: String(p.sessionId ?? ''), detail: String(p.detail ?? '') });
      })
      .then((u) => {
        if (disposed) remove(u);
        else unlisten = u;
      })
      .catch((e) => deps.warn('[nk:vod-audio-proxy] failed to subscribe to error events:', e));
    return () => {
      disposed = true;
      const u = unlisten;
      unlisten = null;
      if (u) remove(u);
    };
  }

  return {
    prepareVodPlayback,
    isRemuxAvailable,
    registerRemux,
    unregisterRemux,
    onRemuxError,
    /** The remux session registered last and not yet released. */
    currentRemuxSession: (): string | null => currentRemux,
  };
}

export type VodClient = ReturnType<typeof createVodClient>;
