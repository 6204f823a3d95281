import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  canDecodeHevc as fromIntegrations,
  canDecodeHevc as fromLiveTv,
  canDecodeHevc,
  canUseClearKey,
  isHevcCodec,
  parseClearKeys,
  resetCapabilityProbes,
} from './capabilities';

afterEach(() => resetCapabilityProbes());

describe('isHevcCodec', () => {
  it.each([
    ['hvc1.1.6.L93.B0', true],
    ['  HEV1.2.4.L120 ', true],
    ['hevc', true],
    ['H265', true],
    ['h265-main', true],
    ['hevcx', false],
    ['avc1.64001f', false],
    ['mp4a.40.2', false],
    ['', false],
    [null, false],
  ])('%s', (codec, want) => {
    expect(isHevcCodec(codec)).toBe(want);
  });
});

describe('parseClearKeys', () => {
  it.each([
    ['kid1:key1', { kid1: 'key1' }],
    [' kid1:key1\n kid2:key2 ', { kid1: 'key1', kid2: 'key2' }],
    ['kid1: key1', null],
    ['kid1:', null],
    [':key', null],
    ['plain', null],
    ['https://licence.example/ck', null],
    ['', null],
    [null, null],
  ])('%j', (text, want) => {
    expect(parseClearKeys(text)).toEqual(want);
  });
});

describe('canUseClearKey', () => {
  it('asks for cenc MP4 once and keeps the answer', async () => {
    const ask = vi.fn(async () => ({}) as MediaKeySystemAccess);
    Object.defineProperty(navigator, 'requestMediaKeySystemAccess', { configurable: true, value: ask });
    expect(await canUseClearKey()).toBe(true);
    expect(await canUseClearKey()).toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask.mock.calls[0]).toEqual(['org.w3.clearkey', [expect.objectContaining({ initDataTypes: ['cenc'] })]]);
  });

  it('a refusal or no key-system support is false', async () => {
    Object.defineProperty(navigator, 'requestMediaKeySystemAccess', { configurable: true, value: async () => Promise.reject(new Error('no')) });
    expect(await canUseClearKey()).toBe(false);
    resetCapabilityProbes();
    Object.defineProperty(navigator, 'requestMediaKeySystemAccess', { configurable: true, value: undefined });
    expect(await canUseClearKey()).toBe(false);
  });
});

describe('canDecodeHevc', () => {
  const realCanPlay = HTMLMediaElement.prototype.canPlayType;
  afterEach(() => {
    vi.unstubAllGlobals();
    HTMLMediaElement.prototype.canPlayType = realCanPlay;
  });

  it.each([
    ['the media source takes hvc1', (t: string) => t.includes('hvc1.1.6.L123.B0'), () => '', true],
    ['the media source takes only hev1', (t: string) => t.includes('hev1.1.6.L123.B0'), () => '', true],
    ['the media source answers something truthy but not true', () => 'probably' as unknown as boolean, () => '', false],
    ['only a video element may play it', () => false, (t: string) => (t.includes('hvc1') ? 'maybe' : ''), true],
    ['neither', () => false, () => '', false],
    ['the type test throws', () => { throw new Error('boom'); }, () => 'maybe', false],
  ])('%s', (_what, test, canPlay, want) => {
    vi.stubGlobal('MediaSource', { isTypeSupported: test });
    HTMLMediaElement.prototype.canPlayType = canPlay as typeof realCanPlay;
    expect(canDecodeHevc()).toBe(want);
  });

  it('is asked once per page, and every caller reads that answer', () => {
    const test = vi.fn(() => true);
    vi.stubGlobal('MediaSource', { isTypeSupported: test });
    expect([canDecodeHevc(), fromIntegrations(), fromLiveTv()]).toEqual([true, true, true]);
    expect(test).toHaveBeenCalledTimes(1);
  });
});
