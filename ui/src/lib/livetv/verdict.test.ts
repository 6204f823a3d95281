// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { chooseDecodeRecovery, classifyStartFailure, isHevcNameHint, liveAudioFamily, liveAudioFamilyLabel, mostFramesDropped, refusedAudioCodec, type StartFailureInput } from './verdict';
import { hevcCodecOf } from '../base/index';

// The media source of this fake accepts H.264 only.
beforeEach(() => {
  (globalThis as { MediaSource?: unknown }).MediaSource = {
    isTypeSupported: (type: string) => /avc1/.test(type),
  };
});
afterEach(() => {
  delete (globalThis as { MediaSource?: unknown }).MediaSource;
});

const base: StartFailureInput = { videoCodec: null, audioCodec: null, errorDetail: null, nameHint: false, deviceHevc: false };

describe('classifyStartFailure', () => {
  it.each<[string, Partial<StartFailureInput>, string, string | null]>([
    ['playable H.264 with AC-3', { videoCodec: 'avc1.64001f', audioCodec: 'ac-3' }, 'audio', 'ac-3'],
    ['HEVC without device support', { videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'mp4a.40.2' }, 'hevc', 'hvc1.1.6.L93.B0'],
    ['HEVC on a capable device with a decode error', { videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'mp4a.40.2', deviceHevc: true, errorDetail: 'decode failed' }, 'hevc', 'hvc1.1.6.L93.B0'],
    ['HEVC on a capable device with an unrelated error', { videoCodec: 'hvc1.1.6.L93.B0', audioCodec: 'mp4a.40.2', deviceHevc: true, errorDetail: 'network 404' }, 'unknown', 'hvc1.1.6.L93.B0'],
    ['name says HEVC, nothing known', { nameHint: true }, 'hevc', null],
    ['SourceBuffer limit with a rejected video', { videoCodec: 'vp09.00.10.08', errorDetail: 'Reached the limit of SourceBuffers' }, 'audio', null],
    ['unsupported codec, rejected video, AAC', { videoCodec: 'vp09.00.10.08', audioCodec: 'mp4a.40.2', errorDetail: 'codec unsupported' }, 'codec', 'vp09.00.10.08'],
    ['codec error, playable video', { videoCodec: 'avc1.64001f', audioCodec: 'mp4a.40.2', errorDetail: 'FormatUnsupported' }, 'unknown', 'avc1.64001f'],
    ['codec error, fixable audio, rejected video', { videoCodec: 'vp09', audioCodec: 'mp2', errorDetail: 'decode error' }, 'audio', 'mp2'],
    ['addSourceBuffer error with playable video', { videoCodec: 'avc1.4d401e', errorDetail: 'addSourceBuffer failed' }, 'audio', null],
    ['nothing known', {}, 'unknown', null],
    ['fixable audio, video unknown', { audioCodec: 'dts' }, 'audio', 'dts'],
  ])('%s', (_n, over, kind, codec) => {
    expect(classifyStartFailure({ ...base, ...over })).toEqual({ kind, codec });
  });
});

describe('codec names', () => {
  it.each<[string | null, string | null]>([
    [' MP4A.A6 ', 'eac3'],
    ['ec-3', 'eac3'],
    ['AC3', 'ac3'],
    ['mp4a.a5', 'ac3'],
    ['mp2a', 'mp2'],
    ['dts', 'dts'],
    ['aac', null],
    ['', null],
    [null, null],
  ])('family of %s', (codec, family) => expect(liveAudioFamily(codec)).toBe(family));

  it.each([
    ['ac-3', 'Dolby Digital (AC-3)'],
    ['eac3', 'Dolby Digital Plus (E-AC-3)'],
    [' opus ', 'opus'],
    ['', '?'],
  ])('label of %s', (codec, label) => expect(liveAudioFamilyLabel(codec)).toBe(label));

  it.each<[string, boolean]>([
    ['Sport HD HEVC', true],
    ['Movies H.265', true],
    ['Movies h 265', true],
    ['x.265 test', true],
    ['hvec feed', true],
    ['HEVCX channel', false],
    ['h2650', false],
    ['Plain', false],
  ])('name hint %s', (name, expected) => expect(isHevcNameHint(name)).toBe(expected));

  it.each<[string, string | null]>([
    ['avc1.64001f, hvc1.1.6.L93.B0', 'hvc1.1.6.L93.B0'],
    ['avc1.64001f,mp4a.40.2', null],
    ['', null],
  ])('HEVC entry of %s', (codecs, expected) => expect(hevcCodecOf(codecs)).toBe(expected));
});

describe('refusedAudioCodec', () => {
  it.each<[string | null, string | null]>([
    ["MediaMSEError: Failed to execute 'addSourceBuffer' on 'MediaSource': The type provided ('audio/mp4;codecs=ac-3') is unsupported.", 'ac-3'],
    ['type audio/mp4; codecs="ec-3" refused', 'ec-3'],
    ["The type provided ('video/mp4;codecs=avc1.42c01e') is unsupported.", null],
    ['MediaMSEError: The operation is not supported.', null],
    [null, null],
  ])('%s', (detail, codec) => expect(refusedAudioCodec(detail)).toBe(codec));

  it('lets the verdict see audio the media source refused', () => {
    const detail = refusedAudioCodec("MediaMSEError: Failed to execute 'addSourceBuffer' on 'MediaSource': The type provided ('audio/mp4;codecs=ac-3') is unsupported.");
    expect(classifyStartFailure({ ...base, audioCodec: detail, errorDetail: "Failed to execute 'addSourceBuffer'" })).toEqual({ kind: 'audio', codec: 'ac-3' });
  });
});

describe('mostFramesDropped', () => {
  it.each<[unknown, unknown, boolean]>([
    [49, 49, false],
    [100, 90, true],
    [100, 89, false],
    [100, -1, false],
    [Number.NaN, 0, false],
    ['100', 95, false],
  ])('(%s, %s)', (total, dropped, expected) => expect(mostFramesDropped(total, dropped)).toBe(expected));
});

describe('chooseDecodeRecovery', () => {
  it.each<[boolean, number, boolean, string]>([
    [true, 0, true, 'native-retune'],
    [true, 1, false, 'native-retune'],
    [true, 2, true, 'panel'],
    [false, 0, true, 'proxy'],
    [false, 0, false, 'panel'],
  ])('mac=%s attempts=%s proxy=%s', (mac, attempts, proxy, expected) =>
    expect(chooseDecodeRecovery(mac, attempts, proxy)).toBe(expected));
});
