import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  bindPlayerControls,
  clampToSeekable,
  controlPanelElements,
  mediaKeyAction,
  overflowMenuButtons,
  overlayConfig,
  showPlayerChip,
  streamInfoLabel,
  tapSide,
  TapSeek,
} from './controls';

const film = { paused: false, live: false, time: 100, duration: 3600 };

describe('media keys', () => {
  it.each([
    ['MediaPause', film, { kind: 'pause' }],
    ['MediaPlay', film, { kind: 'play' }],
    ['MediaPlayPause', film, { kind: 'pause' }],
    ['MediaPlayPause', { ...film, paused: true }, { kind: 'play' }],
    ['MediaFastForward', film, { kind: 'seek', to: 110 }],
    ['MediaRewind', film, { kind: 'seek', to: 90 }],
    ['MediaRewind', { ...film, time: 4 }, { kind: 'seek', to: 0 }],
    ['MediaFastForward', { ...film, time: 3595 }, { kind: 'seek', to: 3599 }],
    ['MediaFastForward', { ...film, live: true }, null],
    ['MediaFastForward', { ...film, duration: Infinity }, null],
    ['ArrowRight', film, null],
  ])('%s %o', (key, state, expected) => {
    expect(mediaKeyAction(key, state)).toEqual(expected);
  });

  it('acts only while an address is current and the key was not handled', () => {
    const container = document.createElement('div');
    const video = document.createElement('video');
    Object.defineProperty(video, 'paused', { value: false });
    const pause = vi.spyOn(video, 'pause').mockImplementation(() => {});
    let current = false;
    const unbind = bindPlayerControls(container, video, {}, { current: () => current, live: () => false, played: () => true });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'MediaPause', cancelable: true }));
    expect(pause).not.toHaveBeenCalled();
    current = true;
    const e = new KeyboardEvent('keydown', { key: 'MediaPause', cancelable: true });
    document.dispatchEvent(e);
    expect(pause).toHaveBeenCalledTimes(1);
    expect(e.defaultPrevented).toBe(true);
    unbind();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'MediaPause', cancelable: true }));
    expect(pause).toHaveBeenCalledTimes(1);
  });
});

describe('tap seek', () => {
  it.each([
    [10, 300, 'back'],
    [150, 300, null],
    [250, 300, 'forward'],
  ])('x=%d of %d is %s', (x, width, side) => {
    expect(tapSide(x, width)).toBe(side);
  });

  it('double taps add 10 s each; a middle tap or a slow tap resets the total', () => {
    const taps = new TapSeek();
    const seq: [ReturnType<typeof tapSide>, number][] = [['forward', 0], ['forward', 200], ['forward', 400], [null, 500], ['forward', 600], ['forward', 1200]];
    const out = seq.map(([side, at]) => [taps.tap(side, at), taps.total]);
    expect(out).toEqual([[null, 0], [10, 10], [10, 20], [null, 0], [null, 0], [null, 0]]);
  });

  it('stays within the seekable range', () => {
    const ranges = { length: 1, start: () => 30, end: () => 3600 } as unknown as TimeRanges;
    expect(clampToSeekable(20, ranges)).toBe(30);
    expect(clampToSeekable(3605, ranges)).toBe(3599);
    expect(clampToSeekable(20, { length: 0 } as TimeRanges)).toBeNull();
  });
});

describe('overlay layout', () => {
  it.each([
    ['no options', {}, ['captions', 'quality', 'video_type', 'language', 'chapter', 'picture_in_picture', 'playback_rate', 'recenter_vr', 'toggle_stereoscopic']],
    [
      'every entry',
      { pictureInPicture: { run: () => {} }, subtitleDelay: { run: () => {} }, sleepTimer: { run: () => {} } },
      ['captions', 'nk_subtitle_delay', 'nk_sleep_timer', 'quality', 'video_type', 'language', 'chapter', 'nk_pip', 'playback_rate', 'recenter_vr', 'toggle_stereoscopic'],
    ],
  ])('overflow menu with %s', (_name, options, expected) => {
    expect(overflowMenuButtons(options)).toEqual(expected);
  });

  it.each([
    ['the default bar without scale or next', { streamInfo: true }, null],
    ['next episode only', { onNextEpisode: () => {} }, ['play_pause', 'nk_next', 'time_and_duration', 'spacer', 'mute', 'volume', 'fullscreen', 'overflow_menu']],
    [
      'scale with stream info',
      { onCycleVideoScale: () => {}, streamInfo: true },
      ['play_pause', 'time_and_duration', 'nk_stream_info', 'spacer', 'mute', 'volume', 'nk_scale', 'fullscreen', 'overflow_menu'],
    ],
  ])('control bar: %s', (_name, options, expected) => {
    expect(controlPanelElements(options)).toEqual(expected);
  });

  it('keyboard controls are off on TV layouts; taps do not seek or go full screen on touch screens', () => {
    const tv = overlayConfig({}, { tv: true, touch: true, accent: 'red' });
    expect(tv).toMatchObject({ enableKeyboardPlaybackControls: false, seekOnTaps: false, doubleClickForFullscreen: false, seekBarColors: { played: 'red' } });
    const desk = overlayConfig({}, { tv: false, touch: false, accent: 'red' });
    expect(desk.enableKeyboardPlaybackControls).toBe(true);
    expect(desk).not.toHaveProperty('seekOnTaps');
    expect(desk).not.toHaveProperty('controlPanelElements');
  });

  it.each([
    [2160, 'en', '4K · English'],
    [720, 'fr', '720p · French'],
    [0, 'ar', 'Arabic'],
    [1080, 'und', '1080p'],
    [1080, '', '1080p'],
    [0, null, ''],
  ])('stream info %d %s', (height, lang, expected) => {
    expect(streamInfoLabel(height, lang, 'en')).toBe(expected);
  });
});

describe('chip', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('replaces the chip shown, shows text as text, and goes after its time', () => {
    const c = document.createElement('div');
    showPlayerChip(c, 'Fill');
    showPlayerChip(c, '<b>Zoom</b>', 2000);
    const chips = c.querySelectorAll('.nk-scale-chip');
    expect(chips).toHaveLength(1);
    expect(chips[0].textContent).toBe('<b>Zoom</b>');
    expect(chips[0].querySelector('b')).toBeNull();
    expect((chips[0] as HTMLElement).style.animationDuration).toBe('2000ms');
    vi.advanceTimersByTime(1999);
    expect(c.querySelector('.nk-scale-chip')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(c.querySelector('.nk-scale-chip')).toBeNull();
  });
});
