import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStaged } from './warmup';

/** A native side that answers the piece command from a list of pieces, or with a refusal. */
function fakeNative(answer: (args: Record<string, unknown>) => unknown) {
  const calls: Record<string, unknown>[] = [];
  const invoke = vi.fn(async (cmd: string, args?: object) => {
    if (cmd !== 'warmup_read_staged_piece') throw new Error(`Command ${cmd} not found`);
    calls.push(args as Record<string, unknown>);
    return answer(args as Record<string, unknown>);
  });
  window.__NK_BRIDGE__ = { invoke, listen: vi.fn(async () => () => {}) };
  return calls;
}

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('readStaged', () => {
  it('puts the pieces together, asking each from where the last one ended', async () => {
    const pieces = [
      { text: 'Chaîne ', next: 8, done: false },
      { text: '1 — ', next: 14, done: false },
      { text: 'fin', next: 17, done: true },
    ];
    const calls = fakeNative(() => pieces.shift());
    await expect(readStaged('j1', 'live', 'streams')).resolves.toBe('Chaîne 1 — fin');
    expect(calls).toEqual([0, 8, 14].map((offset) => ({ jobId: 'j1', kind: 'live', step: 'streams', offset })));
  });

  it('answers an empty file with one call', async () => {
    const calls = fakeNative(() => ({ text: '', next: 0, done: true }));
    await expect(readStaged('j', 'vod', 'categories')).resolves.toBe('');
    expect(calls).toHaveLength(1);
  });

  it('rejects with the native side words, also when a later piece fails', async () => {
    fakeNative(() => {
      throw new Error('NOT_FOUND:step');
    });
    await expect(readStaged('j', 'series', 'streams')).rejects.toThrow('NOT_FOUND:step');

    let n = 0;
    fakeNative(() => {
      if (n++ === 0) return { text: 'a', next: 1, done: false };
      throw new Error('OTHER:No such file or directory');
    });
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:No such file or directory');
  });

  it('stops when the native side does not move on', async () => {
    const calls = fakeNative(() => ({ text: 'x', next: 0, done: false }));
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:staged read made no progress');
    expect(calls).toHaveLength(1);
  });

  it('outside the desktop shell rejects like every command', async () => {
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:not in desktop shell');
  });
});
