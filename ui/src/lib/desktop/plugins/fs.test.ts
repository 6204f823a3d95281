import { afterEach, expect, it, vi } from 'vitest';
import { base64ToBytes } from './bytes';
import { WHOLE_FILE_LIMIT, writeFile } from './fs';

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

function fakeNative() {
  const calls: [string, Record<string, unknown>][] = [];
  window.__NK_BRIDGE__ = {
    listen: vi.fn(),
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args as Record<string, unknown>]);
      return cmd === 'plugin:fs|open' ? 11 : null;
    }),
  };
  return calls;
}

it('writes small contents in one message', async () => {
  const calls = fakeNative();
  await writeFile('/state/x.bin', new Uint8Array([1, 2, 3]));
  expect(calls.map(([c]) => c)).toEqual(['plugin:fs|write_file']);
  expect(Array.from(base64ToBytes(calls[0][1].data as string))).toEqual([1, 2, 3]);
});

it('writes large contents in pieces and always closes the file', async () => {
  const calls = fakeNative();
  const big = new Uint8Array(WHOLE_FILE_LIMIT + 5).map((_, i) => i & 255);
  await writeFile('/state/hevc.appx', big);
  expect(calls.map(([c]) => c)).toEqual([
    'plugin:fs|open',
    'plugin:fs|write',
    'plugin:fs|write',
    'plugin:fs|write',
    'plugin:fs|write',
    'plugin:fs|write',
    'plugin:resources|close',
  ]);
  const pieces = calls.filter(([c]) => c === 'plugin:fs|write').map(([, a]) => base64ToBytes(a.data as string));
  expect(pieces.reduce((n, p) => n + p.length, 0)).toBe(big.length);
  expect(pieces[4]).toEqual(big.subarray(4 * 1024 * 1024));
});
