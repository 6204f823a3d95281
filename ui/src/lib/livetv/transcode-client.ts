/**
 * The screen's road to the local audio transcoder: whether it is there (asked once a page),
 * registering a channel's address as a session and releasing it, its error events, and the
 * per-playlist memory of channels that needed it. Every backend failure ends here as false,
 * null or a log line; the screen only sees whether it may use the transcoder.
 */
import { invoke, listen } from '../desktop/index';
import { isDesktopApp } from './desktop-app';
import { splitUrlCredentials } from '../net/index';
import { getFfmpegPath, logger } from '../shell/index';

export interface FfmpegStatus {
  available: boolean;
  version: string | null;
  path: string | null;
  source: string | null;
  customError: string | null;
}

export interface TranscodeRegistration {
  sessionId: string;
  localUrl: string;
}

export interface TranscodeErrorEvent {
  sessionId: string;
  detail: string;
}

type Unlisten = () => void;

export interface TranscodeDeps {
  isDesktopApp(): boolean;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  ffmpegPath(): string;
  userAgent(): string | null;
  split(url: string): { url: string; authorization: string | null };
  storage(): Pick<Storage, 'getItem' | 'setItem'> | null;
  warn(...args: unknown[]): void;
}

const MEMORY_PREFIX = 'nk_audio_transcode:';
export const TRANSCODE_ERROR_EVENT = 'nk:audioproxy-error';

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function normaliseStatus(answer: unknown): FfmpegStatus {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    available: a.available === true,
    version: textOrNull(a.version),
    path: textOrNull(a.path),
    source: textOrNull(a.source),
    customError: textOrNull(a.customError),
  };
}

export function createTranscodeClient(deps: TranscodeDeps) {
  let availability: Promise<boolean> | null = null;
  let lastSessionId: string | null = null;

  const customPath = () => deps.ffmpegPath() || null;

  function ask(force: boolean): Promise<boolean> {
    return deps
      .invoke('audio_transcode_available', { customPath: customPath(), force })
      .then((answer) => normaliseStatus(answer).available)
      .catch((e) => {
        deps.warn('[nk:audio-proxy] availability check failed:', e);
        return false;
      });
  }

  function readMemory(playlistId: string): string[] {
    try {
      const raw = deps.storage()?.getItem(MEMORY_PREFIX + playlistId);
      const list = raw ? JSON.parse(raw) : [];
      return Array.isArray(list) ? list.map(String) : [];
    } catch {
      return [];
    }
  }

  function writeMemory(playlistId: string, ids: string[]): void {
    try {
      deps.storage()?.setItem(MEMORY_PREFIX + playlistId, JSON.stringify(ids));
    } catch {
      /* a full or refused storage only loses the memory */
    }
  }

  return {
    isTranscodeAvailable(): Promise<boolean> {
      if (!deps.isDesktopApp()) return Promise.resolve(false);
      availability ??= ask(false);
      return availability;
    },

    refreshTranscodeAvailable(): Promise<boolean> {
      if (!deps.isDesktopApp()) return Promise.resolve(false);
      availability = ask(true);
      return availability;
    },

    /** The ffmpeg path setting changed: the next read asks again. */
    dropAvailability(): void {
      availability = null;
    },

    async getFfmpegStatus(): Promise<FfmpegStatus | null> {
      if (!deps.isDesktopApp()) return null;
      try {
        return normaliseStatus(await deps.invoke('audio_transcode_available', { customPath: customPath(), force: true }));
      } catch (e) {
        deps.warn('[nk:audio-proxy] status check failed:', e);
        return null;
      }
    },

    async registerTranscode(url: string, userAgent?: string | null): Promise<TranscodeRegistration | null> {
      if (!deps.isDesktopApp()) return null;
      try {
        const { url: bare, authorization } = deps.split(url);
        const answer = (await deps.invoke('register_audio_transcode', {
          url: bare,
          userAgent: userAgent || deps.userAgent() || null,
          authorization: authorization ?? null,
          ffmpegPath: customPath(),
        })) as Record<string, unknown> | null;
        const sessionId = textOrNull(answer?.sessionId);
        const localUrl = textOrNull(answer?.localUrl);
        if (!sessionId || !localUrl) throw new Error('register_audio_transcode returned an unexpected shape');
        lastSessionId = sessionId;
        return { sessionId, localUrl };
      } catch (e) {
        deps.warn('[nk:audio-proxy] register_audio_transcode failed:', e);
        return null;
      }
    },

    async unregisterTranscode(sessionId?: string | null): Promise<void> {
      const id = sessionId || lastSessionId;
      if (!id) return;
      if (!sessionId || sessionId === lastSessionId) lastSessionId = null;
      try {
        await deps.invoke('unregister_audio_transcode', { sessionId: id });
      } catch (e) {
        deps.warn('[nk:audio-proxy] unregister_audio_transcode failed:', e);
      }
    },

    onTranscodeError(callback: (event: TranscodeErrorEvent) => void): Unlisten {
      if (!deps.isDesktopApp()) return () => {};
      let unlisten: Unlisten | null = null;
      let dropped = false;
      const drop = (u: Unlisten) => {
        try {
          u();
        } catch (e) {
          deps.warn('[nk:audio-proxy] unlisten failed:', e);
        }
      };
      deps
        .listen(TRANSCODE_ERROR_EVENT, (payload) => {
          if (!payload || typeof payload !== 'object') return;
          const p = payload as Record<string, unknown>;
          callback({ sessionId: String(p.sessionId ?? ''), detail: String(p.detail ?? '') });
        })
        .then((u) => {
          if (dropped) drop(u);
          else unlisten = u;
        })
        .catch((e) => deps.warn('[nk:audio-proxy] failed to subscribe to error events:', e));
      return () => {
        dropped = true;
        if (unlisten) {
          const u = unlisten;
          unlisten = null;
          drop(u);
        }
      };
    },

    rememberTranscodeChannel(playlistId: string, channelId: string | number): void {
      const id = String(channelId ?? '');
      if (!playlistId || !id) return;
      const ids = readMemory(playlistId);
      if (!ids.includes(id)) writeMemory(playlistId, [...ids, id]);
    },

    forgetTranscodeChannel(playlistId: string, channelId: string | number): void {
      const id = String(channelId ?? '');
      if (!playlistId || !id) return;
      const ids = readMemory(playlistId);
      if (ids.includes(id)) writeMemory(playlistId, ids.filter((x) => x !== id));
    },

    channelNeedsTranscode(playlistId: string, channelId: string | number): boolean {
      const id = String(channelId ?? '');
      if (!playlistId || !id) return false;
      return readMemory(playlistId).includes(id);
    },

    /** The session registered last on this page (tests, the page's exit). */
    lastSessionId(): string | null {
      return lastSessionId;
    },
  };
}

export type TranscodeClient = ReturnType<typeof createTranscodeClient>;

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The page's client, wired to the real bridge and settings. */
export const audioTranscodeClient: TranscodeClient = createTranscodeClient({
  isDesktopApp,
  invoke,
  listen,
  ffmpegPath: getFfmpegPath,
  userAgent: () => (typeof navigator !== 'undefined' && navigator.userAgent) || null,
  split: splitUrlCredentials,
  storage: pageStorage,
  warn: (...args) => logger.warn(...args),
});
