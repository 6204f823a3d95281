// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keepInitSegmentAcrossAbort } from './source-buffer';

/** Bytes that start with an MP4 box of the given type. */
function box(type: string, extra = 4): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(8 + extra);
  new DataView(b.buffer).setUint32(0, b.length);
  for (let i = 0; i < 4; i++) b[4 + i] = type.charCodeAt(i);
  b.fill(type.charCodeAt(0), 8);
  return b;
}

function recordingBuffer() {
  class FakeSourceBuffer {
    appended: string[] = [];
    appendBuffer(data: BufferSource) {
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      const types: string[] = [];
      for (let at = 0; at + 8 <= bytes.length; ) {
        const size = new DataView(bytes.buffer, bytes.byteOffset + at).getUint32(0);
        types.push(String.fromCharCode(...bytes.subarray(at + 4, at + 8)));
        at += size;
      }
      this.appended.push(types.join('+'));
    }
    abort() {}
    changeType(_type: string) {}
  }
  keepInitSegmentAcrossAbort(FakeSourceBuffer.prototype);
  return FakeSourceBuffer;
}

describe('initialisation segment across abort', () => {
  it.each([
    ['no abort: bytes pass unchanged', ['init', 'styp', 'moof'], ['ftyp', 'styp', 'moof']],
    ['abort between init and media: init goes in front once', ['init', 'abort', 'styp', 'moof'], ['ftyp', 'ftyp+styp', 'moof']],
    ['a new init after abort needs nothing added', ['init', 'abort', 'init2', 'moof'], ['ftyp', 'moov', 'moof']],
    ['abort before any init adds nothing', ['abort', 'moof'], ['moof']],
    ['the latest init is the one put back', ['init', 'init2', 'abort', 'sidx'], ['ftyp', 'moov', 'moov+sidx']],
    ['changeType forgets the old init', ['init', 'changeType', 'abort', 'moof'], ['ftyp', 'moof']],
    ['bytes that are no MP4 box pass', ['init', 'abort', 'other'], ['ftyp', 'junk']],
  ])('%s', (_what, steps, want) => {
    const Buffer = recordingBuffer();
    const sb = new Buffer();
    for (const s of steps) {
      if (s === 'init') sb.appendBuffer(box('ftyp'));
      else if (s === 'init2') sb.appendBuffer(box('moov').buffer);
      else if (s === 'abort') sb.abort();
      else if (s === 'changeType') sb.changeType('video/mp4');
      else if (s === 'other') sb.appendBuffer(box('junk'));
      else sb.appendBuffer(box(s));
    }
    expect(sb.appended).toEqual(want);
  });

  it('keeps one memory per buffer and patches a prototype once', () => {
    const Buffer = recordingBuffer();
    keepInitSegmentAcrossAbort(Buffer.prototype);
    const video = new Buffer();
    const audio = new Buffer();
    video.appendBuffer(box('ftyp'));
    audio.abort();
    audio.appendBuffer(box('moof'));
    video.abort();
    video.appendBuffer(box('moof'));
    expect(audio.appended).toEqual(['moof']);
    expect(video.appended).toEqual(['ftyp', 'ftyp+moof']);
  });

  it('a view into a larger buffer is read at its own offset', () => {
    const Buffer = recordingBuffer();
    const sb = new Buffer();
    const big = new Uint8Array(64);
    big.set(box('ftyp'), 16);
    sb.appendBuffer(big.subarray(16, 28));
    sb.abort();
    sb.appendBuffer(box('moof'));
    expect(sb.appended).toEqual(['ftyp', 'ftyp+moof']);
  });
});
