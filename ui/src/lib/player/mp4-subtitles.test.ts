// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearMp4Cache,
  decodeSampleText,
  extractSamples,
  isMp4Like,
  listMp4AudioTracks,
  locateMoov,
  mergeSampleRanges,
  openMp4SubtitleSession,
  orderFromStart,
  type Cue,
  type RangeFetch,
  type SampleRef,
} from './mp4-subtitles';

/** A file made of sparse parts; answers range reads like a server that honours them. */
function sparseServer(size: number, parts: { at: number; bytes: Uint8Array }[], status = 206) {
  const calls: [number, number][] = [];
  const get: RangeFetch = async (_address, first, last) => {
    calls.push([first, last]);
    if (first >= size) return new Response(null, { status: 416 });
    const end = Math.min(last, size - 1);
    const out = new Uint8Array(end - first + 1);
    for (const p of parts) {
      for (let i = 0; i < p.bytes.length; i++) {
        const pos = p.at + i;
        if (pos >= first && pos <= end) out[pos - first] = p.bytes[i];
      }
    }
    return new Response(out, { status, headers: { 'Content-Range': `bytes ${first}-${end}/${size}` } });
  };
  return { get, calls };
}

function box(type: string, size: number, large = false): Uint8Array {
  const b = new Uint8Array(large ? 16 : 8);
  const v = new DataView(b.buffer);
  if (large) {
    v.setUint32(0, 1);
    v.setBigUint64(8, BigInt(size));
  } else v.setUint32(0, size);
  for (let i = 0; i < 4; i++) b[4 + i] = type.charCodeAt(i);
  return b;
}

function withBody(header: Uint8Array, total: number): Uint8Array {
  const b = new Uint8Array(total);
  b.set(header);
  return b;
}

describe('finding the movie box', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it('after a 2 GB media box with a 64-bit size: one first read, one header read, one movie read', async () => {
    const mdatSize = 2 * 1024 ** 3;
    const ftyp = withBody(box('ftyp', 24), 24);
    const moov = withBody(box('moov', 1000), 1000);
    const size = 24 + mdatSize + 1000;
    const { get, calls } = sparseServer(size, [
      { at: 0, bytes: ftyp },
      { at: 24, bytes: box('mdat', mdatSize, true) },
      { at: 24 + mdatSize, bytes: moov },
    ]);
    const loc = await locateMoov('https://cdn.example/f.mp4', undefined, get);
    expect(calls).toEqual([
      [0, 65_535],
      [24 + mdatSize, 24 + mdatSize + 15],
      [24 + mdatSize, 24 + mdatSize + 999],
    ]);
    expect(loc?.prefix).toEqual(ftyp);
    expect(loc?.moovAt).toBe(24);
    expect(loc?.moov.length).toBe(1000);
  });

  it.each([
    ['a server answering 200 stops at once', 200, 'moov', 1000, 1],
    ['an 80 MiB movie box is skipped', 206, 'moov', 80 * 1024 * 1024, 1],
    ['no movie box at all', 206, 'free', 1000, 1],
  ])('%s', async (_name, status, type, boxSize, reads) => {
    const { get, calls } = sparseServer(24 + boxSize, [{ at: 0, bytes: withBody(box('ftyp', 24), 24) }, { at: 24, bytes: box(type, boxSize) }], status);
    expect(await locateMoov('https://cdn.example/f.mp4', undefined, get)).toBeNull();
    expect(calls).toHaveLength(reads);
  });

  it('refuses box sizes 2 to 7', async () => {
    const { get } = sparseServer(100, [{ at: 0, bytes: box('junk', 5) }]);
    expect(await locateMoov('https://cdn.example/f.mp4', undefined, get)).toBeNull();
  });
});

describe('timed-text samples', () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  function sample(body: Uint8Array, declared = body.length): Uint8Array {
    const out = new Uint8Array(2 + body.length);
    out[0] = declared >> 8;
    out[1] = declared & 0xff;
    out.set(body, 2);
    return out;
  }
  it.each([
    ['UTF-8 with CR LF and a lone CR', sample(enc('one\r\ntwo\rthree')), 'one\ntwo\nthree'],
    ['a zero length gives nothing', sample(new Uint8Array(0)), null],
    ['fewer than 2 bytes', new Uint8Array([0]), null],
    ['length 10 with only 6 bytes present decodes the 6', sample(enc('abcdef'), 10), 'abcdef'],
    ['UTF-16 big-endian after its mark', sample(new Uint8Array([0xfe, 0xff, 0, 0x48, 0, 0x69])), 'Hi'],
    ['UTF-16 little-endian after its mark', sample(new Uint8Array([0xff, 0xfe, 0x48, 0, 0x69, 0])), 'Hi'],
    ['style records after the text are ignored', new Uint8Array([0, 2, 0x6f, 0x6b, 0, 0, 0, 12, 0x73, 0x74, 0x79, 0x6c]), 'ok'],
  ])('%s', (_name, bytes, expected) => {
    expect(decodeSampleText(bytes)).toBe(expected);
  });

  it('is MP4-like by type or by extension', () => {
    expect(isMp4Like('https://x/a.MP4?t=1')).toBe(true);
    expect(isMp4Like('https://x/a.mov#x')).toBe(true);
    expect(isMp4Like('https://x/a.mkv')).toBe(false);
    expect(isMp4Like('https://x/play?id=1', 'video/quicktime')).toBe(true);
  });
});

describe('extraction order and budget', () => {
  const s = (offset: number, cts: number, size = 100): SampleRef => ({ offset, size, cts, duration: 2, timescale: 1 });

  it('merges samples closer than 256 KiB and starts where the viewer is', () => {
    const samples = [s(0, 0), s(1000, 10), s(1_000_000, 1800), s(1_001_000, 1805), s(5_000_000, 3000)];
    const ranges = mergeSampleRanges(samples);
    expect(ranges.map((r) => [r.start, r.end])).toEqual([[0, 1100], [1_000_000, 1_001_100], [5_000_000, 5_000_100]]);
    expect(orderFromStart(ranges, 1799).map((r) => r.start)).toEqual([1_000_000, 5_000_000, 0]);
    expect(orderFromStart(ranges, 0).map((r) => r.start)).toEqual([0, 1_000_000, 5_000_000]);
  });

  it('stops at the first full answer and skips oversized samples', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const got: Cue[] = [];
    const calls: number[] = [];
    const get: RangeFetch = async (_a, first) => {
      calls.push(first);
      return new Response(new Uint8Array(10), { status: 200 });
    };
    await extractSamples('https://x/a.mp4', [s(0, 0), s(10_000_000, 1), s(20_000_000, 2, 600_000)], { onCues: (c) => got.push(...c) }, get);
    expect(got).toEqual([]);
    expect(calls.length).toBeLessThanOrEqual(2);
    expect(calls).not.toContain(20_000_000);
  });
});

// A real file: ffmpeg writes an MP4 with an English and an Arabic timed-text track.
describe('an MP4 made by ffmpeg', () => {
  let dir: string;
  let file: Uint8Array;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'nk-mp4-'));
    const srt = (lines: string[]) => lines.map((l, i) => `${i + 1}\n00:00:0${i},000 --> 00:00:0${i},900\n${l}\n`).join('\n');
    writeFileSync(join(dir, 'en.srt'), srt(['Hello', 'Second line']));
    writeFileSync(join(dir, 'ar.srt'), srt(['مرحبا']));
    execFileSync('ffmpeg', [
      '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=size=64x64:duration=3:rate=5',
      '-f', 'lavfi', '-i', 'sine=duration=3', '-i', join(dir, 'en.srt'), '-i', join(dir, 'ar.srt'),
      '-map', '0', '-map', '1', '-map', '2', '-map', '3', '-c:v', 'mpeg4', '-c:a', 'aac', '-c:s', 'mov_text',
      '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=ara', '-metadata:s:a:0', 'language=fre',
      join(dir, 'out.mp4'),
    ]);
    file = new Uint8Array(readFileSync(join(dir, 'out.mp4')));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  beforeEach(() => clearMp4Cache());

  it('lists the text tracks, extracts their cues and lists the audio', async () => {
    const { get, calls } = sparseServer(file.length, [{ at: 0, bytes: file }]);
    const session = await openMp4SubtitleSession('https://cdn.example/film.mp4', {}, get);
    expect(session?.tracks.map((t) => [t.language, t.label, t.sampleCount >= 2])).toEqual([
      ['eng', 'English', true],
      ['ara', 'Arabic', true],
    ]);
    const cues: Cue[] = [];
    await session!.extract(session!.tracks[0].trackId, { onCues: (c) => cues.push(...c) });
    expect(cues.map((c) => c.text)).toEqual(['Hello', 'Second line']);
    expect(cues[1].startSeconds).toBeCloseTo(1, 1);
    expect(cues[1].endSeconds).toBeCloseTo(1.9, 1);

    const before = calls.length;
    const audio = await listMp4AudioTracks('https://cdn.example/film.mp4', {}, get);
    expect(audio).toEqual([{ trackId: expect.any(Number), index: 0, language: 'fre', codec: expect.stringMatching(/^mp4a/) }]);
    expect(calls.length).toBe(before);
  });

  it('a file without text tracks opens no session', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=size=32x32:duration=1', '-c:v', 'mpeg4', join(dir, 'plain.mp4')]);
    const plain = new Uint8Array(readFileSync(join(dir, 'plain.mp4')));
    const { get } = sparseServer(plain.length, [{ at: 0, bytes: plain }]);
    expect(await openMp4SubtitleSession('https://cdn.example/plain.mp4', {}, get)).toBeNull();
  });
});
