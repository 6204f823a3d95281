/**
 * Seeks of a live stream held until the element's first frame.
 *
 * WebKitGTK's media source (2.50) sometimes never completes a seek made after the metadata
 * but before the first frame: the element stays `seeking` at HAVE_METADATA with its target
 * buffered, not paused, without picture, for as long as the stream plays. shaka-player makes
 * exactly such a seek at every live start: to its start position near the live edge, or over
 * the few hundredths of a second between 0 and where the joined segment's media begins. When
 * the playhead already stands on buffered media (within the tolerance WebKit's media source
 * allows around the playhead), the element shows its first frame without any seek; the seek
 * is then made once that frame is there. Before the first segment is in, that cannot be told
 * yet, so the seek waits for it. A seek the first frame cannot come without (media buffered,
 * but not where the playhead stands) goes through at once, as before.
 */

/** `HTMLMediaElement.HAVE_CURRENT_DATA`: the element has the frame at its playhead. */
const HAVE_CURRENT_DATA = 2;

/**
 * How near buffered media the playhead may stand and still count as on it: WebKit's media
 * source takes a position within 2002/24000 s (two frames at 23.976 fps) of a buffered range
 * as buffered when it decides whether the element has its current frame.
 */
export const PLAYHEAD_TOLERANCE_S = 2002 / 24000;

/** The part of a media element the hold reads. */
export interface HeldElement extends EventTarget {
  readonly readyState: number;
  readonly currentTime: number;
  readonly buffered: TimeRanges;
}

/** Whether a seek asked now waits for the first frame rather than going to the element. */
export function seekWaitsForFirstFrame(readyState: number, playhead: number, buffered: TimeRanges): boolean {
  if (readyState >= HAVE_CURRENT_DATA) return false;
  if (buffered.length === 0) return true;
  for (let i = 0; i < buffered.length; i++) {
    if (buffered.start(i) - PLAYHEAD_TOLERANCE_S <= playhead && playhead < buffered.end(i)) return true;
  }
  return false;
}

/**
 * Holds the element's seeks while `seekWaitsForFirstFrame` says so, before the first frame of
 * each load only: the last one asked is made on that frame, and forgotten when the element
 * loads something else. Once the element has shown a frame, a later stall holds nothing.
 */
export class FirstFrameSeekHold {
  private held: number | null = null;
  private framed = false;
  private readonly onFirstFrame = () => {
    this.framed = true;
    const t = this.held;
    this.held = null;
    if (t !== null) this.seek(t);
  };
  private readonly onEmptied = () => {
    this.framed = false;
    this.held = null;
  };

  constructor(
    private readonly media: HeldElement,
    private readonly seek: (seconds: number) => void,
  ) {
    media.addEventListener('loadeddata', this.onFirstFrame);
    media.addEventListener('emptied', this.onEmptied);
  }

  /** Whether the seek to `seconds` is held (true) or is the caller's to make now (false). */
  offer(seconds: number): boolean {
    const m = this.media;
    if (this.framed) return false;
    if (m.readyState >= HAVE_CURRENT_DATA) {
      // The frame came without its event reaching the hold yet: the newest seek goes now.
      this.framed = true;
      this.held = null;
      return false;
    }
    if (!seekWaitsForFirstFrame(m.readyState, m.currentTime, m.buffered)) {
      this.held = null;
      return false;
    }
    this.held = seconds;
    return true;
  }

  /** Media was appended: a held seek the first frame cannot come without goes now. */
  reconsider(): void {
    const m = this.media;
    if (this.held === null || seekWaitsForFirstFrame(m.readyState, m.currentTime, m.buffered)) return;
    const t = this.held;
    this.held = null;
    this.seek(t);
  }

  /** The seek waiting for the first frame, if any. */
  pending(): number | null {
    return this.held;
  }

  release(): void {
    this.held = null;
    this.media.removeEventListener('loadeddata', this.onFirstFrame);
    this.media.removeEventListener('emptied', this.onEmptied);
  }
}
