/**
 * The seek range of a media element before its metadata.
 *
 * WebKitGTK's media backend (GStreamer) answers a read of `seekable` made while the element
 * has no metadata yet by taking the playhead (0) as the duration, and keeps that duration for
 * the rest of the load: a film served as a plain file then reports a duration that only grows
 * with the playhead, its seek range never reaches past what has played, and every seek (the
 * resume position's first of all) lands at the start. The player's overlay asks for the seek
 * range several times a second from the moment an address is set, so every progressive title
 * met this. Before the metadata nothing can be sought anyway: the element answers that itself
 * and asks its backend only once the metadata is in.
 */

/** `HTMLMediaElement.HAVE_METADATA`. */
const HAVE_METADATA = 1;

/** No range at all, as a media element without metadata has. */
export const NO_RANGES: TimeRanges = Object.freeze({
  length: 0,
  start(index: number): number {
    throw new DOMException(`No range at index ${index}`, 'IndexSizeError');
  },
  end(index: number): number {
    throw new DOMException(`No range at index ${index}`, 'IndexSizeError');
  },
});

function seekableAccessor(): PropertyDescriptor | undefined {
  if (typeof HTMLMediaElement === 'undefined') return undefined;
  for (let p: object | null = HTMLMediaElement.prototype; p; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, 'seekable');
    if (d) return d;
  }
  return undefined;
}

/** Keeps reads of `seekable` away from the element's backend until it has metadata. */
export function guardSeekableUntilMetadata(media: HTMLMediaElement): void {
  const d = seekableAccessor();
  if (!d?.get || Object.getOwnPropertyDescriptor(media, 'seekable')) return;
  const get = d.get;
  Object.defineProperty(media, 'seekable', {
    configurable: true,
    get: () => (media.readyState >= HAVE_METADATA ? get.call(media) : NO_RANGES),
  });
}
