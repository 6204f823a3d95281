// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodePlaylistBytes, localPlaylistProblem } from './local-import';
import { LOCAL_CONTENT_MAX_BYTES } from './local';

describe('a chosen playlist file', () => {
  it.each([
    ['UTF-8 with a byte-order mark', [0xef, 0xbb, 0xbf, 0x23, 0x45], '#E'],
    ['a stray byte', [0x41, 0xff, 0x42], 'A\ufffdB'],
    ['Arabic', [...new TextEncoder().encode('قناة')], 'قناة'],
  ])('decodes %s', (_name, bytes, text) => {
    expect(decodePlaylistBytes(new Uint8Array(bytes))).toBe(text);
  });

  it.each([
    ['a playlist with channels', '#EXTM3U\n#EXTINF:-1,One\nhttp://h/1.ts\n', null],
    ['a file without channels', '#EXTM3U\n# nothing here\n', 'The file lists no channels.'],
    ['a text above the store limit', '#EXTM3U\n#EXTINF:-1,One\nhttp://h/1.ts\n'.padEnd(LOCAL_CONTENT_MAX_BYTES + 1, '#'), 'The file is larger than 25 MB.'],
  ])('judges %s', (_name, text, problem) => {
    expect(localPlaylistProblem(text)).toBe(problem);
  });
});
