/**
 * WebKitGTK's GStreamer media source answers `SourceBuffer.abort()` by rebuilding the pipeline
 * that demuxes appended bytes, and the rebuilt demuxer no longer knows the initialisation
 * segment it had been given. Every media segment appended after that parses to nothing: the
 * append succeeds, `buffered` stays empty and the element waits for ever.
 *
 * shaka-player aborts between the initialisation segment and the first media segment of every
 * HLS stream with fragmented-MP4 segments (it re-syncs the timestamp offset at the first
 * discontinuity sequence), so such streams never start there; DASH and MPEG-TS segments are
 * not hit because shaka sets its offsets before the initialisation segment, and its TS
 * transmuxer puts one in front of every segment. The Media Source standard keeps the initialisation
 * segment across an abort, so handing it in again in front of the next media segment is what
 * a correct engine would have done, and harmless where the engine is correct.
 */

const PATCHED = Symbol.for('nk.sourceBufferKeepsInit');

interface BufferMemory {
  init: Uint8Array | null;
  lost: boolean;
}

type Appendable = BufferSource;

function bytesOf(data: Appendable): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

function boxType(bytes: Uint8Array): string {
  return bytes.length >= 8 ? String.fromCharCode(bytes[4], bytes[5], bytes[6], bytes[7]) : '';
}

const INIT_BOXES = new Set(['ftyp', 'moov']);
const MEDIA_BOXES = new Set(['styp', 'sidx', 'moof', 'emsg', 'prft']);

interface SourceBufferLike {
  appendBuffer(data: Appendable): void;
  abort(): void;
  changeType?(type: string): void;
}

/** Installs the correction on a SourceBuffer prototype, once. */
export function keepInitSegmentAcrossAbort(proto: SourceBufferLike | undefined = globalThis.SourceBuffer?.prototype): void {
  if (!proto || (proto as unknown as Record<symbol, boolean>)[PATCHED]) return;
  (proto as unknown as Record<symbol, boolean>)[PATCHED] = true;
  const memory = new WeakMap<object, BufferMemory>();
  const memoryOf = (sb: object): BufferMemory => {
    let m = memory.get(sb);
    if (!m) {
      m = { init: null, lost: false };
      memory.set(sb, m);
    }
    return m;
  };
  const append = proto.appendBuffer;
  const abort = proto.abort;
  const changeType = proto.changeType;

  proto.appendBuffer = function (this: SourceBufferLike, data: Appendable) {
    const m = memoryOf(this);
    const bytes = bytesOf(data);
    const type = boxType(bytes);
    if (INIT_BOXES.has(type)) {
      m.init = bytes.slice();
      m.lost = false;
    } else if (m.lost && m.init && MEDIA_BOXES.has(type)) {
      m.lost = false;
      const joined = new Uint8Array(m.init.length + bytes.length);
      joined.set(m.init, 0);
      joined.set(bytes, m.init.length);
      return append.call(this, joined);
    }
    return append.call(this, data);
  };
  proto.abort = function (this: SourceBufferLike) {
    memoryOf(this).lost = true;
    return abort.call(this);
  };
  if (changeType) {
    // A new type needs its own initialisation segment; the old one must not be put back.
    proto.changeType = function (this: SourceBufferLike, type: string) {
      const m = memoryOf(this);
      m.init = null;
      m.lost = false;
      return changeType.call(this, type);
    };
  }
}
