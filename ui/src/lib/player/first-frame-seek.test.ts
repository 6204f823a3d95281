import { describe, expect, it } from 'vitest';
import { FirstFrameSeekHold, PLAYHEAD_TOLERANCE_S, seekWaitsForFirstFrame } from './first-frame-seek';

const ranges = (...spans: [number, number][]): TimeRanges => ({
  length: spans.length,
  start: (i: number) => spans[i][0],
  end: (i: number) => spans[i][1],
});

describe('which seeks wait for the first frame', () => {
  it.each([
    // [what, readyState, playhead, buffered, waits]
    ['the joined segment begins a little after 0', 1, 0, ranges([0.081, 11.95]), true],
    ['the media begins at 0', 1, 0, ranges([0.002, 30]), true],
    ['the start is just inside the tolerance', 1, 0, ranges([PLAYHEAD_TOLERANCE_S - 0.001, 4]), true],
    ['the media begins past the tolerance: no frame without the seek', 1, 0, ranges([0.2, 4]), false],
    ['nothing buffered yet: where the first segment lands is not known', 1, 0, ranges(), true],
    ['a timeline far from 0 (program date time)', 1, 0, ranges([3600, 3610]), false],
    ['the playhead past the buffered end', 1, 12, ranges([0.08, 11.95]), false],
    ['the playhead in the second range', 1, 20.5, ranges([0, 4], [20.5, 30]), true],
    ['the first frame is there', 2, 0, ranges([0.081, 11.95]), false],
    ['enough data', 4, 0, ranges([0, 11.95]), false],
    ['no metadata yet but media buffered', 0, 0, ranges([0.05, 2]), true],
  ] as const)('%s', (_what, ready, playhead, buffered, waits) => {
    expect(seekWaitsForFirstFrame(ready, playhead, buffered)).toBe(waits);
  });
});

/** A media element whose state a test sets and whose events it fires. */
function element(buffered: TimeRanges) {
  const media = Object.assign(new EventTarget(), { readyState: 1, currentTime: 0, buffered });
  const made: number[] = [];
  const hold = new FirstFrameSeekHold(media, (t) => made.push(t));
  const fire = (name: string) => media.dispatchEvent(new Event(name));
  return { media, made, hold, fire };
}

describe('a live start held until its first frame', () => {
  it('makes only the newest seek asked, once, on the first frame', () => {
    const { media, made, hold, fire } = element(ranges([0.081, 11.95]));
    // shaka-player's start seek, retried, then its jump over the gap before the media.
    expect([hold.offer(6), hold.offer(6), hold.offer(0.081)]).toEqual([true, true, true]);
    expect(made).toEqual([]);
    media.readyState = 2;
    fire('loadeddata');
    fire('loadeddata');
    expect(made).toEqual([0.081]);
    expect(hold.pending()).toBeNull();
    expect(hold.offer(3)).toBe(false);
  });

  it.each([
    ['after the first frame', (e: ReturnType<typeof element>) => e.fire('loadeddata')],
    ['after a seek that found the first frame there', (e: ReturnType<typeof element>) => {
      e.media.readyState = 2;
      e.hold.offer(0.5);
    }],
  ])('holds nothing in a later stall %s, until the next stream', (_what, framed) => {
    const e = element(ranges([0.05, 4]));
    framed(e);
    e.made.length = 0;
    // Stalled on buffered media, as when the decoder falls behind: the seek goes at once.
    e.media.readyState = 1;
    e.media.currentTime = 2;
    expect(e.hold.offer(2.5)).toBe(false);
    e.fire('emptied');
    e.media.currentTime = 0;
    expect(e.hold.offer(0.05)).toBe(true);
  });

  it('lets a seek through at once when no frame can come without it', () => {
    const { made, hold, fire } = element(ranges([0.2, 4]));
    expect(hold.offer(0.2)).toBe(false);
    fire('loadeddata');
    expect(made).toEqual([]);
  });

  it.each([
    // [what, the first segment's media, made at once on its append, made on the first frame]
    ['the media lands at the playhead: the seek waits for the frame', [0.002, 1.0], [], [1.017]],
    ['the media lands away from it: the seek goes on the append', [1.0, 2.0], [1.017], []],
  ] as const)('a start seek asked before any media: %s', (_what, media, onAppend, onFrame) => {
    const e = element(ranges());
    // shaka-player's start seek at the metadata, before the first segment is in.
    expect(e.hold.offer(1.017)).toBe(true);
    e.hold.reconsider();
    expect(e.made).toEqual([]);
    e.media.buffered = ranges([media[0], media[1]]);
    e.hold.reconsider();
    expect(e.made).toEqual(onAppend);
    e.made.length = 0;
    e.media.readyState = 2;
    e.fire('loadeddata');
    expect(e.made).toEqual(onFrame);
  });

  it('lets the seek through when the frame came before its event', () => {
    const { media, made, hold, fire } = element(ranges([0.05, 4]));
    expect(hold.offer(1)).toBe(true);
    media.readyState = 2;
    expect(hold.offer(1.5)).toBe(false);
    fire('loadeddata');
    expect(made).toEqual([]);
  });

  it.each([
    ['the element loads another stream', (e: ReturnType<typeof element>) => e.fire('emptied')],
    ['the hold is released', (e: ReturnType<typeof element>) => e.hold.release()],
  ])('forgets the held seek when %s', (_what, end) => {
    const e = element(ranges([0.05, 4]));
    expect(e.hold.offer(1)).toBe(true);
    end(e);
    e.media.readyState = 2;
    e.fire('loadeddata');
    expect(e.made).toEqual([]);
    expect(e.hold.pending()).toBeNull();
  });
});
