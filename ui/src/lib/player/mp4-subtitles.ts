/**
 * MP4 and QuickTime files can carry subtitles as timed-text tracks ("tx3g"), which the webview
 * does not show. They are read without downloading the file: the top-level boxes are walked
 * with range requests until the movie box turns up, mp4box.js parses only that box (and the
 * file-type box), and then only the byte ranges of the chosen track's samples are fetched.
 * The same parse gives the file's audio track list.
 *
 * Nothing here throws except aborts; a server that ignores range requests stops the work at
 * its first full answer, so no file is ever downloaded whole.
 */
import { getActiveLocale } from '../i18n/index';
import { logger, redactLogText } from '../shell/index';
import { playerServices } from '../base/index';
import { labelSubtitleTracks } from './track-labels';

export const FIRST_RANGE_BYTES = 65_536;
export const BOX_HEADER_BYTES = 16;
export const MOOV_LIMIT_BYTES = 64 * 1024 * 1024;
export const SAMPLE_LIMIT_BYTES = 512 * 1024;
export const MERGE_GAP_BYTES = 256 * 1024;
export const PARALLEL_RANGES = 3;
export const EXTRACT_BUDGET_BYTES = 8 * 1024 * 1024;
const UTF16_STEP = 8_192;

const TAG = '[nk:mp4-subtitles]';

export function isMp4Like(address: string, type?: string | null): boolean {
  const t = (type ?? '').toLowerCase();
  if (t === 'video/mp4' || t === 'video/quicktime') return true;
  const path = address.split(/[?#]/)[0];
  return /\.(mp4|m4v|mov)$/i.test(path);
}

export type RangeFetch = (address: string, first: number, last: number, signal?: AbortSignal) => Promise<Response>;

export const fetchRange: RangeFetch = (address, first, last, signal) => {
  const init: RequestInit = { headers: { Range: `bytes=${first}-${last}` }, signal };
  return /^https?:/i.test(address) ? playerServices().providerFetch(address, init) : fetch(address, init);
};

function abortError(): Error {
  return new DOMException('Aborted', 'AbortError');
}

function isAbort(e: unknown): boolean {
  return (e as { name?: string } | null)?.name === 'AbortError';
}

function checkAbort(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

export interface BoxHeader {
  /** Total size in bytes; 0 means "to the end of the file". */
  size: number;
  type: string;
  headerSize: number;
}

/** A top-level box header at `at`; null when fewer than 8 bytes are there, 'invalid' for sizes 2-7. */
export function readBoxHeader(bytes: Uint8Array, at = 0): BoxHeader | null | 'invalid' {
  if (bytes.length - at < 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset + at, bytes.length - at);
  const size32 = view.getUint32(0);
  const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
  if (size32 === 1) {
    if (bytes.length - at < 16) return null;
    return { size: Number(view.getBigUint64(8)), type, headerSize: 16 };
  }
  if (size32 >= 2 && size32 <= 7) return 'invalid';
  return { size: size32, type, headerSize: 8 };
}

export interface MoovLocation {
  /** Bytes placed at file position 0: the file-type box, or the whole first range. */
  prefix: Uint8Array;
  moov: Uint8Array;
  /** Where the movie box goes in the reduced file. */
  moovAt: number;
}

function fileSizeOf(response: Response): number | null {
  const range = response.headers.get('content-range') ?? '';
  const n = Number(range.slice(range.lastIndexOf('/') + 1));
  return Number.isFinite(n) && n > 0 ? n : null;
}

async function bytesOf(response: Response): Promise<Uint8Array> {
  return new Uint8Array(await response.arrayBuffer());
}

/** Walks the top-level boxes with range reads until the movie box; null (with a warning) when it cannot be had. */
export async function locateMoov(address: string, signal?: AbortSignal, get: RangeFetch = fetchRange): Promise<MoovLocation | null> {
  const masked = redactLogText(address);
  const first = await get(address, 0, FIRST_RANGE_BYTES - 1, signal);
  if (first.status !== 206) {
    logger.warn(`${TAG} server did not honor range request, skipping subtitle probe`, masked);
    return null;
  }
  const size = fileSizeOf(first);
  const head = await bytesOf(first);
  let ftyp: Uint8Array | null = null;
  let offset = 0;
  while (size === null || offset < size) {
    checkAbort(signal);
    let header: BoxHeader | null | 'invalid';
    if (offset + BOX_HEADER_BYTES <= head.length) {
      header = readBoxHeader(head, offset);
    } else {
      const last = size === null ? offset + BOX_HEADER_BYTES - 1 : Math.min(offset + BOX_HEADER_BYTES, size) - 1;
      const r = await get(address, offset, last, signal);
      if (r.status === 416) {
        logger.warn(`${TAG} reached end of file while walking boxes`);
        return null;
      }
      if (r.status !== 206) {
        logger.warn(`${TAG} server did not honor range request while walking boxes`);
        return null;
      }
      header = readBoxHeader(await bytesOf(r));
    }
    if (header === null) {
      logger.warn(`${TAG} reached end of file while walking boxes`);
      return null;
    }
    if (header === 'invalid') {
      logger.warn(`${TAG} failed to parse a top-level box header`);
      return null;
    }
    let boxSize = header.size;
    if (boxSize === 0) {
      if (size === null) {
        logger.warn(
          header.type === 'moov'
            ? `${TAG} moov box extends to EOF but the file size is unknown`
            : `${TAG} non-moov box extends to EOF with an unknown file size, no moov can follow`,
        );
        return null;
      }
      boxSize = size - offset;
    }
    if (!Number.isFinite(boxSize) || boxSize <= 0) {
      logger.warn(`${TAG} encountered an invalid box size while walking`);
      return null;
    }
    if (header.type === 'ftyp' && offset + boxSize <= head.length) ftyp = head.slice(offset, offset + boxSize);
    if (header.type === 'moov') {
      if (boxSize > MOOV_LIMIT_BYTES) {
        logger.warn(`${TAG} moov box exceeds the size cap, skipping subtitle extraction`);
        return null;
      }
      const r = await get(address, offset, offset + boxSize - 1, signal);
      if (r.status !== 206) {
        logger.warn(`${TAG} server did not honor range request while fetching moov`);
        return null;
      }
      const moov = await bytesOf(r);
      return ftyp ? { prefix: ftyp, moov, moovAt: ftyp.length } : { prefix: head, moov, moovAt: offset };
    }
    offset += boxSize;
  }
  logger.warn(`${TAG} no moov box found in file`, masked);
  return null;
}

// ---- parsing --------------------------------------------------------------------------------

export interface SampleRef {
  offset: number;
  size: number;
  cts: number;
  duration: number;
  timescale: number;
}

interface ParsedTrack {
  id: number;
  type?: string;
  codec: string;
  language: string;
  name?: string;
  nb_samples: number;
}

export interface ParsedMovie {
  tracks: ParsedTrack[];
  samples(trackId: number): SampleRef[];
}

type Mp4Box = typeof import('mp4box');
let mp4box: Promise<Mp4Box> | null = null;

function loadMp4box(): Promise<Mp4Box> {
  mp4box ??= import('mp4box').catch((e) => {
    mp4box = null;
    throw e;
  });
  return mp4box;
}

/** Muxers write their own handler name ("SubtitleHandler") where no title was given; that is no label. */
function trackTitle(name: string | undefined): string | undefined {
  return name && !/handler/i.test(name) ? name : undefined;
}

function isSubtitleTrack(t: ParsedTrack): boolean {
  return t.type === 'subtitles' || t.type === 'text' || /^tx3g/i.test(t.codec ?? '');
}

async function parseMovie(loc: MoovLocation): Promise<ParsedMovie | null> {
  const M = await loadMp4box();
  const file = M.createFile();
  let info: { tracks: ParsedTrack[] } | null = null;
  file.onReady = (movie) => (info = movie as unknown as { tracks: ParsedTrack[] });
  file.onError = () => {};
  const copy = (bytes: Uint8Array, at: number) => {
    const b = bytes.slice().buffer as ArrayBuffer;
    return M.MP4BoxBuffer.fromArrayBuffer(b, at);
  };
  file.appendBuffer(copy(loc.prefix, 0));
  file.appendBuffer(copy(loc.moov, loc.moovAt));
  file.flush();
  const movie = info as { tracks: ParsedTrack[] } | null;
  if (!movie) return null;
  for (const t of movie.tracks) {
    if (!isSubtitleTrack(t)) {
      const trak = file.getTrackById(t.id) as { samples?: unknown[] } | undefined;
      if (trak) trak.samples = [];
    }
  }
  return {
    tracks: movie.tracks,
    samples: (id) => {
      const trak = file.getTrackById(id) as { samples?: SampleRef[] } | undefined;
      return (trak?.samples ?? []).map((s) => ({ offset: s.offset, size: s.size, cts: s.cts, duration: s.duration, timescale: s.timescale }));
    },
  };
}

// One parsed file at a time: the one the viewer is watching.
let cached: { address: string; movie: Promise<ParsedMovie | null> } | null = null;

function parsedFile(address: string, signal: AbortSignal | undefined, get: RangeFetch): Promise<ParsedMovie | null> {
  if (cached?.address === address) return cached.movie;
  const entry = {
    address,
    movie: (async () => {
      const loc = await locateMoov(address, signal, get);
      return loc ? parseMovie(loc) : null;
    })(),
  };
  cached = entry;
  entry.movie.then(
    (m) => {
      if (!m && cached === entry) cached = null;
    },
    () => {
      if (cached === entry) cached = null;
    },
  );
  return entry.movie;
}

export function clearMp4Cache(): void {
  cached = null;
}

// ---- samples --------------------------------------------------------------------------------

export interface Cue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

function utf16(bytes: Uint8Array, littleEndian: boolean): string {
  let out = '';
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const units = Math.floor(bytes.length / 2);
  for (let from = 0; from < units; from += UTF16_STEP) {
    const codes: number[] = [];
    for (let i = from; i < Math.min(units, from + UTF16_STEP); i++) codes.push(view.getUint16(i * 2, littleEndian));
    out += String.fromCharCode(...codes);
  }
  return out;
}

/** The text of one timed-text sample: a 16-bit length, then UTF-8 or marked UTF-16; style records after it are ignored. */
export function decodeSampleText(sample: Uint8Array): string | null {
  if (sample.length < 2) return null;
  const length = (sample[0] << 8) | sample[1];
  if (length === 0) return null;
  const body = sample.subarray(2, 2 + length);
  let text: string;
  if (body[0] === 0xfe && body[1] === 0xff) text = utf16(body.subarray(2), false);
  else if (body[0] === 0xff && body[1] === 0xfe) text = utf16(body.subarray(2), true);
  else text = new TextDecoder('utf-8').decode(body);
  return text.replace(/\r\n?/g, '\n');
}

export interface SampleRange {
  start: number;
  /** Exclusive. */
  end: number;
  samples: SampleRef[];
}

/** Byte ranges by offset, neighbours closer than 256 KiB fetched together. */
export function mergeSampleRanges(samples: SampleRef[]): SampleRange[] {
  const sorted = [...samples].sort((a, b) => a.offset - b.offset);
  const ranges: SampleRange[] = [];
  for (const s of sorted) {
    const last = ranges[ranges.length - 1];
    if (last && s.offset - last.end <= MERGE_GAP_BYTES) {
      last.end = Math.max(last.end, s.offset + s.size);
      last.samples.push(s);
    } else {
      ranges.push({ start: s.offset, end: s.offset + s.size, samples: [s] });
    }
  }
  return ranges;
}

/** The range holding the first cue that ends at or after the start comes first; earlier ones wrap to the end. */
export function orderFromStart(ranges: SampleRange[], startAtSeconds: number): SampleRange[] {
  const at = ranges.findIndex((r) => r.samples.some((s) => (s.cts + s.duration) / s.timescale >= startAtSeconds));
  if (at <= 0) return ranges;
  return [...ranges.slice(at), ...ranges.slice(0, at)];
}

function cuesOf(range: SampleRange, bytes: Uint8Array): Cue[] {
  const cues: Cue[] = [];
  for (const s of range.samples) {
    const from = s.offset - range.start;
    if (from < 0 || from + s.size > bytes.length) continue;
    const text = decodeSampleText(bytes.subarray(from, from + s.size));
    if (text === null) continue;
    cues.push({ startSeconds: s.cts / s.timescale, endSeconds: (s.cts + s.duration) / s.timescale, text });
  }
  return cues.sort((a, b) => a.startSeconds - b.startSeconds);
}

export interface ExtractOptions {
  startAtSeconds?: number;
  signal?: AbortSignal;
  onCues: (cues: Cue[]) => void;
}

/** Reads a track's samples range by range, three at a time, within the byte budget. */
export async function extractSamples(address: string, samples: SampleRef[], options: ExtractOptions, get: RangeFetch = fetchRange): Promise<void> {
  const { signal, onCues } = options;
  const small = samples.filter((s) => s.size <= SAMPLE_LIMIT_BYTES);
  if (small.length < samples.length) logger.warn(`${TAG} skipping oversized subtitle samples`, samples.length - small.length);
  if (!small.length) return;
  const queue = orderFromStart(mergeSampleRanges(small), options.startAtSeconds ?? 0);
  let fetched = 0;
  let budgetWarned = false;
  const worker = async () => {
    for (;;) {
      if (signal?.aborted) return;
      if (fetched >= EXTRACT_BUDGET_BYTES) {
        if (!budgetWarned) logger.warn(`${TAG} extraction byte budget exceeded, stopping early`);
        budgetWarned = true;
        return;
      }
      const range = queue.shift();
      if (!range) return;
      fetched += range.end - range.start;
      let bytes: Uint8Array;
      try {
        const r = await get(address, range.start, range.end - 1, signal);
        if (r.status !== 206) {
          logger.warn(`${TAG} server did not honor range request during extraction, stopping`);
          return;
        }
        bytes = await bytesOf(r);
      } catch (e) {
        if (!signal?.aborted) logger.warn(`${TAG} range fetch failed during extraction:`, e);
        return;
      }
      if (signal?.aborted) return;
      const cues = cuesOf(range, bytes);
      if (cues.length) onCues(cues);
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARALLEL_RANGES, queue.length) }, worker));
  checkAbort(signal);
}

// ---- the faces ------------------------------------------------------------------------------

export interface Mp4SubtitleTrack {
  trackId: number;
  language: string;
  label: string;
  sampleCount: number;
}

export interface Mp4SubtitleSession {
  tracks: Mp4SubtitleTrack[];
  extract(trackId: number, options: ExtractOptions): Promise<void>;
}

export interface Mp4AudioTrack {
  trackId: number;
  index: number;
  language: string;
  codec: string;
}

export async function openMp4SubtitleSession(
  address: string,
  options: { signal?: AbortSignal; type?: string | null } = {},
  get: RangeFetch = fetchRange,
): Promise<Mp4SubtitleSession | null> {
  if (!isMp4Like(address, options.type)) return null;
  try {
    const movie = await parsedFile(address, options.signal, get);
    checkAbort(options.signal);
    if (!movie) return null;
    const text = movie.tracks.filter(isSubtitleTrack);
    if (!text.length) {
      logger.warn(`${TAG} no tx3g text tracks found`, redactLogText(address));
      return null;
    }
    const tracks = labelSubtitleTracks(
      text.map((t) => ({ trackId: t.id, language: t.language, name: trackTitle(t.name), sampleCount: t.nb_samples })),
      getActiveLocale(),
    ).map(({ trackId, language, label, sampleCount }) => ({ trackId, language, label, sampleCount: sampleCount ?? 0 }));
    return {
      tracks,
      extract: (trackId, o) => extractSamples(address, movie.samples(trackId), o, get),
    };
  } catch (e) {
    if (isAbort(e)) throw e;
    logger.warn(`${TAG} failed to open subtitle session:`, e);
    return null;
  }
}

export async function listMp4AudioTracks(
  address: string,
  options: { signal?: AbortSignal; type?: string | null } = {},
  get: RangeFetch = fetchRange,
): Promise<Mp4AudioTrack[]> {
  if (!isMp4Like(address, options.type)) return [];
  try {
    const movie = await parsedFile(address, options.signal, get);
    checkAbort(options.signal);
    if (!movie) return [];
    return movie.tracks
      .filter((t) => t.type === 'audio')
      .map((t, index) => ({ trackId: t.id, index, language: t.language, codec: t.codec }));
  } catch (e) {
    if (isAbort(e)) throw e;
    logger.warn(`${TAG} failed to list audio tracks:`, e);
    return [];
  }
}
