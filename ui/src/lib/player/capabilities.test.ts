import { afterEach, describe, expect, it, vi } from 'vitest';
import { canUseClearKey, isHevcCodec, parseClearKeys, resetCapabilityProbes } from './capabilities';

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
