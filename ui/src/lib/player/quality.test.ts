import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  bufferedAhead,
  cleanVtt,
  cleanVttResponse,
  computeRestrictions,
  isLoopbackAddress,
  normalizeLanguage,
  pickRaise,
  preferredTextConfig,
  QualityControl,
  storedBandwidth,
  type QualityPlayer,
  type ScreenFacts,
  type VariantLike,
} from './quality';

const desktop4k: ScreenFacts = { screenWidth: 3840, screenHeight: 2160, coarsePointer: false, windowMinSide: 1000, fullscreen: false };
const phone: ScreenFacts = { screenWidth: 400, screenHeight: 860, pixelRatio: 3, coarsePointer: true, windowMinSide: 400, fullscreen: false };

describe('quality ceiling', () => {
  it.each([
    ['4K screen, auto', desktop4k, 'auto', { maxWidth: 3840, maxHeight: 2160 }],
    ['4K screen, setting 720', desktop4k, '720', { maxWidth: 3840, maxHeight: 720 }],
    ['phone, setting 1080', phone, '1080', { maxWidth: Infinity, maxHeight: 720 }],
    ['phone, setting 480', phone, '480', { maxWidth: Infinity, maxHeight: 480 }],
    ['phone in full screen loses the phone rule', { ...phone, fullscreen: true }, 'auto', { maxWidth: 2580, maxHeight: 1200 }],
    ['touch laptop with a wide window is no phone', { ...phone, windowMinSide: 800 }, 'auto', { maxWidth: 2580, maxHeight: 1200 }],
    ['garbage setting is unlimited', { ...desktop4k, screenWidth: 1920, screenHeight: 1080 }, '0', { maxWidth: 1920, maxHeight: 1080 }],
  ])('%s', (_name, facts, setting, expected) => {
    expect(computeRestrictions(facts, setting)).toEqual(expected);
  });
});

function variant(height: number, bandwidth: number, language = 'en', active = false): VariantLike {
  return { height, width: Math.round((height * 16) / 9), bandwidth, language, active };
}

describe('raising the quality at once', () => {
  const ladder = [variant(360, 800_000, 'en', true), variant(720, 2_500_000), variant(1080, 5_000_000), variant(1080, 900_000, 'ar')];
  it.each([
    ['tallest that fits 85 % of the estimate', ladder, 6_000_000, 1080],
    ['5 Mbit/s needs an estimate above 5.88 Mbit/s', ladder, 5_000_000, 720],
    ['nothing fits above the active one', ladder, 1_000_000, null],
    ['no estimate', ladder, 0, null],
    ['other languages never count', [variant(360, 800_000, 'en', true), variant(1080, 900_000, 'ar')], 10_000_000, null],
  ])('%s', (_name, variants, estimate, height) => {
    const pick = pickRaise(variants, { maxWidth: Infinity, maxHeight: 1080 }, estimate);
    expect(pick?.height ?? null).toBe(height);
  });

  it('keeps to the height ceiling', () => {
    expect(pickRaise(ladder, { maxWidth: Infinity, maxHeight: 720 }, 50_000_000)?.height).toBe(720);
  });
});

describe('language normalisation', () => {
  it.each([
    ['fre', 'fr'],
    ['fr-CA', 'fr'],
    ['ger', 'de'],
    ['pt_BR', 'pt'],
    ['ARA', 'ar'],
    ['und', 'und'],
    ['', ''],
    ['xyz', 'xyz'],
  ])('%s -> %s', (code, expected) => {
    expect(normalizeLanguage(code)).toBe(expected);
  });

  it('"fre" and a "fr-CA" track match', () => {
    expect(normalizeLanguage('fre')).toBe(normalizeLanguage('fr-CA'));
  });

  it('"off" asks for no text, anything else for one normalised preference', () => {
    expect(preferredTextConfig('off')).toEqual([]);
    expect(preferredTextConfig('eng')).toEqual([{ language: 'en', role: '', format: '', forced: false }]);
  });
});

describe('WebVTT clean-up', () => {
  it.each([
    ['<v Roger Bingham>We are in New York City', 'We are in New York City'],
    ['<c.yellow.bg_blue>Hello</c> <v.loud Joe>world</v>', 'Hello world'],
    ['<c>plain</c>', 'plain'],
    ['<b>bold stays</b> <i>so does italic</i>', '<b>bold stays</b> <i>so does italic</i>'],
    ['00:01.000 --> 00:02.000', '00:01.000 --> 00:02.000'],
  ])('%s', (input, expected) => {
    expect(cleanVtt(input)).toBe(expected);
  });

  it('replaces the data of .vtt answers only', () => {
    const body = new TextEncoder().encode('WEBVTT\n\n00:01.000 --> 00:02.000\n<v Bob>hi').buffer;
    const vtt = { uri: 'https://cdn.example/sub/ar.vtt?token=1', data: body };
    cleanVttResponse(vtt);
    expect(new TextDecoder().decode(vtt.data)).toBe('WEBVTT\n\n00:01.000 --> 00:02.000\nhi');
    const seg = { uri: 'https://cdn.example/seg1.ts', data: body };
    cleanVttResponse(seg);
    expect(seg.data).toBe(body);
  });
});

describe('small rules', () => {
  it('buffered ahead is measured in the range holding the playhead', () => {
    const ranges = [{ start: 0, end: 10 }, { start: 20, end: 50 }];
    expect(bufferedAhead(ranges, 25)).toBe(25);
    expect(bufferedAhead(ranges, 15)).toBe(0);
  });

  it.each([
    ['http://127.0.0.1:8080/live/x', true],
    ['https://localhost/a', true],
    ['http://example.com/live', false],
    ['blob:http://127.0.0.1/x', false],
  ])('loopback %s -> %s', (address, expected) => {
    expect(isLoopbackAddress(address)).toBe(expected);
  });
});

class FakePlayer implements QualityPlayer {
  config: Record<string, unknown> = {};
  listeners = new Map<string, ((e: Event) => void)[]>();
  variants: (VariantLike & { id: number })[] = [];
  text: { language: string; active: boolean }[] = [];
  visible = false;
  selected: { track: unknown; clear?: boolean; margin?: number }[] = [];
  estimate = 0;
  buffered = [{ start: 0, end: 40 }];
  abrEnabled = true;
  configure(a: object | string, b?: unknown) {
    if (typeof a === 'string') this.config[a] = b;
    else Object.assign(this.config, a);
  }
  getConfiguration() {
    return { abr: { enabled: this.abrEnabled } };
  }
  getVariantTracks() {
    return this.variants;
  }
  selectVariantTrack(track: never, clear?: boolean, margin?: number) {
    this.selected.push({ track, clear, margin });
  }
  getTextTracks() {
    return this.text;
  }
  selectTextTrack(track: never) {
    for (const t of this.text) t.active = t === (track as unknown);
  }
  setTextTrackVisibility(on: boolean) {
    this.visible = on;
  }
  isTextTrackVisible() {
    return this.visible;
  }
  getStats() {
    return { estimatedBandwidth: this.estimate, streamBandwidth: 0 };
  }
  getBufferedInfo() {
    return { total: this.buffered };
  }
  addEventListener(name: string, l: (e: Event) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), l]);
  }
  fire(name: string, extra: Record<string, unknown> = {}) {
    const e = Object.assign(new Event(name), extra);
    for (const l of this.listeners.get(name) ?? []) l(e);
  }
}

describe('QualityControl on a player', () => {
  let facts: ScreenFacts;
  let p: FakePlayer;
  let video: HTMLVideoElement;
  let q: QualityControl;
  const setting = (k: string) => localStorage.getItem(k);

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    facts = { ...phone };
    p = new FakePlayer();
    video = document.createElement('video');
    Object.defineProperty(video, 'currentTime', { value: 5, writable: true });
    q = new QualityControl(p, video, () => facts);
  });
  afterEach(() => vi.useRealTimers());

  it('entering full screen on a phone lifts the 720 rule and switches up at once', () => {
    p.variants = [{ ...variant(720, 2_000_000, 'en', true), id: 1 }, { ...variant(1080, 4_000_000), id: 2 }];
    p.estimate = 6_000_000;
    q.computeCeiling();
    expect(p.config.abr).toEqual({ restrictions: { maxWidth: Infinity, maxHeight: 720 } });
    expect(p.selected).toEqual([]);
    facts = { ...phone, fullscreen: true };
    q.computeCeiling();
    expect(p.selected).toHaveLength(1);
    expect(p.selected[0]).toMatchObject({ track: { id: 2 }, clear: true, margin: 10 });
  });

  it('a lifted ceiling stays lifted until the next address', () => {
    q.computeCeiling();
    q.liftCeiling();
    expect(p.config.abr).toEqual({ enabled: true, restrictions: { maxHeight: Infinity } });
    q.computeCeiling();
    expect(p.config.abr).toEqual({ enabled: true, restrictions: { maxHeight: Infinity } });
    q.beginSource();
    expect(p.config.abr).toEqual({ restrictions: { maxWidth: Infinity, maxHeight: 720 } });
  });

  it('an up-switch with more than 15 s ahead replaces the buffered lower quality', () => {
    p.fire('adaptation', { oldTrack: variant(480, 1), newTrack: variant(720, 2) });
    expect(p.selected).toHaveLength(1);
    expect(p.selected[0]).toMatchObject({ clear: true, margin: 10 });
    p.buffered = [{ start: 0, end: 12 }];
    p.fire('adaptation', { oldTrack: variant(480, 1), newTrack: variant(720, 2) });
    p.fire('adaptation', { oldTrack: variant(720, 2), newTrack: variant(480, 1) });
    expect(p.selected).toHaveLength(1);
  });

  it('a stream with English and Arabic subtitles and no stored preference shows the Arabic', () => {
    p.text = [{ language: 'en', active: false }, { language: 'ara', active: false }];
    q.afterLoad('https://cdn.example/a.m3u8');
    expect(p.text[1].active).toBe(true);
    expect(p.visible).toBe(true);
  });

  it('leaves the in-band tracks alone when the subtitle manager shows the file\'s subtitles', () => {
    p.text = [{ language: 'ara', active: false }];
    q.afterLoad('https://cdn.example/film.mp4', true);
    p.fire('trackschanged');
    expect(p.text[0].active).toBe(false);
    q.beforeLoad(true);
    expect(p.config.preferredText).toEqual([]);
  });

  it('tries again when the subtitle tracks arrive later', () => {
    localStorage.setItem('nk_subtitle_lang_v2', 'fr');
    q.afterLoad('https://cdn.example/a.m3u8');
    vi.runOnlyPendingTimers();
    p.text = [{ language: 'fr-CA', active: false }];
    p.fire('trackschanged');
    expect(p.text[0].active).toBe(true);
  });

  it('writes the viewer\'s choices back, but not the player\'s own', () => {
    p.text = [{ language: 'fre', active: false }];
    localStorage.setItem('nk_subtitle_lang_v2', 'fr');
    q.afterLoad('https://cdn.example/a.m3u8');
    p.fire('textchanged');
    p.fire('abrstatuschanged', { newStatus: false });
    expect(setting('nk_video_quality')).toBeNull();
    vi.runOnlyPendingTimers();

    p.fire('textchanged');
    expect(setting('nk_subtitle_lang_v2')).toBe('fr');
    p.visible = false;
    p.fire('texttrackvisibility');
    expect(setting('nk_subtitle_lang_v2')).toBe('off');

    p.variants = [{ ...variant(480, 1_000_000, 'en', true), id: 1 }];
    p.fire('abrstatuschanged', { newStatus: false });
    expect(setting('nk_video_quality')).toBe('480');
    p.fire('abrstatuschanged', { newStatus: true });
    expect(setting('nk_video_quality')).toBe('auto');
  });

  it('a build without a visibility switch (shaka-player 5): selection alone shows, deselection stores "off"', () => {
    const bare = p as Partial<FakePlayer>;
    bare.setTextTrackVisibility = undefined;
    bare.isTextTrackVisible = undefined;
    p.text = [{ language: 'en', active: false }, { language: 'ar', active: false }];
    q.afterLoad('https://cdn.example/a.m3u8');
    expect(p.text[1].active).toBe(true);
    vi.runOnlyPendingTimers();
    p.fire('textchanged');
    expect(setting('nk_subtitle_lang_v2')).toBe('ar');
    p.selectTextTrack(null as never);
    p.fire('textchanged');
    expect(setting('nk_subtitle_lang_v2')).toBe('off');
  });

  it('while the subtitle manager owns the subtitles, shaka-player\'s own text state is never written back', () => {
    p.text = [{ language: 'ar', active: false }];
    localStorage.setItem('nk_subtitle_lang_v2', 'ar');
    q.beforeLoad(true);
    q.afterLoad('https://cdn.example/film.mp4', true);
    vi.runOnlyPendingTimers();
    p.visible = false;
    p.fire('texttrackvisibility');
    p.fire('textchanged');
    expect(setting('nk_subtitle_lang_v2')).toBe('ar');
    expect(p.text[0].active).toBe(false);
  });

  it('the stored estimate seeds the next load and loopback playbacks store none', () => {
    p.estimate = 3_456_789.4;
    q.startTicker('http://127.0.0.1:9000/live/1');
    vi.advanceTimersByTime(10_000);
    expect(storedBandwidth()).toBe(0);
    q.startTicker('https://cdn.example/a.m3u8');
    vi.advanceTimersByTime(10_000);
    expect(storedBandwidth()).toBe(3_456_789);
    q.stopTicker();
    q.beforeLoad();
    expect(p.config.abr).toEqual({ defaultBandwidthEstimate: 3_456_789, useNetworkInformation: false });
    expect(p.config.preferredText).toEqual([{ language: 'ar', role: '', format: '', forced: false }]);
  });
});
