/**
 * The device-wide interface settings: small text values in local storage under "nk_" keys.
 * This module alone names the keys, reads them with their defaults, normalises writes and
 * announces each change with a document event. Storage is the state: nothing is cached.
 */
import { invoke, isDesktopShell } from '../desktop/index';
import { profileScopedKey } from '../base/index';
import { logger } from './logger';

export const KEYS = {
  userAgent: 'nk_user_agent',
  perfMode: 'nk_perf_mode',
  progressRetentionDays: 'nk_progress_retention_days',
  networkTimeoutSeconds: 'nk_network_timeout_s',
  ffmpegPath: 'nk_ffmpeg_path',
  closeToTray: 'nk_close_to_tray',
  tvOverscan: 'nk_tv_overscan',
  androidNativePlayer: 'nk_android_native_player',
  videoScale: 'nk_video_scale',
  autoUpdate: 'nk_auto_update',
  uiSounds: 'nk_ui_sounds',
  haptics: 'nk_haptics',
  monoAudio: 'nk_mono_audio',
  audioTranscodeAuto: 'nk_audio_transcode_auto',
  discordClientId: 'nk_discord_client_id',
  discordMuted: 'nk_discord_muted',
  videoQuality: 'nk_video_quality',
  subtitleLanguage: 'nk_subtitle_lang_v2',
} as const;

export const LEGACY_SUBTITLE_KEY = 'nk_subtitle_lang';

export const PROGRESS_RETENTION_OPTIONS = [30, 90, 180, 0] as const;
export const NETWORK_TIMEOUT_OPTIONS = [20, 45, 90, 180] as const;
export const VIDEO_SCALE_MODES = ['fit', 'fill', 'zoom', '16:9', '4:3'] as const;
export type VideoScaleMode = (typeof VIDEO_SCALE_MODES)[number];

const DEFAULT_RETENTION_DAYS = 90;
const DEFAULT_TIMEOUT_S = 20;
const MAX_OVERSCAN = 8;

/** The presence application id, fixed at build time. */
export const BUILTIN_DISCORD_CLIENT_ID: string =
  (import.meta.env?.PUBLIC_NK_DISCORD_CLIENT_ID as string | undefined) || '1318094572307480636';

// ---------------------------------------------------------------- primitives

export function readSetting(key: string, fallback = ''): string {
  try {
    const v = localStorage.getItem(key);
    return v === null ? fallback : v;
  } catch {
    return fallback;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    if (value === '') localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (e) {
    logger.warn('[nk:settings] localStorage write failed for', key, e);
  }
}

function fire(name: string, detail?: unknown): void {
  try {
    if (typeof document === 'undefined') return;
    document.dispatchEvent(new CustomEvent(name, detail === undefined ? undefined : { detail }));
  } catch {
    // A listener-side failure must not turn a setter into a throwing one.
  }
}

function rootElement(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

/** Whole decimal number from the leading digits ("45s" reads as 45); NaN without digits. */
function leadingInt(text: string): number {
  const m = /^\s*(\d+)/.exec(text);
  return m ? Number(m[1]) : NaN;
}

// ---------------------------------------------------------------- getters

export const getUserAgent = (): string => readSetting(KEYS.userAgent);
export const getFfmpegPath = (): string => readSetting(KEYS.ffmpegPath);

export const isPerfMode = (): boolean => readSetting(KEYS.perfMode) === '1';
export const isAndroidNativePlayer = (): boolean => readSetting(KEYS.androidNativePlayer) === '1';
export const isMonoAudio = (): boolean => readSetting(KEYS.monoAudio) === '1';

export const isCloseToTray = (): boolean => readSetting(KEYS.closeToTray) !== '0';
export const isHapticsEnabled = (): boolean => readSetting(KEYS.haptics) !== '0';
export const isAutoUpdate = (): boolean => readSetting(KEYS.autoUpdate) !== '0';

export const isAudioTranscodeAuto = (): boolean => readSetting(KEYS.audioTranscodeAuto, '1') === '1';

function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function isUiSoundsEnabled(): boolean {
  const v = readSetting(KEYS.uiSounds);
  if (v === '1') return true;
  if (v === '0') return false;
  return !prefersReducedMotion();
}

export function getTvOverscan(): number {
  const raw = readSetting(KEYS.tvOverscan);
  // Decimal text only: Number() alone would also read "0x5" or "1e1".
  const n = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)\s*$/.test(raw) ? Number(raw) : NaN;
  return Number.isFinite(n) && n >= 0 && n <= MAX_OVERSCAN ? n : 0;
}

export function getProgressRetentionDays(): number {
  const n = leadingInt(readSetting(KEYS.progressRetentionDays));
  return (PROGRESS_RETENTION_OPTIONS as readonly number[]).includes(n) ? n : DEFAULT_RETENTION_DAYS;
}

export function getNetworkTimeoutSeconds(): number {
  const n = leadingInt(readSetting(KEYS.networkTimeoutSeconds));
  return (NETWORK_TIMEOUT_OPTIONS as readonly number[]).includes(n) ? n : DEFAULT_TIMEOUT_S;
}

export function normalizeVideoScale(mode: unknown): VideoScaleMode {
  return (VIDEO_SCALE_MODES as readonly unknown[]).includes(mode) ? (mode as VideoScaleMode) : 'fit';
}

interface AndroidDeviceBridge {
  isTelevision?: () => boolean;
}

function androidReportsTelevision(): boolean {
  try {
    const bridge = (globalThis as { AndroidDevice?: AndroidDeviceBridge }).AndroidDevice;
    return !!bridge?.isTelevision?.();
  } catch {
    return false;
  }
}

export function defaultVideoScale(): VideoScaleMode {
  const platform = rootElement()?.getAttribute('data-platform');
  return platform === 'android' && !androidReportsTelevision() ? 'zoom' : 'fit';
}

export function getVideoScale(): VideoScaleMode {
  const v = readSetting(KEYS.videoScale);
  return v === '' ? defaultVideoScale() : normalizeVideoScale(v);
}

export function getVideoQuality(): string {
  const v = readSetting(profileScopedKey(KEYS.videoQuality));
  if (v === '' || v === 'auto') return 'auto';
  const n = leadingInt(v);
  return Number.isFinite(n) && n > 0 ? String(n) : 'auto';
}

export function getSubtitleLanguage(): string {
  return readSetting(profileScopedKey(KEYS.subtitleLanguage)) || 'ar';
}

export function getDiscordClientId(): string {
  return readSetting(KEYS.discordClientId) || BUILTIN_DISCORD_CLIENT_ID;
}

export function getDiscordMutedPlaylists(): Set<string> {
  const raw = readSetting(KEYS.discordMuted);
  if (raw === '') return new Set();
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? new Set(v.map((x) => String(x))) : new Set();
  } catch {
    return new Set();
  }
}

export function isDiscordPresenceAllowed(playlistId?: string | number | null): boolean {
  if (playlistId === undefined || playlistId === null || playlistId === '') return true;
  return !getDiscordMutedPlaylists().has(String(playlistId));
}

// ---------------------------------------------------------------- setters

export function setPerfMode(on: boolean): void {
  writeSetting(KEYS.perfMode, on ? '1' : '0');
  const root = rootElement();
  if (on) root?.setAttribute('data-perf-mode', 'on');
  else root?.removeAttribute('data-perf-mode');
  fire('nk:perf-mode-changed', { value: on });
}

export function setTvOverscan(value: unknown): void {
  let n = Number(value);
  if (!Number.isFinite(n) || n < 0) n = 0;
  if (n > MAX_OVERSCAN) n = MAX_OVERSCAN;
  writeSetting(KEYS.tvOverscan, String(n));
  const root = rootElement();
  if (root) {
    if (n > 0) {
      root.style.setProperty('--nk-tv-overscan', String(n));
      root.setAttribute('data-tv-overscan', '');
    } else {
      root.style.removeProperty('--nk-tv-overscan');
      root.removeAttribute('data-tv-overscan');
    }
  }
  fire('nk:tv-overscan-changed', { value: n });
}

export function setProgressRetentionDays(days: unknown): void {
  // The settings page hands over a select's text value; an empty text must not become 0
  // (which would mean "keep for ever").
  const asNumber =
    typeof days === 'number' ? days : typeof days === 'string' && /^\d+$/.test(days.trim()) ? Number(days) : NaN;
  const n = (PROGRESS_RETENTION_OPTIONS as readonly number[]).includes(asNumber)
    ? asNumber
    : DEFAULT_RETENTION_DAYS;
  writeSetting(KEYS.progressRetentionDays, n === DEFAULT_RETENTION_DAYS ? '' : String(n));
  fire('nk:progress-retention-changed', { value: n });
}

export function setFfmpegPath(path: string | null | undefined): void {
  writeSetting(KEYS.ffmpegPath, (path ?? '').trim());
  fire('nk:settings-changed', { key: 'ffmpegPath' });
}

export function setVideoScale(mode: unknown): void {
  const m = normalizeVideoScale(mode);
  writeSetting(KEYS.videoScale, m);
  fire('nk:video-scale-changed', { value: m });
}

export function setAndroidNativePlayer(on: boolean): void {
  writeSetting(KEYS.androidNativePlayer, on ? '1' : '');
  fire('nk:android-native-player-changed', { value: on });
}

export function setMonoAudio(on: boolean): void {
  writeSetting(KEYS.monoAudio, on ? '1' : '');
  fire('nk:mono-audio-changed', { value: on });
}

export function setHapticsEnabled(on: boolean): void {
  writeSetting(KEYS.haptics, on ? '' : '0');
  fire('nk:haptics-changed', { value: on });
}

export function setUiSoundsEnabled(on: boolean): void {
  writeSetting(KEYS.uiSounds, on ? '1' : '0');
  fire('nk:ui-sounds-changed', { value: on });
}

export function setAudioTranscodeAuto(on: boolean): void {
  writeSetting(KEYS.audioTranscodeAuto, on ? '1' : '0');
  fire('nk:audio-transcode-auto-changed', { value: on });
}

export function setVideoQuality(value: string | number): void {
  writeSetting(profileScopedKey(KEYS.videoQuality), value === 'auto' ? 'auto' : String(value));
  fire('nk:profile-settings-changed');
}

export function setSubtitleLanguage(code: string | null | undefined): void {
  const c = (code ?? '').toLowerCase();
  writeSetting(profileScopedKey(KEYS.subtitleLanguage), c === '' ? 'ar' : c);
  fire('nk:profile-settings-changed');
}

// ---------------------------------------------------------------- close to tray

function isAndroidUserAgent(): boolean {
  return typeof navigator !== 'undefined' && /android/i.test(navigator.userAgent ?? '');
}

/** Tells the backend; resolves false when it refused, so the caller can roll back. */
export async function applyCloseToTray(on: boolean): Promise<boolean> {
  if (!isDesktopShell() || isAndroidUserAgent()) return true;
  try {
    await invoke('set_close_to_tray', { enabled: on });
    return true;
  } catch (e) {
    logger.warn('[nk:settings] set_close_to_tray failed:', e);
    return false;
  }
}

async function reportTrayRefusal(): Promise<void> {
  try {
    const [{ toastError }, { t }] = await Promise.all([import('./toasts'), import('../i18n/index')]);
    toastError(t('settings.trayToggleFailed'));
  } catch {
    // The roll-back itself has happened; only the notice is lost.
  }
}

/**
 * Stores the choice at once (the switch must not lag) and rolls it back when the backend
 * refuses, so that the stored value always matches what closing the window will do.
 */
export function setCloseToTray(on: boolean): Promise<void> {
  writeSetting(KEYS.closeToTray, on ? '' : '0');
  fire('nk:close-to-tray-changed', { value: on });
  return applyCloseToTray(on).then(async (ok) => {
    if (ok) return;
    const previous = !on;
    writeSetting(KEYS.closeToTray, previous ? '' : '0');
    fire('nk:close-to-tray-changed', { value: previous });
    await reportTrayRefusal();
  });
}

export function syncCloseToTray(): void {
  void applyCloseToTray(isCloseToTray());
}

// ---------------------------------------------------------------- other names

// Names under which the player, catalogue and desktop screens read the same keys.
export const userAgentSetting = getUserAgent;
export const networkTimeoutSeconds = getNetworkTimeoutSeconds;
export const ffmpegPathSetting = getFfmpegPath;
export const autoTranscodeSetting = isAudioTranscodeAuto;
export const androidNativePlayerSetting = isAndroidNativePlayer;
export const monoAudioSetting = isMonoAudio;
export const setMonoAudioSetting = setMonoAudio;
export const setDefaultVideoScale = setVideoScale;
export const videoQualitySetting = getVideoQuality;
export const setVideoQualitySetting = setVideoQuality;
export const subtitleLanguageSetting = getSubtitleLanguage;
export const setSubtitleLanguageSetting = setSubtitleLanguage;
export const autoUpdateEnabled = isAutoUpdate;

// The legacy shared subtitle key is dropped once per page load; its value is not carried over.
try {
  if (typeof localStorage !== 'undefined') localStorage.removeItem(LEGACY_SUBTITLE_KEY);
} catch {
  // Storage refused: nothing to clean up.
}
