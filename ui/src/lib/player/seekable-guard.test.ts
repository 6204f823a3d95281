import { afterEach, describe, expect, it, vi } from 'vitest';
import { guardSeekableUntilMetadata, NO_RANGES } from './seekable-guard';

/** A range list of one range, as a backend answers once it knows the file. */
const ranges = (start: number, end: number): TimeRanges => ({
  length: 1,
  start: () => start,
  end: () => end,
});

/**
 * A media element over a backend that behaves as WebKitGTK's does: asked for the seek range
 * before the metadata, it takes the playhead (0) as the duration for good.
 */
function fileElement(seconds: number) {
  let readyState = 0;
  let pinnedDuration: number | null = null;
  const backendReads: number[] = [];
  vi.spyOn(HTMLMediaElement.prototype, 'seekable', 'get').mockImplementation(function (this: HTMLMediaElement) {
    backendReads.push(readyState);
    if (readyState === 0) pinnedDuration ??= 0;
    return ranges(0, pinnedDuration ?? seconds);
  });
  const video = document.createElement('video');
  Object.defineProperty(video, 'readyState', { configurable: true, get: () => readyState });
  return {
    video,
    backendReads,
    setReadyState: (n: number) => (readyState = n),
    /** A new address: the element has no metadata again and the backend forgets the old file. */
    reload: () => {
      readyState = 0;
      pinnedDuration = null;
    },
  };
}

afterEach(() => vi.restoreAllMocks());

describe('the seek range before and after the metadata', () => {
  it('a seek bar polling from the moment the address is set leaves the file its full range', () => {
    const el = fileElement(90);
    guardSeekableUntilMetadata(el.video);
    // The overlay reads the range at every step of the load.
    for (const state of [0, 0, 1, 2, 4]) {
      el.setReadyState(state);
      void el.video.seekable.length;
    }
    expect(el.backendReads.every((s) => s >= 1)).toBe(true);
    expect(el.video.seekable.end(0)).toBe(90);
  });

  it('without the guard the same polling pins the range at the start (the fault it keeps away)', () => {
    const el = fileElement(90);
    void el.video.seekable;
    el.setReadyState(4);
    expect(el.video.seekable.end(0)).toBe(0);
  });

  it.each([
    ['no metadata', 'nothing', 0],
    ['metadata', 'the backend', 1],
    ['current data', 'the backend', 2],
    ['future data', 'the backend', 3],
    ['enough data', 'the backend', 4],
  ])('with %s the range comes from %s', (_name, from, state) => {
    const el = fileElement(90);
    guardSeekableUntilMetadata(el.video);
    el.setReadyState(state);
    const seekable = el.video.seekable;
    if (from === 'nothing') {
      expect(seekable).toBe(NO_RANGES);
      expect(el.backendReads).toEqual([]);
    } else {
      expect([seekable.start(0), seekable.end(0)]).toEqual([0, 90]);
      expect(el.backendReads).toEqual([state]);
    }
  });

  it('a new address on the same element is guarded again until its own metadata', () => {
    const el = fileElement(90);
    guardSeekableUntilMetadata(el.video);
    el.setReadyState(4);
    expect(el.video.seekable.end(0)).toBe(90);
    el.reload();
    expect(el.video.seekable).toBe(NO_RANGES);
    el.setReadyState(1);
    expect(el.video.seekable.end(0)).toBe(90);
    expect(el.backendReads).toEqual([4, 1]);
  });

  it('guarding twice asks the backend once per read', () => {
    const el = fileElement(90);
    guardSeekableUntilMetadata(el.video);
    guardSeekableUntilMetadata(el.video);
    el.setReadyState(1);
    void el.video.seekable;
    expect(el.backendReads).toEqual([1]);
  });

  it('the empty range list refuses indexes as a real one does', () => {
    expect(NO_RANGES.length).toBe(0);
    for (const read of [() => NO_RANGES.start(0), () => NO_RANGES.end(0)]) {
      expect(read).toThrow(expect.objectContaining({ name: 'IndexSizeError' }));
    }
  });
});
