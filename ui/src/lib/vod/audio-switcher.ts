/**
 * The audio track switcher of a film or episode file. The webview plays a file's default audio
 * track only, so another track means another stream: the remux server rebuilds the title as
 * MPEG-TS with the chosen track (re-encoded to AAC when the webview cannot decode it) from the
 * current position, and the player mounts that stream with the position as its timeline offset.
 * Going back to the default track mounts the title's own source again.
 *
 * Selections, seeks and error reports overlap freely; a generation counter decides that only
 * the newest step mounts, and a registration that answers after a newer step began is released.
 */
import { splitUrlCredentials } from '../net/index';
import { t } from '../i18n/index';
import { labelAudioTracks, listMp4AudioTracks, type AudioTrackSource, type Mp4AudioTrack, type PlayerHandle, type SubtitleSource } from '../player/index';
import { logger, toastError, userAgentSetting } from '../shell/index';
import { vodClient } from './page-client';
import type { MkvSession, RemuxErrorEvent, RemuxRegistration, RemuxRequest, Unlisten } from './types';

/** Seeks this soon after a remux mount are the mount's own settling, not the viewer's. */
export const REMUX_SEEK_GUARD_MS = 1_500;
const TAG = '[nk:vod-audio-switch]';

export interface VodAudioTrack {
  id: string;
  audioStreamIndex: number;
  codec: string;
  language: string | null;
  name: string | null;
  isDefault: boolean;
}

export interface AudioSwitcherOptions {
  handle: PlayerHandle;
  tracks: VodAudioTrack[];
  originalSrc: string;
  originalMime?: string | null;
  originalSubtitles?: SubtitleSource | null;
  sourceUrl: string;
  remuxInputUrl?: string | null;
  getKnownDurationSeconds: () => number | null | undefined;
  userAgent?: string | null;
}

export interface AudioSwitcher {
  source: AudioTrackSource;
  dispose(): void;
}

export interface SwitcherDeps {
  registerRemux(request: RemuxRequest): Promise<RemuxRegistration | null>;
  unregisterRemux(sessionId?: string | null): Promise<void>;
  onRemuxError(callback: (event: RemuxErrorEvent) => void): Unlisten;
  userAgent(): string;
  warn(...args: unknown[]): void;
  toastError(title: string): void;
  now(): number;
}

const pageDeps = (): SwitcherDeps => ({
  registerRemux: (r) => vodClient.registerRemux(r),
  unregisterRemux: (id) => vodClient.unregisterRemux(id),
  onRemuxError: (cb) => vodClient.onRemuxError(cb),
  userAgent: () => userAgentSetting() || '',
  warn: (...args) => logger.warn(...args),
  toastError: (title) => void toastError(title),
  now: () => Date.now(),
});

function isAbort(e: unknown): boolean {
  return (e as { name?: string } | null)?.name === 'AbortError';
}

function abortable<T>(work: Promise<T>, signal?: AbortSignal | null): Promise<T> {
  if (!signal) return work;
  const aborted = () => new DOMException('Aborted', 'AbortError');
  if (signal.aborted) return Promise.reject(aborted());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(aborted());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

export async function discoverAudioTracks(
  mkvSession: MkvSession | null,
  url: string,
  signal?: AbortSignal | null,
  listMp4: (url: string, options: { signal?: AbortSignal }) => Promise<Mp4AudioTrack[]> = listMp4AudioTracks,
  warn: (...args: unknown[]) => void = (...args) => logger.warn(...args),
): Promise<VodAudioTrack[]> {
  try {
    if (mkvSession) {
      const list = await abortable(mkvSession.audioTracks(), signal);
      return list.map((a, i) => ({
        id: `mkv:${a.number}`,
        audioStreamIndex: i,
        codec: a.codec ?? '',
        language: a.language ?? null,
        name: a.name ?? null,
        isDefault: typeof a.default === 'boolean' ? a.default : i === 0,
      }));
    }
    const list = await listMp4(url, { signal: signal ?? undefined });
    return list.map((m) => ({
      id: `mp4:${m.trackId}`,
      audioStreamIndex: m.index,
      codec: m.codec ?? '',
      language: m.language || null,
      name: (m as { name?: string | null }).name || null,
      isDefault: m.index === 0,
    }));
  } catch (e) {
    if (!isAbort(e)) warn(`${TAG} audio track discovery failed:`, e);
    return [];
  }
}

/** Whether the webview would fail to decode the codec, so that the remux must re-encode it. */
export function needsAudioTranscode(codec: string | null | undefined): boolean {
  const c = String(codec ?? '').trim().toLowerCase();
  if (!c) return true;
  if (c === 'aac' || c === 'mp3' || c === 'a_mpeg/l3') return false;
  return !c.startsWith('a_aac') && !c.startsWith('mp4a');
}

export interface TimeRange {
  start: number;
  end: number;
}

export function bufferedRanges(ranges: TimeRanges | null | undefined): TimeRange[] {
  const out: TimeRange[] = [];
  if (!ranges) return out;
  for (let i = 0; i < ranges.length; i++) out.push({ start: ranges.start(i), end: ranges.end(i) });
  return out;
}

export function isOutsideBuffered(time: number, ranges: TimeRange[], before = 1, after = 2): boolean {
  return !ranges.some((r) => r.start - before <= time && time <= r.end + after);
}

export function remuxRequest(
  track: VodAudioTrack,
  url: string,
  startSeconds: number,
  userAgent: string | null,
  authorization: string | null,
): RemuxRequest {
  return {
    url,
    userAgent,
    authorization,
    audioStreamIndex: track.audioStreamIndex,
    startSeconds: Math.max(0, Number.isFinite(startSeconds) ? startSeconds : 0),
    transcodeAudio: needsAudioTranscode(track.codec),
  };
}

/**
 * The range-proxy address of a title's own bytes. The media engine's address hides the text
 * tracks, and ffmpeg drops the rest of a cluster at each block of a track it was not told of.
 */
export function rangeProxySourceUrl(proxyUrl: string): string {
  return proxyUrl.replace(/^(http:\/\/127\.0\.0\.1:\d+\/[^/]+\/)stream(?=[^/]*$)/, '$1source');
}

/**
 * What the remux reads. The range proxy already sends the title's User-Agent; a remote address
 * goes without its user information, which travels as the Authorization header instead.
 */
export function remuxInput(
  remuxInputUrl: string | null | undefined,
  sourceUrl: string,
  userAgent: string | null | undefined,
): { cleanUrl: string; userAgent: string | null; authorization: string | null } {
  if (remuxInputUrl) return { cleanUrl: rangeProxySourceUrl(remuxInputUrl), userAgent: null, authorization: null };
  const { url, authorization } = splitUrlCredentials(sourceUrl);
  return { cleanUrl: url, userAgent: userAgent || null, authorization };
}

export function createAudioSwitcher(options: AudioSwitcherOptions, deps: SwitcherDeps = pageDeps()): AudioSwitcher {
  const { handle } = options;
  const tracks = [...options.tracks];
  const byId = new Map(tracks.map((tr) => [tr.id, tr]));
  const defaultId = (tracks.find((tr) => tr.isDefault) ?? tracks[0])?.id ?? null;
  let activeId = defaultId;
  let sessionId: string | null = null;
  let disposed = false;
  let generation = 0;
  const subscribers = new Set<() => void>();
  let watched: HTMLMediaElement | null = null;
  const guard = { armed: false, deadline: 0 };
  const knownDuration = (): number | undefined => {
    const d = options.getKnownDurationSeconds();
    return typeof d === 'number' && Number.isFinite(d) && d > 0 ? d : undefined;
  };

  const notify = () => {
    for (const fn of [...subscribers]) {
      try {
        fn();
      } catch (e) {
        deps.warn(`${TAG} audio track subscriber failed:`, e);
      }
    }
  };

  const playIgnoringRejection = () => {
    try {
      void handle.play().catch(() => {});
    } catch {
      // a player that cannot start now starts when the viewer presses play
    }
  };

  const onSeeking = () => {
    if (disposed || !sessionId || !watched) return;
    if (guard.armed) {
      guard.armed = false;
      if (deps.now() < guard.deadline) return;
    }
    const time = watched.currentTime;
    if (activeId && isOutsideBuffered(time, bufferedRanges(watched.buffered))) void switchTo(activeId, time);
  };

  function watchSeeks(): void {
    const el = handle.getMediaElement();
    if (watched === el) return;
    unwatchSeeks();
    watched = el;
    el.addEventListener('seeking', onSeeking);
  }

  function unwatchSeeks(): void {
    watched?.removeEventListener('seeking', onSeeking);
    watched = null;
  }

  async function switchTo(id: string, time: number): Promise<void> {
    const track = byId.get(id);
    if (!track) return;
    const gen = ++generation;
    const remembered = activeId;
    activeId = id;
    notify();
    const userAgent = options.userAgent || deps.userAgent() || '';
    const input = remuxInput(options.remuxInputUrl, options.sourceUrl, userAgent);
    const registration = await deps.registerRemux(remuxRequest(track, input.cleanUrl, time, input.userAgent, input.authorization));
    if (gen !== generation) {
      if (registration) void deps.unregisterRemux(registration.sessionId);
      return;
    }
    if (!registration) {
      deps.warn(`${TAG} register_vod_audio_remux failed, staying on the current mount`);
      activeId = remembered;
      notify();
      return;
    }
    sessionId = registration.sessionId;
    guard.armed = true;
    guard.deadline = deps.now() + REMUX_SEEK_GUARD_MS;
    handle.src({
      src: registration.playbackUrl,
      type: 'video/mp2t',
      isLive: false,
      durationSeconds: knownDuration(),
      timelineOffsetSeconds: time,
      subtitles: options.originalSubtitles ?? null,
      audio: source,
    });
    watchSeeks();
    playIgnoringRejection();
  }

  function backToOriginal(time: number, release: string | null): void {
    const gen = ++generation;
    sessionId = null;
    activeId = defaultId;
    unwatchSeeks();
    handle.src({
      src: options.originalSrc,
      type: options.originalMime ?? undefined,
      isLive: false,
      durationSeconds: knownDuration(),
      subtitles: options.originalSubtitles ?? null,
      audio: source,
    });
    // Both listeners are one-shot and belong to this mount only: a later mount's error or
    // metadata must not be read as this one's.
    handle.one('error', () => {
      if (gen === generation) deps.warn(`${TAG} fallback remount to the original audio also failed, giving up`);
    });
    if (time > 0.5) {
      handle.one('loadedmetadata', () => {
        if (gen !== generation) return;
        try {
          handle.currentTime(time);
        } catch {
          // the viewer starts from the beginning instead
        }
      });
    }
    playIgnoringRejection();
    if (release) void deps.unregisterRemux(release);
  }

  const currentTime = (): number => {
    try {
      const v = handle.currentTime();
      return Number.isFinite(v) ? v : 0;
    } catch {
      return 0;
    }
  };

  const offError = deps.onRemuxError((event) => {
    if (disposed || !sessionId || event.sessionId !== sessionId) return;
    deps.warn(`${TAG} remux session failed mid-play, falling back to the original audio:`, event.detail);
    backToOriginal(currentTime(), null);
    notify();
    deps.toastError(t('player.audio.switchFailed'));
  });

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    generation++;
    // A last word to whoever shows the list, which is empty from now on.
    notify();
    unwatchSeeks();
    try {
      offError();
    } catch (e) {
      deps.warn(`${TAG} unsubscribe failed:`, e);
    }
    const release = sessionId;
    sessionId = null;
    if (release) void deps.unregisterRemux(release);
    subscribers.clear();
  }

  const source: AudioTrackSource = {
    list: () =>
      disposed
        ? []
        : labelAudioTracks(tracks.map((tr) => ({ id: tr.id, name: tr.name ?? null, language: tr.language ?? null, active: tr.id === activeId }))),
    select(id: string) {
      if (disposed || id === activeId) return;
      if (id === defaultId) {
        backToOriginal(currentTime(), sessionId);
        notify();
        return;
      }
      void switchTo(id, currentTime());
    },
    subscribe(callback) {
      if (disposed) return () => {};
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
    dispose,
  };

  // The film page starts playing before the tracks are known: the player offers them at once.
  try {
    handle.setAudioTracks?.(source);
  } catch (e) {
    deps.warn(`${TAG} the player did not take the audio tracks:`, e);
  }
  return { source, dispose };
}
