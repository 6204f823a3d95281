/**
 * Subtitles of plain files that the webview cannot show itself: MP4 timed text (read on demand
 * from the file) and Matroska text tracks (cues pushed by the VOD proxy while the file streams).
 * Both become text tracks of the video element; one is chosen by the viewer's language, cues
 * load lazily, the viewer's own pick is followed, and a delay shifts every cue.
 */
import { getActiveLocale, t } from '../i18n/index';
import { logger, toastError, getSubtitleLanguage, setSubtitleLanguage } from '../shell/index';
import { clearMp4Cache, isMp4Like, openMp4SubtitleSession, type Cue, type Mp4SubtitleSession } from './mp4-subtitles';
import { labelSubtitleTracks, subtitleLanguageKey } from './track-labels';

const TAG = '[nk:subtitles]';
const LINE_HIGH = 85;
const LINE_LOW = 93;

// ---- registrar --------------------------------------------------------------------------------

export interface TextTrackRegistrar {
  addTrack(label: string, language: string): TextTrack | null;
  removeAllTracks(): void;
  trackListTarget(): TextTrackList | null;
}

function clearCues(track: TextTrack): void {
  const cues = track.cues;
  if (!cues) return;
  for (const cue of Array.from(cues)) track.removeCue(cue);
}

/** Text tracks cannot be taken off a video element, so removed ones are parked and reused. */
export function createTextTrackRegistrar(getVideo: () => HTMLVideoElement | null): TextTrackRegistrar {
  let inUse: { key: string; track: TextTrack }[] = [];
  const parked = new Map<string, TextTrack[]>();
  return {
    addTrack(label, language) {
      const key = `${language}|${label}`;
      let track = parked.get(key)?.pop() ?? null;
      if (track) {
        clearCues(track);
        track.mode = 'disabled';
      } else {
        const video = getVideo();
        if (!video?.addTextTrack) return null;
        track = video.addTextTrack('subtitles', label, language);
        track.mode = 'disabled';
      }
      inUse.push({ key, track });
      return track;
    },
    removeAllTracks() {
      for (const { key, track } of inUse) {
        clearCues(track);
        track.mode = 'disabled';
        parked.set(key, [...(parked.get(key) ?? []), track]);
      }
      inUse = [];
    },
    trackListTarget: () => getVideo()?.textTracks ?? null,
  };
}

// ---- manager ----------------------------------------------------------------------------------

/** The Matroska track source the VOD client hands over. */
export interface MkvSubtitleSource {
  tracks(): Promise<{ number: number; language: string; name?: string | null }[]>;
  onCues(callback: (trackNumber: number, cues: { startMs: number; endMs: number; text: string }[]) => void): void;
  stop(): void;
}

interface PushState {
  number: number;
  pending: Cue[];
  added: number;
  seen: Set<string>;
}

interface Entry {
  kind: 'mp4' | 'push';
  trackId: number;
  track: TextTrack;
  language: string;
  loaded: boolean;
  loading: boolean;
  push?: PushState;
}

export interface ReadyTrack {
  index: number;
  label: string;
  language: string;
}

export interface SubtitleManagerOptions {
  registrar: TextTrackRegistrar;
  getCurrentTime: () => number;
  onTracksReady?: (tracks: ReadyTrack[], chosen: number) => void;
}

export interface SubtitleManager {
  setSource(address: string | null, type?: string | null, mkv?: MkvSubtitleSource | null): void;
  select(index: number): void;
  /** The text tracks of the entries, in entry order (what `select` takes the index of). */
  tracks(): TextTrack[];
  nudgeDelay(seconds: number): number | null;
  /**
   * The highest the cues' bottom may sit, in percent of the picture's height from its top
   * (the player's controls cover what lies below), or null: the usual line.
   */
  liftCues(limit: number | null): void;
  detach(): void;
}

const entryKey = (e: Entry) => `${e.kind}:${e.trackId}`;

function isAbort(e: unknown): boolean {
  return (e as { name?: string } | null)?.name === 'AbortError';
}

/** The line of the cues' bottom by the subtitle-position setting, in percent of the picture's height. */
export function usualCueLine(): number {
  return document.documentElement.getAttribute('data-sub-pos') === 'high' ? LINE_HIGH : LINE_LOW;
}

function makeCue(cue: Cue, delay: number, line: number): VTTCue {
  const c = new VTTCue(cue.startSeconds + delay, cue.endSeconds + delay, cue.text);
  c.snapToLines = false;
  c.line = line;
  c.lineAlign = 'end';
  return c;
}

export function createSubtitleManager(options: SubtitleManagerOptions): SubtitleManager {
  const { registrar } = options;
  let entries: Entry[] = [];
  let session: Mp4SubtitleSession | null = null;
  let mkv: MkvSubtitleSource | null = null;
  let openAbort: AbortController | null = null;
  let extractAbort: AbortController | null = null;
  let extracting = -1;
  let address: string | null = null;
  let identity: unknown = null;
  let remembered: string | null = null;
  let toastShown = false;
  let delay = 0;
  let generation = 0;
  let listTarget: TextTrackList | null = null;
  let lift: number | null = null;

  const cueLine = () => {
    const usual = usualCueLine();
    return lift === null ? usual : Math.min(usual, lift);
  };

  /** Puts the cues a track holds on the line of now (cues added while it was off kept theirs). */
  function placeCues(track: TextTrack): void {
    const line = cueLine();
    for (const cue of Array.from(track.cues ?? []) as VTTCue[]) if (cue.line !== line) cue.line = line;
  }

  const onListChange = () => {
    // One track shows at a time. Besides the viewer, the webview (by its caption preference)
    // and shaka-player (which hides the track it reads cues from) turn tracks on; the
    // viewer's track, while still on, stays the one, else a track turned on to show, else
    // one turned on hidden.
    const on = entries.filter((e) => e.track.mode !== 'disabled');
    const shown =
      on.find((e) => entryKey(e) === remembered) ?? on.find((e) => e.track.mode === 'showing') ?? on[0];
    if (shown) {
      remembered = entryKey(shown);
      for (const e of on) if (e !== shown) e.track.mode = 'disabled';
      show(shown);
      return;
    }
    // Every track of ours went off though nobody chose "off" here: the webview's own caption
    // selection turns script-added tracks off as the file's in-band copies arrive. The
    // choice stands.
    const kept = remembered ? entries.find((e) => entryKey(e) === remembered) : undefined;
    if (kept) show(kept);
  };

  function bindChange(): void {
    listTarget = registrar.trackListTarget();
    listTarget?.addEventListener('change', onListChange);
  }

  function unbindChange(): void {
    listTarget?.removeEventListener('change', onListChange);
    listTarget = null;
  }

  function addCues(track: TextTrack, cues: Cue[]): void {
    const line = cueLine();
    for (const cue of cues) track.addCue(makeCue(cue, delay, line));
  }

  function flushPush(e: Entry): void {
    const p = e.push!;
    addCues(e.track, p.pending.slice(p.added));
    p.added = p.pending.length;
  }

  function show(e: Entry): void {
    e.track.mode = 'showing';
    placeCues(e.track);
    if (e.kind === 'push') flushPush(e);
    else void extract(e);
  }

  async function extract(e: Entry): Promise<void> {
    if (!session || e.loaded || e.loading) return;
    if (typeof VTTCue === 'undefined') {
      logger.warn(`${TAG} VTTCue unsupported, skipping subtitle extraction`);
      return;
    }
    clearCues(e.track);
    extractAbort?.abort();
    const controller = new AbortController();
    extractAbort = controller;
    const index = entries.indexOf(e);
    extracting = index;
    e.loading = true;
    const source = address;
    try {
      await session.extract(e.trackId, {
        startAtSeconds: Math.max(0, options.getCurrentTime() - 1),
        signal: controller.signal,
        onCues: (cues) => {
          if (!controller.signal.aborted) addCues(e.track, cues);
        },
      });
      if (!controller.signal.aborted) e.loaded = true;
    } catch (err) {
      if (!isAbort(err) && !controller.signal.aborted) {
        logger.warn(`${TAG} extraction failed:`, err);
        if (!toastShown && source === address) {
          toastShown = true;
          toastError(t('player.subtitles.error'));
        }
      }
    } finally {
      e.loading = false;
      if (extracting === index && extractAbort === controller) extracting = -1;
    }
  }

  /** The remembered track, else the preferred language; returns the chosen index or -1. */
  function choose(): number {
    if (remembered) {
      const i = entries.findIndex((e) => entryKey(e) === remembered);
      if (i >= 0) {
        show(entries[i]);
        return i;
      }
    }
    const preference = subtitleLanguageKey(getSubtitleLanguage());
    if (!preference || preference === 'off') return -1;
    const i = entries.findIndex((e) => subtitleLanguageKey(e.language) === preference);
    if (i < 0) return -1;
    show(entries[i]);
    remembered = entryKey(entries[i]);
    return i;
  }

  function ready(): void {
    const chosen = choose();
    if (entries.length) {
      options.onTracksReady?.(
        entries.map((e, index) => ({ index, label: e.track.label, language: e.language })),
        chosen,
      );
    }
  }

  function reset(): void {
    openAbort?.abort();
    extractAbort?.abort();
    openAbort = null;
    extractAbort = null;
    session = null;
    extracting = -1;
    delay = 0;
    toastShown = false;
    unbindChange();
    registrar.removeAllTracks();
    entries = [];
  }

  function stopMkv(source: MkvSubtitleSource | null): void {
    try {
      source?.stop();
    } catch (e) {
      logger.warn(`${TAG} mkv session stop() failed:`, e);
    }
  }

  async function fromMkv(source: MkvSubtitleSource, gen: number): Promise<void> {
    let list: Awaited<ReturnType<MkvSubtitleSource['tracks']>>;
    try {
      list = await source.tracks();
    } catch (e) {
      logger.warn(`${TAG} mkv session tracks() failed:`, e);
      return;
    }
    if (gen !== generation || !list.length) return;
    bindChange();
    const labelled = labelSubtitleTracks(
      list.map((x) => ({ trackId: x.number, language: x.language || '', name: x.name ?? '' })),
      getActiveLocale(),
    );
    for (const l of labelled) {
      const track = registrar.addTrack(l.label, l.language);
      if (!track) continue;
      entries.push({
        kind: 'push',
        trackId: l.trackId,
        track,
        language: l.language,
        loaded: true,
        loading: false,
        push: { number: l.trackId, pending: [], added: 0, seen: new Set() },
      });
    }
    ready();
    source.onCues((number, cues) => {
      if (gen !== generation) return;
      const e = entries.find((x) => x.push?.number === number);
      if (!e) return;
      const p = e.push!;
      for (const cue of cues) {
        const key = `${cue.startMs}:${cue.text}`;
        if (p.seen.has(key)) continue;
        p.seen.add(key);
        p.pending.push({ startSeconds: cue.startMs / 1000, endSeconds: cue.endMs / 1000, text: cue.text });
      }
      if (e.track.mode !== 'disabled') flushPush(e);
    });
  }

  async function fromMp4(url: string, type: string | null, gen: number): Promise<void> {
    const controller = new AbortController();
    openAbort = controller;
    try {
      const s = await openMp4SubtitleSession(url, { signal: controller.signal, type });
      if (!s || gen !== generation) return;
      session = s;
      bindChange();
      for (const tr of s.tracks) {
        const track = registrar.addTrack(tr.label, tr.language);
        if (track) entries.push({ kind: 'mp4', trackId: tr.trackId, track, language: tr.language, loaded: false, loading: false });
      }
      ready();
    } catch (e) {
      if (!isAbort(e)) logger.warn(`${TAG} failed to open subtitle session:`, e);
    }
  }

  return {
    setSource(next, type = null, nextMkv = null) {
      const gen = ++generation;
      reset();
      address = next;
      if (mkv && mkv !== nextMkv) stopMkv(mkv);
      mkv = nextMkv;
      const nextIdentity = nextMkv ?? next;
      if (!nextIdentity || nextIdentity !== identity) remembered = null;
      identity = nextIdentity;
      if (nextMkv) void fromMkv(nextMkv, gen);
      else if (next && isMp4Like(next, type)) void fromMp4(next, type, gen);
    },

    select(index) {
      const chosen = entries[index] ?? null;
      for (const e of entries) if (e !== chosen) e.track.mode = 'disabled';
      if (extracting >= 0 && entries[extracting] !== chosen) {
        extractAbort?.abort();
        const e = entries[extracting];
        if (e) e.loading = false;
        extracting = -1;
      }
      if (!chosen) {
        remembered = null;
        setSubtitleLanguage('off');
        return;
      }
      remembered = entryKey(chosen);
      setSubtitleLanguage(subtitleLanguageKey(chosen.language) ?? 'off');
      show(chosen);
    },

    tracks: () => entries.map((e) => e.track),

    nudgeDelay(step) {
      if (!entries.some((e) => e.track.mode === 'showing')) return null;
      const next = Math.round((delay + step) * 1000) / 1000;
      const diff = next - delay;
      delay = next;
      if (diff === 0) return delay;
      for (const e of entries) {
        const wasDisabled = e.track.mode === 'disabled';
        if (wasDisabled) e.track.mode = 'hidden';
        for (const cue of Array.from(e.track.cues ?? [])) {
          try {
            cue.startTime += diff;
            cue.endTime += diff;
          } catch (err) {
            logger.warn(`${TAG} failed to shift cue:`, err);
          }
        }
        if (wasDisabled) e.track.mode = 'disabled';
      }
      return delay;
    },

    liftCues(limit) {
      lift = limit;
      for (const e of entries) if (e.track.mode !== 'disabled') placeCues(e.track);
    },

    detach() {
      generation++;
      reset();
      stopMkv(mkv);
      mkv = null;
      address = null;
      identity = null;
      remembered = null;
      clearMp4Cache();
    },
  };
}
