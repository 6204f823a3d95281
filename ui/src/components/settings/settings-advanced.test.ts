import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge as bareBridge, type Answer, LINUX_UA, setUserAgent, WINDOWS_UA, ANDROID_UA } from '../../lib/integrations/test-bridge';
import { mountSettingsPage } from './settings-markup';

const fake = vi.hoisted(() => ({
  entry: { _id: 'p1', type: 'xtream', title: 'Home' } as Record<string, unknown> | null,
  sounds: [] as string[],
  haptics: [] as string[],
  hapticsSupported: false,
  clipboard: [] as string[],
  clipboardFails: false,
  epg: null as null | { offsetMin: number; offsetIsAuto: boolean },
}));
vi.mock('../../lib/catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/playlists')>()),
  getActiveEntry: async () => fake.entry, loadCreds: async () => null }));
vi.mock('../../lib/shell/sounds', () => ({ playUiSound: async (name: string) => (fake.sounds.push(name), true) }));
vi.mock('../../lib/shell/haptics', () => ({
  hapticsSupported: () => fake.hapticsSupported,
  hapticFeedback: (kind: string) => fake.haptics.push(kind),
}));
vi.mock('../../lib/shell/clipboard', () => ({
  writeClipboardText: async (text: string) => {
    if (fake.clipboardFails) throw new Error('no clipboard');
    fake.clipboard.push(text);
  },
}));
vi.mock('../../lib/guide/data', async (real) => ({
  ...(await real<typeof import('../../lib/guide/data')>()),
  getEpgData: () => fake.epg,
}));

import { channelWidth, ffmpegErrorDetail, initAdvancedRows, utcOffsetLabel } from './settings-advanced';
import { epgOffsetSetting } from '../../lib/guide/index';
import {
  headShellStep,
  getFfmpegPath,
  getTvOverscan,
  isAudioTranscodeAuto,
  isHapticsEnabled,
  isPerfMode,
  isUiSoundsEnabled,
} from '../../lib/shell/index';

/** The desktop program, answering the start-up questions the rows ask unless a case overrides them. */
const fakeBridge = (answers: Record<string, Answer> = {}) =>
  bareBridge({
    compositing_state: () => ({ platformSupported: false }),
    audio_transcode_available: () => ({ available: false }),
    ...answers,
  });

const root = document.documentElement;
const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const flush = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
};

let run: AbortController;
const flashes: [string, string][] = [];
function start(): void {
  mountSettingsPage();
  run = new AbortController();
  initAdvancedRows(run.signal, (fn, ms) => void setTimeout(fn, ms), (id, text) => flashes.push([id, text]));
}

function change(control: HTMLInputElement | HTMLSelectElement, value: boolean | string): void {
  if (control instanceof HTMLInputElement && control.type === 'checkbox') control.checked = value as boolean;
  else control.value = value as string;
  control.dispatchEvent(new Event('change', { bubbles: true }));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  localStorage.clear();
  for (const a of [...root.attributes]) root.removeAttribute(a.name);
  Object.assign(fake, { entry: { _id: 'p1', type: 'xtream', title: 'Home' }, sounds: [], haptics: [], hapticsSupported: false, clipboard: [], clipboardFails: false, epg: null });
  flashes.length = 0;
  setUserAgent(LINUX_UA);
  delete window.__NK_BRIDGE__;
});

afterEach(() => {
  run?.abort();
  vi.useRealTimers();
  delete window.__NK_BRIDGE__;
  document.body.replaceChildren();
});

describe('the Advanced switches', () => {
  it.each([
    ['settings-perf-mode', 'nk_perf_mode', false, isPerfMode, '1'],
    ['settings-ui-sounds', 'nk_ui_sounds', true, isUiSoundsEnabled, '1'],
    ['settings-haptics', 'nk_haptics', true, isHapticsEnabled, null],
  ])('%s: default, write, and the reader sees it', (id, key, byDefault, reader, storedOn) => {
    start();
    const box = el<HTMLInputElement>(id);
    expect(box.checked).toBe(byDefault);
    change(box, !byDefault);
    expect(reader()).toBe(!byDefault);
    change(box, true);
    expect(reader()).toBe(true);
    expect(localStorage.getItem(key)).toBe(storedOn);
  });

  it('performance mode marks the root element for the styles', () => {
    start();
    change(el<HTMLInputElement>('settings-perf-mode'), true);
    expect(root.getAttribute('data-perf-mode')).toBe('on');
  });

  it('turning sounds or touch feedback on confirms once; turning them off is silent', () => {
    fake.hapticsSupported = true;
    start();
    for (const id of ['settings-ui-sounds', 'settings-haptics']) {
      change(el<HTMLInputElement>(id), false);
      change(el<HTMLInputElement>(id), true);
    }
    expect(fake.sounds).toEqual(['confirm']);
    expect(fake.haptics).toEqual(['confirm']);
  });

  it.each([
    [false, true],
    [true, false],
  ])('with haptics supported %s the touch-feedback row is hidden %s', (supported, hidden) => {
    fake.hapticsSupported = supported;
    start();
    expect(el('row-haptics').hidden).toBe(hidden);
  });
});

describe('the Advanced selects', () => {
  it('TV safe area: default 0, a choice reaches the accessor and the root, an odd stored value shows as itself', () => {
    start();
    const select = el<HTMLSelectElement>('settings-tv-overscan');
    expect([...select.options].map((o) => o.value)).toEqual(['0', '2', '4', '6', '8']);
    expect(select.value).toBe('0');
    change(select, '4');
    expect(getTvOverscan()).toBe(4);
    expect(root.style.getPropertyValue('--nk-tv-overscan')).toBe('4');
    expect(root.hasAttribute('data-tv-overscan')).toBe(true);
    run.abort();
    localStorage.setItem('nk_tv_overscan', '2.5');
    start();
    expect(el<HTMLSelectElement>('settings-tv-overscan').selectedOptions[0].textContent).toBe('2.5%');
  });

  it.each([
    ['absent', null, '28', '28'],
    ['from another build', '30', '30', '30 rem'],
    ['out of bounds', '70', '28', null],
    ['not a number', 'wide', '28', null],
  ])('channel width %s (%s) shows %s', (_name, stored, shown, appendedLabel) => {
    if (stored !== null) localStorage.setItem('nk_channels_w', stored);
    start();
    const select = el<HTMLSelectElement>('settings-channel-width');
    expect(select.value).toBe(shown);
    const extra = [...select.options].slice(4);
    expect(extra.map((o) => o.textContent)).toEqual(appendedLabel && appendedLabel.endsWith('rem') ? [appendedLabel] : []);
  });

  it('channel width: a choice is what the page head applies on the next page; the default removes the key', () => {
    start();
    change(el<HTMLSelectElement>('settings-channel-width'), '42');
    expect(root.style.getPropertyValue('--nk-channels-w')).toBe('42rem');
    expect(channelWidth()).toBe(42);
    root.removeAttribute('style');
    headShellStep();
    expect(root.style.getPropertyValue('--nk-channels-w')).toBe('42rem');
    change(el<HTMLSelectElement>('settings-channel-width'), '28');
    expect(localStorage.getItem('nk_channels_w')).toBeNull();
  });

  it.each([
    [-720, 'UTC-12:00'],
    [-210, 'UTC-03:30'],
    [0, 'UTC+00:00'],
    [330, 'UTC+05:30'],
    [840, 'UTC+14:00'],
  ])('offset %i reads %s', (minutes, label) => {
    expect(utcOffsetLabel(minutes)).toBe(label);
  });

  it('guide time zone: 53 offsets after "auto", stored per account, the guide reads it back', async () => {
    start();
    await flush();
    const select = el<HTMLSelectElement>('epg-tz-select');
    expect(select.options).toHaveLength(54);
    expect(select.options[0].value).toBe('auto');
    expect(select.value).toBe('auto');
    expect(el('epg-tz-status').textContent).toBe("Shift the guide's times if they don't match your local time.");
    change(select, '-210');
    await flush();
    expect(epgOffsetSetting('p1')).toBe(-210);
    expect(select.value).toBe('-210');
    expect(el('epg-tz-status').textContent).toBe('Saved. The guide uses it the next time it loads.');
    // A change made elsewhere is shown.
    localStorage.setItem(Object.keys(localStorage).find((k) => localStorage.getItem(k) === '-210')!, '60');
    document.dispatchEvent(new CustomEvent('nk:epg-offset-changed', { detail: { playlistId: 'p1', value: 60 } }));
    await flush();
    expect(select.value).toBe('60');
    change(select, 'auto');
    expect(epgOffsetSetting('p1')).toBe('auto');
  });

  it('guide time zone names the loaded guide\'s offset, and is disabled without an account', async () => {
    fake.epg = { offsetMin: 60, offsetIsAuto: true };
    start();
    await flush();
    expect(el('epg-tz-status').textContent).toBe('Detected automatically: UTC+01:00');
    run.abort();
    fake.entry = null;
    start();
    await flush();
    expect(el<HTMLSelectElement>('epg-tz-select').disabled).toBe(true);
    expect(el('epg-tz-status').textContent).toBe('');
  });

  it.each([
    [false, false],
    [true, true],
  ])('with data-epg-empty %s the two guide rows are hidden %s', async (empty, hidden) => {
    if (empty) root.setAttribute('data-epg-empty', '');
    start();
    await flush();
    expect(el('row-guide-default').hidden).toBe(hidden);
    expect(el('row-epg-tz').hidden).toBe(hidden);
  });

  it('moves the TV rows to the display section on a television', () => {
    root.setAttribute('data-tv', '');
    start();
    const display = el('settings-display-rows');
    expect(display.contains(el('row-tv-overscan'))).toBe(true);
    expect(display.contains(el('row-perf-mode'))).toBe(true);
  });
});

describe('the logs row', () => {
  const dirs = { AppLog: '/home/u/.local/state/app/logs', AppData: '/home/u/.local/share/app' };

  it.each([
    ['a web page', null, true, [true, true, true]],
    ['the desktop program', LINUX_UA, false, [false, false, true]],
    ['an Android host', ANDROID_UA, false, [true, true, false]],
  ])('in %s: row hidden %s, folder and share buttons hidden %j', (_name, ua, rowHidden, buttons) => {
    if (ua) {
      setUserAgent(ua);
      fakeBridge();
    }
    start();
    expect(el('row-logs').hidden).toBe(rowHidden);
    expect(['settings-open-logs', 'settings-open-appdata', 'settings-share-logs'].map((id) => el(id).hidden)).toEqual(buttons);
  });

  it('opens the log and data folders', async () => {
    const bridge = fakeBridge({
      'plugin:path|resolve_directory': (a) => dirs[a.directory as keyof typeof dirs],
      'plugin:opener|open_path': () => null,
    });
    start();
    el('settings-open-logs').click();
    el('settings-open-appdata').click();
    await flush();
    expect(bridge.of('plugin:opener|open_path').map((c) => c.args.path)).toEqual([dirs.AppLog, dirs.AppData]);
  });

  it.each([
    ['copies the path when the folder cannot be opened', false, [dirs.AppLog], [['settings-logs-msg', `Log folder path copied: ${dirs.AppLog}`]], false],
    ['says so when neither works', true, [], [], true],
  ])('%s', async (_name, clipboardFails, copied, flashed, toasted) => {
    fake.clipboardFails = clipboardFails;
    fakeBridge({
      'plugin:path|resolve_directory': (a) => dirs[a.directory as keyof typeof dirs],
      'plugin:opener|open_path': () => {
        throw new Error('Not allowed to open path');
      },
    });
    start();
    el('settings-open-logs').click();
    await flush();
    await flush();
    expect(fake.clipboard).toEqual(copied);
    expect(flashes).toEqual(flashed);
    expect(!!document.querySelector('[data-nk-toast], .nk-toast')).toBe(toasted);
  });
});

describe('the rendering card', () => {
  const state = (over: Record<string, unknown> = {}) => ({
    platformSupported: true,
    detection: null,
    setting: 'auto',
    active: 'fast',
    envOverride: false,
    trialActive: false,
    ...over,
  });

  it.each([
    ['Windows', WINDOWS_UA, state()],
    ['a backend that cannot choose', LINUX_UA, state({ platformSupported: false })],
  ])('stays hidden on %s', async (_name, ua, answer) => {
    setUserAgent(ua);
    const bridge = fakeBridge({ compositing_state: () => answer });
    start();
    await flush();
    expect(el('card-rendering').hidden).toBe(true);
    if (ua === WINDOWS_UA) expect(bridge.of('compositing_state')).toEqual([]);
  });

  it.each([
    [state({ setting: 'fast-trial', detection: 'nvidia' }), 'fast', 'Using faster rendering (NVIDIA graphics detected).'],
    [state({ setting: 'safe', active: 'safe' }), 'safe', 'Using safe rendering.'],
  ])('shows the setting and what is in force (%#)', async (answer, shown, status) => {
    fakeBridge({ compositing_state: () => answer });
    start();
    await flush();
    expect(el('card-rendering').hidden).toBe(false);
    expect(el<HTMLSelectElement>('rendering-select').value).toBe(shown);
    expect(el('rendering-status').textContent).toBe(status);
  });

  it('sends a fast choice as a trial and offers the restart; a refusal offers nothing', async () => {
    let refuse = false;
    const bridge = fakeBridge({
      compositing_state: () => state(),
      compositing_set: () => {
        if (refuse) throw new Error('OTHER:read-only');
        return null;
      },
      'plugin:process|restart': () => null,
    });
    start();
    await flush();
    refuse = true;
    change(el<HTMLSelectElement>('rendering-select'), 'safe');
    await flush();
    expect(el('rendering-restart').hidden).toBe(true);
    refuse = false;
    change(el<HTMLSelectElement>('rendering-select'), 'fast');
    await flush();
    expect(bridge.of('compositing_set').map((c) => c.args.setting)).toEqual(['safe', 'fast-trial']);
    expect(el('rendering-restart-note').textContent).toMatch(/^Restart to try faster rendering/);
    el('rendering-restart').click();
    await flush();
    expect(bridge.of('plugin:process|restart')).toHaveLength(1);
  });

  it('is locked while an environment setting decides', async () => {
    fakeBridge({ compositing_state: () => state({ envOverride: true }) });
    start();
    await flush();
    expect(el<HTMLSelectElement>('rendering-select').disabled).toBe(true);
    expect(el('rendering-env-override-note').hidden).toBe(false);
  });
});

describe('the audio fix card', () => {
  const ready = { available: true, version: '5.1.6', path: '/usr/bin/ffmpeg', source: 'system', customError: null };

  it('is hidden outside the desktop program', () => {
    start();
    expect(el('audio-transcode-section').hidden).toBe(true);
  });

  it.each([
    [ready, 'ffmpeg 5.1.6 ready (system)', 'text-ok', false],
    [{ ...ready, source: null, version: null }, 'ffmpeg  ready (bundled with the app)', 'text-ok', false],
    [{ available: false, customError: 'NOT_FOUND:/opt/ff does not exist' }, 'ffmpeg not found (/opt/ff does not exist)', 'text-bad', true],
    [{ available: false, customError: ':odd' }, 'ffmpeg not found (:odd)', 'text-bad', true],
    [{ available: false }, 'ffmpeg not found', 'text-bad', true],
  ])('status %j reads "%s"', async (answer, text, tone, disabled) => {
    fakeBridge({ audio_transcode_available: () => answer });
    start();
    await flush();
    expect(el('ffmpeg-status').textContent).toBe(text);
    expect(el('ffmpeg-status').classList.contains(tone)).toBe(true);
    expect(el<HTMLInputElement>('settings-audio-transcode-auto').disabled).toBe(disabled);
  });

  it('the switch writes the setting live TV reads', async () => {
    const events: unknown[] = [];
    document.addEventListener('nk:audio-transcode-auto-changed', (e) => events.push((e as CustomEvent).detail));
    fakeBridge({ audio_transcode_available: () => ready });
    start();
    await flush();
    const box = el<HTMLInputElement>('settings-audio-transcode-auto');
    expect(box.checked).toBe(true);
    change(box, false);
    expect(isAudioTranscodeAuto()).toBe(false);
    expect(events).toEqual([{ value: false }]);
  });

  it('commits the path 350 ms after typing stops, at once on leaving the field, and when the page is left', async () => {
    const bridge = fakeBridge({ audio_transcode_available: () => ready });
    start();
    await flush();
    const input = el<HTMLInputElement>('ffmpeg-path-input');
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
    };
    type('/opt/ff');
    await vi.advanceTimersByTimeAsync(200);
    type('/opt/ffmpeg');
    await vi.advanceTimersByTimeAsync(349);
    expect(getFfmpegPath()).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(getFfmpegPath()).toBe('/opt/ffmpeg');
    type('/usr/local/bin/ffmpeg');
    input.dispatchEvent(new Event('blur'));
    expect(getFfmpegPath()).toBe('/usr/local/bin/ffmpeg');
    type('/srv/ffmpeg');
    run.abort();
    expect(getFfmpegPath()).toBe('/srv/ffmpeg');
    // Typing alone never asked the backend again.
    expect(bridge.of('audio_transcode_available')).toHaveLength(1);
  });

  it('Test commits and asks again; Browse puts the chosen file in and asks again', async () => {
    const bridge = fakeBridge({ audio_transcode_available: () => ready, 'plugin:dialog|open': () => '/home/u/ffmpeg' });
    start();
    await flush();
    el<HTMLInputElement>('ffmpeg-path-input').value = '/a/ffmpeg';
    el('ffmpeg-test-btn').click();
    await flush();
    expect(getFfmpegPath()).toBe('/a/ffmpeg');
    el('ffmpeg-browse-btn').click();
    await flush();
    await flush();
    expect(el<HTMLInputElement>('ffmpeg-path-input').value).toBe('/home/u/ffmpeg');
    expect(getFfmpegPath()).toBe('/home/u/ffmpeg');
    expect((bridge.of('plugin:dialog|open')[0].args.options as Record<string, unknown>).filters).toBeUndefined();
    expect(bridge.of('audio_transcode_available').map((c) => c.args.customPath)).toEqual([null, '/a/ffmpeg', '/home/u/ffmpeg']);
  });

  it.each([
    ['NOT_FOUND:x', 'x'],
    [':x', ':x'],
    ['plain', 'plain'],
    ['A:b:c', 'b:c'],
  ])('error detail of %s is %s', (error, detail) => {
    expect(ffmpegErrorDetail(error)).toBe(detail);
  });
});
