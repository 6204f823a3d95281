import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../locales/en.json', async () => ({ default: (await import('../../test/catalogues')).EN }));

type Settings = typeof import('./settings');
let s: Settings;
let events: Array<{ type: string; detail: unknown }>;
let listening: AbortController;

const SETTING_EVENTS = [
  EVENTS.perfModeChanged,
  EVENTS.progressRetentionChanged,
  EVENTS.closeToTrayChanged,
  EVENTS.tvOverscanChanged,
  EVENTS.androidNativePlayerChanged,
  EVENTS.videoScaleChanged,
  EVENTS.settingsChanged,
  EVENTS.audioTranscodeAutoChanged,
  EVENTS.uiSoundsChanged,
  EVENTS.hapticsChanged,
  EVENTS.monoAudioChanged,
  EVENTS.profileSettingsChanged,
];

function reducedMotion(on: boolean) {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: on && q.includes('reduce'), media: q }));
}

beforeEach(async () => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-perf-mode');
  document.documentElement.removeAttribute('data-tv-overscan');
  document.documentElement.removeAttribute('data-platform');
  document.documentElement.style.removeProperty('--nk-tv-overscan');
  document.body.innerHTML = '';
  delete window.__NK_BRIDGE__;
  reducedMotion(false);
  vi.resetModules();
  s = await import('./settings');
  events = [];
  listening = new AbortController();
  for (const type of SETTING_EVENTS) {
    document.addEventListener(type, (e) => events.push({ type, detail: (e as CustomEvent).detail }), {
      signal: listening.signal,
    });
  }
});

afterEach(() => {
  listening.abort();
  delete window.__NK_BRIDGE__;
});

describe('getters', () => {
  // [getter, key, stored text (null = absent), expected]
  it.each<[keyof Settings, string, string | null, unknown]>([
    ['getUserAgent', 'nk_user_agent', null, ''],
    ['getUserAgent', 'nk_user_agent', 'VLC/3.0', 'VLC/3.0'],
    ['isPerfMode', 'nk_perf_mode', null, false],
    ['isPerfMode', 'nk_perf_mode', '1', true],
    ['isPerfMode', 'nk_perf_mode', 'yes', false],
    ['getProgressRetentionDays', 'nk_progress_retention_days', null, 90],
    ['getProgressRetentionDays', 'nk_progress_retention_days', '0', 0],
    ['getProgressRetentionDays', 'nk_progress_retention_days', '180', 180],
    ['getProgressRetentionDays', 'nk_progress_retention_days', '45', 90],
    ['getNetworkTimeoutSeconds', 'nk_network_timeout_s', null, 20],
    ['getNetworkTimeoutSeconds', 'nk_network_timeout_s', '30', 20],
    ['getNetworkTimeoutSeconds', 'nk_network_timeout_s', '45s', 45],
    ['getNetworkTimeoutSeconds', 'nk_network_timeout_s', '180', 180],
    ['getFfmpegPath', 'nk_ffmpeg_path', '/usr/bin/ffmpeg', '/usr/bin/ffmpeg'],
    ['isCloseToTray', 'nk_close_to_tray', null, true],
    ['isCloseToTray', 'nk_close_to_tray', '0', false],
    ['isCloseToTray', 'nk_close_to_tray', 'false', true],
    ['getTvOverscan', 'nk_tv_overscan', null, 0],
    ['getTvOverscan', 'nk_tv_overscan', '2.5', 2.5],
    ['getTvOverscan', 'nk_tv_overscan', '9', 0],
    ['getTvOverscan', 'nk_tv_overscan', '-1', 0],
    ['getTvOverscan', 'nk_tv_overscan', 'wide', 0],
    ['getTvOverscan', 'nk_tv_overscan', '0x5', 0],
    ['isAndroidNativePlayer', 'nk_android_native_player', '1', true],
    ['isAndroidNativePlayer', 'nk_android_native_player', null, false],
    ['getVideoScale', 'nk_video_scale', null, 'fit'],
    ['getVideoScale', 'nk_video_scale', '16:9', '16:9'],
    ['getVideoScale', 'nk_video_scale', 'stretch', 'fit'],
    ['isAutoUpdate', 'nk_auto_update', null, true],
    ['isAutoUpdate', 'nk_auto_update', '0', false],
    ['isUiSoundsEnabled', 'nk_ui_sounds', '0', false],
    ['isUiSoundsEnabled', 'nk_ui_sounds', null, true],
    ['isHapticsEnabled', 'nk_haptics', null, true],
    ['isHapticsEnabled', 'nk_haptics', '0', false],
    ['isMonoAudio', 'nk_mono_audio', '1', true],
    ['isAudioTranscodeAuto', 'nk_audio_transcode_auto', null, true],
    ['isAudioTranscodeAuto', 'nk_audio_transcode_auto', '0', false],
    ['getDiscordClientId', 'nk_discord_client_id', '42', '42'],
    ['getVideoQuality', 'nk_video_quality', null, 'auto'],
    ['getVideoQuality', 'nk_video_quality', '720', '720'],
    ['getVideoQuality', 'nk_video_quality', '1080p', '1080'],
    ['getVideoQuality', 'nk_video_quality', '0', 'auto'],
    ['getVideoQuality', 'nk_video_quality', 'best', 'auto'],
    ['getSubtitleLanguage', 'nk_subtitle_lang_v2', null, 'ar'],
    ['getSubtitleLanguage', 'nk_subtitle_lang_v2', 'off', 'off'],
  ])('%s with %s = %j reads %j', (getter, key, stored, want) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect((s[getter] as () => unknown)()).toEqual(want);
  });

  it('reads defaults when storage cannot be read', () => {
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect([s.isCloseToTray(), s.getProgressRetentionDays(), s.getVideoQuality(), s.getSubtitleLanguage()]).toEqual([
      true,
      90,
      'auto',
      'ar',
    ]);
  });

  it('turns UI sounds off by default when the system asks for reduced motion, until switched on', () => {
    reducedMotion(true);
    expect(s.isUiSoundsEnabled()).toBe(false);
    s.setUiSoundsEnabled(true);
    expect(s.isUiSoundsEnabled()).toBe(true);
  });

  it.each([
    ['["a", 7]', 'a', false],
    ['["a", 7]', '7', false],
    ['["a", 7]', 'b', true],
    ['{"a": true}', 'a', true],
    ['not json', 'a', true],
    ['["a"]', undefined, true],
  ])('muted list %s: presence for %s allowed = %s', (stored, id, allowed) => {
    localStorage.setItem('nk_discord_muted', stored);
    expect(s.isDiscordPresenceAllowed(id)).toBe(allowed);
  });

  it('uses the built-in presence id when none is stored', () => {
    expect(s.getDiscordClientId()).toBe(s.BUILTIN_DISCORD_CLIENT_ID);
  });

  it('zooms by default on an Android phone only', () => {
    document.documentElement.setAttribute('data-platform', 'android');
    expect(s.getVideoScale()).toBe('zoom');
    vi.stubGlobal('AndroidDevice', { isTelevision: () => true });
    expect(s.getVideoScale()).toBe('fit');
    document.documentElement.setAttribute('data-platform', 'linux');
    expect(s.defaultVideoScale()).toBe('fit');
  });
});

describe('setters', () => {
  // [call, key, stored afterwards (null = removed), event, detail]
  it.each<[string, (m: Settings) => void, string, string | null, string, unknown]>([
    ['setPerfMode(true)', (m) => m.setPerfMode(true), 'nk_perf_mode', '1', EVENTS.perfModeChanged, { value: true }],
    ['setPerfMode(false)', (m) => m.setPerfMode(false), 'nk_perf_mode', '0', EVENTS.perfModeChanged, { value: false }],
    ['retention 90', (m) => m.setProgressRetentionDays(90), 'nk_progress_retention_days', null, EVENTS.progressRetentionChanged, { value: 90 }],
    ['retention 45', (m) => m.setProgressRetentionDays(45), 'nk_progress_retention_days', null, EVENTS.progressRetentionChanged, { value: 90 }],
    ['retention 0', (m) => m.setProgressRetentionDays(0), 'nk_progress_retention_days', '0', EVENTS.progressRetentionChanged, { value: 0 }],
    ['retention "30"', (m) => m.setProgressRetentionDays('30'), 'nk_progress_retention_days', '30', EVENTS.progressRetentionChanged, { value: 30 }],
    ['retention ""', (m) => m.setProgressRetentionDays(''), 'nk_progress_retention_days', null, EVENTS.progressRetentionChanged, { value: 90 }],
    ['overscan 9', (m) => m.setTvOverscan(9), 'nk_tv_overscan', '8', EVENTS.tvOverscanChanged, { value: 8 }],
    ['overscan -1', (m) => m.setTvOverscan(-1), 'nk_tv_overscan', '0', EVENTS.tvOverscanChanged, { value: 0 }],
    ['overscan 2.5', (m) => m.setTvOverscan(2.5), 'nk_tv_overscan', '2.5', EVENTS.tvOverscanChanged, { value: 2.5 }],
    ['overscan NaN', (m) => m.setTvOverscan('abc'), 'nk_tv_overscan', '0', EVENTS.tvOverscanChanged, { value: 0 }],
    ['ffmpeg path', (m) => m.setFfmpegPath('  /opt/ffmpeg  '), 'nk_ffmpeg_path', '/opt/ffmpeg', EVENTS.settingsChanged, { key: 'ffmpegPath' }],
    ['ffmpeg blank', (m) => m.setFfmpegPath('   '), 'nk_ffmpeg_path', null, EVENTS.settingsChanged, { key: 'ffmpegPath' }],
    ['video scale', (m) => m.setVideoScale('4:3'), 'nk_video_scale', '4:3', EVENTS.videoScaleChanged, { value: '4:3' }],
    ['video scale unknown', (m) => m.setVideoScale('huge'), 'nk_video_scale', 'fit', EVENTS.videoScaleChanged, { value: 'fit' }],
    ['android player on', (m) => m.setAndroidNativePlayer(true), 'nk_android_native_player', '1', EVENTS.androidNativePlayerChanged, { value: true }],
    ['android player off', (m) => m.setAndroidNativePlayer(false), 'nk_android_native_player', null, EVENTS.androidNativePlayerChanged, { value: false }],
    ['mono on', (m) => m.setMonoAudio(true), 'nk_mono_audio', '1', EVENTS.monoAudioChanged, { value: true }],
    ['mono off', (m) => m.setMonoAudio(false), 'nk_mono_audio', null, EVENTS.monoAudioChanged, { value: false }],
    ['haptics on', (m) => m.setHapticsEnabled(true), 'nk_haptics', null, EVENTS.hapticsChanged, { value: true }],
    ['haptics off', (m) => m.setHapticsEnabled(false), 'nk_haptics', '0', EVENTS.hapticsChanged, { value: false }],
    ['sounds off', (m) => m.setUiSoundsEnabled(false), 'nk_ui_sounds', '0', EVENTS.uiSoundsChanged, { value: false }],
    ['transcode off', (m) => m.setAudioTranscodeAuto(false), 'nk_audio_transcode_auto', '0', EVENTS.audioTranscodeAutoChanged, { value: false }],
    ['quality auto', (m) => m.setVideoQuality('auto'), 'nk_video_quality', 'auto', EVENTS.profileSettingsChanged, null],
    ['quality 720', (m) => m.setVideoQuality(720), 'nk_video_quality', '720', EVENTS.profileSettingsChanged, null],
    ['subtitles FR', (m) => m.setSubtitleLanguage('FR'), 'nk_subtitle_lang_v2', 'fr', EVENTS.profileSettingsChanged, null],
    ['subtitles empty', (m) => m.setSubtitleLanguage(''), 'nk_subtitle_lang_v2', 'ar', EVENTS.profileSettingsChanged, null],
  ])('%s', (_, call, key, stored, type, detail) => {
    localStorage.setItem(key, 'previous');
    call(s);
    expect(localStorage.getItem(key)).toBe(stored);
    expect(events).toEqual([{ type, detail }]);
  });

  it('marks the document for perf mode and overscan', () => {
    const root = document.documentElement;
    s.setPerfMode(true);
    s.setTvOverscan(4);
    expect(root.getAttribute('data-perf-mode')).toBe('on');
    expect(root.hasAttribute('data-tv-overscan')).toBe(true);
    expect(root.style.getPropertyValue('--nk-tv-overscan')).toBe('4');
    s.setPerfMode(false);
    s.setTvOverscan(0);
    expect(root.hasAttribute('data-perf-mode')).toBe(false);
    expect(root.hasAttribute('data-tv-overscan')).toBe(false);
    expect(root.style.getPropertyValue('--nk-tv-overscan')).toBe('');
  });

  it('keeps per-profile values apart', () => {
    localStorage.setItem('nk_subtitle_lang_v2', 'en');
    localStorage.setItem('nk_active_profile', 'kid-1');
    s.setSubtitleLanguage('');
    expect(localStorage.getItem('nk_subtitle_lang_v2__p_kid-1')).toBe('ar');
    expect(localStorage.getItem('nk_subtitle_lang_v2')).toBe('en');
    localStorage.setItem('nk_active_profile', '../evil');
    expect(s.getSubtitleLanguage()).toBe('en');
  });

  it('still fires the event when storage refuses the write, and never throws', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => s.setPerfMode(true)).not.toThrow();
    expect(events).toEqual([{ type: EVENTS.perfModeChanged, detail: { value: true } }]);
    expect(warn.mock.calls[0][0]).toBe('[nk:settings] localStorage write failed for');
    expect(warn.mock.calls[0][1]).toBe('nk_perf_mode');
  });

  it('removes the legacy subtitle key when the module loads', async () => {
    localStorage.setItem('nk_subtitle_lang', 'fr');
    vi.resetModules();
    await import('./settings');
    expect(localStorage.getItem('nk_subtitle_lang')).toBeNull();
  });
});

describe('close to tray', () => {
  function shell(invoke: (cmd: string, args?: object) => Promise<unknown>) {
    window.__NK_BRIDGE__ = { invoke: vi.fn(invoke), listen: vi.fn(async () => () => {}) };
    return window.__NK_BRIDGE__.invoke as ReturnType<typeof vi.fn>;
  }
  const trayEvents = () => events.filter((e) => e.type === EVENTS.closeToTrayChanged).map((e) => e.detail);
  const toastTitles = () =>
    Array.from(document.querySelectorAll('.nk-toast__title')).map((el) => el.textContent);

  it('outside the desktop program it stores the choice without calling anything', async () => {
    await expect(s.applyCloseToTray(false)).resolves.toBe(true);
    await s.setCloseToTray(false);
    expect(localStorage.getItem('nk_close_to_tray')).toBe('0');
    expect(trayEvents()).toEqual([{ value: false }]);
  });

  it('tells the backend and keeps the new value when it accepts', async () => {
    const invoke = shell(async () => null);
    await s.setCloseToTray(false);
    expect(invoke).toHaveBeenCalledWith('set_close_to_tray', { enabled: false });
    expect(localStorage.getItem('nk_close_to_tray')).toBe('0');
    await s.setCloseToTray(true);
    expect(localStorage.getItem('nk_close_to_tray')).toBeNull();
    expect(trayEvents()).toEqual([{ value: false }, { value: true }]);
    expect(toastTitles()).toEqual([]);
  });

  it.each([
    { from: null, to: false, rolledBack: null, events: [{ value: false }, { value: true }] },
    { from: '0', to: true, rolledBack: '0', events: [{ value: true }, { value: false }] },
  ])('rolls back to $from when the backend refuses $to', async ({ from, to, rolledBack, events: want }) => {
    if (from !== null) localStorage.setItem('nk_close_to_tray', from);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell(async () => {
      throw new Error('OTHER:tray unavailable');
    });
    await s.setCloseToTray(to);
    expect(localStorage.getItem('nk_close_to_tray')).toBe(rolledBack);
    expect(trayEvents()).toEqual(want);
    expect(toastTitles()).toEqual([
      "Couldn't apply the close-to-tray setting - the app kept its previous behavior.",
    ]);
    expect(warn.mock.calls[0][0]).toBe('[nk:settings] set_close_to_tray failed:');
  });

  it('syncCloseToTray pushes the stored choice', async () => {
    const invoke = shell(async () => null);
    localStorage.setItem('nk_close_to_tray', '0');
    s.syncCloseToTray();
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledWith('set_close_to_tray', { enabled: false });
  });
});
