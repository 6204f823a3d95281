/**
 * Around shaka-player's own bitrate choice: a ceiling that follows the screen and the viewer's
 * quality setting, a remembered bandwidth estimate per connection type so the next playback
 * starts near the right quality, the replacement of an already buffered lower quality once a
 * better one fits, and the two-way sync of subtitle language and quality with the profile's
 * settings. The decisions are plain functions; `QualityControl` applies them to one player.
 */
import { readKey, writeKey } from '../base/index';
import { logger, getSubtitleLanguage, getVideoQuality, setSubtitleLanguage, setVideoQuality } from '../shell/index';
import { normalizeLanguage } from './languages';

export { normalizeLanguage };

export const PHONE_HEIGHT_CEILING = 720;
export const PHONE_WINDOW_SIDE = 600;
export const RAISE_BANDWIDTH_SHARE = 0.85;
export const CLEAR_BUFFER_AHEAD_S = 15;
export const CLEAR_SAFE_MARGIN_S = 10;
export const STATS_INTERVAL_MS = 10_000;

export interface Restrictions {
  maxWidth: number;
  maxHeight: number;
}

export interface ScreenFacts {
  screenWidth: number;
  screenHeight: number;
  pixelRatio?: number;
  coarsePointer: boolean;
  windowMinSide: number;
  fullscreen: boolean;
}

/** The quality setting as a height ceiling: a positive whole number, else unlimited. */
export function userCeiling(setting: string): number {
  const n = Number(setting);
  return Number.isInteger(n) && n > 0 ? n : Infinity;
}

export function computeRestrictions(screen: ScreenFacts, setting: string): Restrictions {
  const ratio = screen.pixelRatio && screen.pixelRatio > 0 ? screen.pixelRatio : 1;
  const long = Math.max(screen.screenWidth, screen.screenHeight) * ratio;
  const short = Math.min(screen.screenWidth, screen.screenHeight) * ratio;
  const ceiling = userCeiling(setting);
  const phone = screen.coarsePointer && screen.windowMinSide < PHONE_WINDOW_SIDE && !screen.fullscreen;
  if (phone) return { maxWidth: Infinity, maxHeight: Math.min(PHONE_HEIGHT_CEILING, ceiling) };
  return { maxWidth: long, maxHeight: Math.min(short, ceiling) };
}

export interface VariantLike {
  active: boolean;
  bandwidth: number;
  height: number | null;
  width: number | null;
  language: string;
}

/** The tallest variant of the active language that fits the restrictions and 85 % of the estimate, when it beats the active one. */
export function pickRaise<V extends VariantLike>(variants: V[], r: Restrictions, estimate: number): V | null {
  const active = variants.find((v) => v.active);
  if (!active || !(estimate > 0)) return null;
  let best: V | null = null;
  for (const v of variants) {
    if (v.language !== active.language || v.height == null || v.width == null) continue;
    if (v.height > r.maxHeight || v.width > r.maxWidth || v.bandwidth > RAISE_BANDWIDTH_SHARE * estimate) continue;
    if (!best || (best.height ?? 0) < v.height) best = v;
  }
  return best && (best.height ?? 0) > (active.height ?? 0) ? best : null;
}

export interface Range {
  start: number;
  end: number;
}

export function bufferedAhead(ranges: Range[], t: number): number {
  const r = ranges.find((x) => x.start <= t && t <= x.end);
  return r ? r.end - t : 0;
}

/** Cue spans `<c>` and voices `<v>` (with classes or annotation) would show as raw markup. */
export function cleanVtt(text: string): string {
  return text.replace(/<\/?[cv](?:\.[^\s>]*)?(?:\s[^>]*)?>/g, '');
}

export function isVttAddress(address: string): boolean {
  return /\.vtt(?:\?.*)?$/i.test(address);
}

export function isLoopbackAddress(address: string): boolean {
  try {
    const u = new URL(address);
    return (u.protocol === 'http:' || u.protocol === 'https:') && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
  } catch {
    return false;
  }
}

function connectionType(): string {
  const c = (navigator as { connection?: { type?: string } }).connection;
  return c?.type || 'any';
}

export function bandwidthKey(): string {
  return `nk_abr_bandwidth:${connectionType()}`;
}

export function storedBandwidth(): number {
  const n = Number(readKey(bandwidthKey()));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function storeBandwidth(bps: number): void {
  // Without storage the next playback starts from shaka-player's own default.
  writeKey(bandwidthKey(), String(Math.round(bps)));
}

export interface TextPreference {
  language: string;
  role: string;
  format: string;
  forced: boolean;
}

export function preferredTextConfig(preference: string): TextPreference[] {
  if (preference === 'off') return [];
  return [{ language: normalizeLanguage(preference), role: '', format: '', forced: false }];
}

/** The part of shaka-player this module drives; tests give a stand-in. */
export interface QualityPlayer {
  configure(config: object | string, value?: unknown): unknown;
  getConfiguration(): { abr: { enabled: boolean } };
  getVariantTracks(): (VariantLike & { videoBandwidth?: number | null })[];
  selectVariantTrack(track: never, clearBuffer?: boolean, safeMargin?: number): void;
  getTextTracks(): { language: string; active: boolean }[];
  selectTextTrack?(track: never): void;
  selectTextLanguage?(language: string): void;
  // Builds before 5 keep a visibility switch beside the selection; from 5 on, the selected track is the shown one.
  setTextTrackVisibility?(on: boolean): void;
  isTextTrackVisible?(): boolean;
  getStats(): { estimatedBandwidth: number; streamBandwidth: number; stallsDetected?: number; bufferingTime?: number; droppedFrames?: number };
  getBufferedInfo(): { total: Range[] };
  addEventListener(name: string, listener: (e: Event) => void): void;
}

// Shared by every mount: the player's own track changes must not be written back as choices.
let suppressed = false;
let textWasActive = false;

export function withWriteBackSuppressed(run: () => void): void {
  suppressed = true;
  try {
    run();
  } finally {
    setTimeout(() => (suppressed = false), 0);
  }
}

export function writeBackSuppressed(): boolean {
  return suppressed;
}

function fullscreenActive(): boolean {
  return typeof document !== 'undefined' && !!document.fullscreenElement;
}

function screenFacts(): ScreenFacts {
  const coarse = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  return {
    screenWidth: screen.width,
    screenHeight: screen.height,
    pixelRatio: window.devicePixelRatio,
    coarsePointer: coarse,
    windowMinSide: Math.min(window.innerWidth, window.innerHeight),
    fullscreen: fullscreenActive(),
  };
}

export class QualityControl {
  private restrictions: Restrictions = { maxWidth: Infinity, maxHeight: Infinity };
  private lifted = false;
  private ticker: ReturnType<typeof setInterval> | null = null;
  private subtitlePending = false;
  /** The subtitle manager shows this address's subtitles and writes the viewer's choice itself. */
  private subtitlesOwned = false;

  constructor(
    private readonly player: QualityPlayer,
    private readonly video: HTMLVideoElement,
    private readonly facts: () => ScreenFacts = screenFacts,
  ) {
    player.addEventListener('adaptation', (e) => this.onAdaptation(e));
    player.addEventListener('abrstatuschanged', (e) => this.onAbrStatus(e));
    player.addEventListener('texttrackvisibility', () => this.writeBackSubtitle());
    player.addEventListener('textchanged', () => this.writeBackSubtitle());
    player.addEventListener('trackschanged', () => {
      if (this.subtitlePending && !suppressed) this.subtitlePending = !this.applyPreferredSubtitle();
    });
    player.addEventListener('buffering', (e) => {
      const on = (e as Event & { buffering?: boolean }).buffering === true;
      logger.info(`[nk:player] buffering=${on} at t=${this.video.currentTime.toFixed(1)}s`);
    });
  }

  /** A new address: the ceiling may apply again. */
  beginSource(): void {
    this.lifted = false;
    this.stopTicker();
    this.computeCeiling();
  }

  computeCeiling(): void {
    if (this.lifted) return;
    const next = computeRestrictions(this.facts(), getVideoQuality());
    const raised = next.maxHeight > this.restrictions.maxHeight;
    this.restrictions = next;
    this.player.configure({ abr: { restrictions: { maxWidth: next.maxWidth, maxHeight: next.maxHeight } } });
    if (raised) this.raiseNow();
  }

  /** Decoders that refuse the restricted variants (4012) get every height. */
  liftCeiling(): void {
    this.lifted = true;
    this.restrictions = { ...this.restrictions, maxHeight: Infinity };
    this.player.configure({ abr: { enabled: true, restrictions: { maxHeight: Infinity } } });
  }

  private ahead(): number {
    return bufferedAhead(this.player.getBufferedInfo().total, this.video.currentTime);
  }

  private raiseNow(): void {
    if (!this.player.getConfiguration().abr.enabled) return;
    const estimate = this.player.getStats().estimatedBandwidth;
    const pick = pickRaise(this.player.getVariantTracks(), this.restrictions, estimate);
    if (!pick) return;
    logger.info(`[nk:player] ceiling raised - up to ${pick.height}p now`);
    this.player.selectVariantTrack(pick as never, this.ahead() > CLEAR_BUFFER_AHEAD_S, CLEAR_SAFE_MARGIN_S);
  }

  private onAdaptation(e: Event): void {
    const { oldTrack, newTrack } = e as Event & { oldTrack?: VariantLike | null; newTrack?: VariantLike | null };
    if (!oldTrack || !newTrack || newTrack.height == null || oldTrack.height == null) return;
    if (newTrack.height <= oldTrack.height || this.ahead() <= CLEAR_BUFFER_AHEAD_S) return;
    logger.info(`[nk:player] up to ${newTrack.height}p - replacing the buffered ${oldTrack.height}p`);
    this.player.selectVariantTrack(newTrack as never, true, CLEAR_SAFE_MARGIN_S);
  }

  private onAbrStatus(e: Event): void {
    if (suppressed) return;
    const enabled = (e as Event & { newStatus?: boolean }).newStatus;
    if (enabled === true) {
      setVideoQuality('auto');
      return;
    }
    const height = this.player.getVariantTracks().find((v) => v.active)?.height;
    if (typeof height === 'number' && height > 0) setVideoQuality(height);
  }

  /** Before a load: the stored estimate and the preferred text language. */
  beforeLoad(ownSubtitles = false): void {
    this.subtitlesOwned = ownSubtitles;
    const bps = storedBandwidth();
    if (bps > 0) this.player.configure({ abr: { defaultBandwidthEstimate: bps, useNetworkInformation: false } });
    // Picking an in-band track, shaka-player would switch off the manager's own tracks.
    this.player.configure('preferredText', ownSubtitles ? [] : preferredTextConfig(getSubtitleLanguage()));
  }

  /** After a load: adaptive bitrate back on (a manual choice only stays as the ceiling) and the preferred subtitle. */
  /**
   * `ownSubtitles`: the subtitle manager shows this file's subtitles; the webview's in-band copy
   * of the same tracks, which shaka-player lists too, would show them a second time.
   */
  afterLoad(address: string, ownSubtitles = false): void {
    withWriteBackSuppressed(() => {
      try {
        this.player.configure('abr.enabled', true);
      } catch (e) {
        logger.warn('[nk:player] could not apply stored quality:', e);
      }
      this.subtitlePending = ownSubtitles ? false : !this.applyPreferredSubtitle();
    });
    this.startTicker(address);
  }

  /** True when the preference is in effect (or cannot be), false when a later track list may still satisfy it. */
  applyPreferredSubtitle(): boolean {
    const preference = getSubtitleLanguage();
    const p = this.player;
    try {
      const tracks = p.getTextTracks();
      if (preference === 'off') {
        if (tracks.some((t) => t.active)) {
          if (p.selectTextTrack) p.selectTextTrack(null as never);
          else p.setTextTrackVisibility?.(false);
        }
        return true;
      }
      if (!tracks.length) return false;
      const want = normalizeLanguage(preference);
      const track = tracks.find((t) => normalizeLanguage(t.language) === want);
      if (!track) return false;
      if (track.active) return true;
      if (p.selectTextTrack) p.selectTextTrack(track as never);
      else if (p.selectTextLanguage) p.selectTextLanguage(track.language);
      else {
        logger.warn('[nk:player] no usable API to select a subtitle track on this Shaka build');
        return true;
      }
      p.setTextTrackVisibility?.(true);
      logger.info(`[nk:player] subtitles on by preference: ${track.language}`);
      return true;
    } catch (e) {
      logger.warn('[nk:player] could not apply preferred subtitle language:', e);
      return true;
    }
  }

  private writeBackSubtitle(): void {
    // shaka-player's text is off whenever the manager's tracks show: reading that back would
    // store "off" over the viewer's language and switch the manager's own choice off.
    if (suppressed || this.subtitlesOwned) return;
    const tracks = this.player.getTextTracks();
    const active = tracks.find((t) => t.active);
    const wasActive = textWasActive;
    textWasActive = !!active;
    const hidden = this.player.isTextTrackVisible ? !this.player.isTextTrackVisible() : false;
    if (hidden) setSubtitleLanguage('off');
    else if (active) setSubtitleLanguage(normalizeLanguage(active.language));
    else if (wasActive && tracks.length) setSubtitleLanguage('off');
  }

  startTicker(address: string): void {
    this.stopTicker();
    if (isLoopbackAddress(address)) return;
    this.ticker = setInterval(() => this.tick(), STATS_INTERVAL_MS);
  }

  stopTicker(): void {
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
  }

  private tick(): void {
    const s = this.player.getStats();
    if (s.estimatedBandwidth > 0) storeBandwidth(s.estimatedBandwidth);
    const num = (n: number | undefined, digits = 0) => (typeof n === 'number' && Number.isFinite(n) ? n.toFixed(digits) : '?');
    const v = this.video;
    logger.info(
      `[nk:player] stats t=${v.currentTime.toFixed(1)}s buf=${this.ahead().toFixed(1)}s bw=${Math.round(s.estimatedBandwidth / 1000)}kbps ` +
        `stream=${Math.round(s.streamBandwidth / 1000)}kbps stalls=${num(s.stallsDetected)} rebufs=${num(s.bufferingTime, 1)}s ` +
        `dropped=${num(s.droppedFrames)} paused=${v.paused}`,
    );
  }
}

/** A shaka-player response filter: WebVTT answers lose their span and voice tags. */
export function cleanVttResponse(response: { uri: string; data: ArrayBuffer | ArrayBufferView }): void {
  if (!isVttAddress(response.uri)) return;
  const data = response.data;
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const text = new TextDecoder('utf-8').decode(bytes);
  const cleaned = cleanVtt(text);
  if (cleaned !== text) response.data = new TextEncoder().encode(cleaned).buffer as ArrayBuffer;
}
