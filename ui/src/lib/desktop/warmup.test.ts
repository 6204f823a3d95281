import { afterEach, describe, expect, it, vi } from 'vitest';
import { PARTS_IN_FLIGHT, readStaged, readStagedPieces } from './warmup';

/** A native side that answers the part command, or refuses; `answer` may take its time. */
function fakeNative(answer: (args: Record<string, unknown>) => unknown) {
  const calls: number[] = [];
  let inFlight = 0;
  const most = { inFlight: 0 };
  const invoke = vi.fn(async (cmd: string, args?: object) => {
    if (cmd !== 'warmup_read_staged_part') throw new Error(`Command ${cmd} not found`);
    const a = args as Record<string, unknown>;
    calls.push(a.part as number);
    inFlight++;
    most.inFlight = Math.max(most.inFlight, inFlight);
    try {
      return await answer(a);
    } finally {
      inFlight--;
    }
  });
  window.__NK_BRIDGE__ = { invoke, listen: vi.fn(async () => () => {}) };
  return { calls, most };
}

/** Parts of a text as the native side cuts it: the last says done, any past it are empty. */
const partsOf = (texts: string[]) => (a: Record<string, unknown>) => {
  const i = a.part as number;
  return { text: texts[i] ?? '', done: i >= texts.length - 1 };
};

/** Lets the answers come in another order than they were asked for: later parts first. */
const outOfOrder = (answer: (a: Record<string, unknown>) => unknown) => async (a: Record<string, unknown>) => {
  for (let k = 0; k < 10 - (a.part as number); k++) await Promise.resolve();
  return answer(a);
};

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('readStaged', () => {
  const texts = ['Chaîne ', '1 — ', 'fin', ' et ', 'suite', '.'];
  it.each([
    ['one part', ['{"a":1}'], 1],
    ['an empty file', [''], 1],
    ['two parts', texts.slice(0, 2), 2],
    ['as many parts as are asked for at once, plus the first', texts.slice(0, PARTS_IN_FLIGHT + 1), PARTS_IN_FLIGHT + 1],
    ['more parts than are asked for at once', texts, texts.length],
  ])('puts %s together in their order, whatever order the answers come in', async (_what, parts, least) => {
    for (const answer of [partsOf(parts), outOfOrder(partsOf(parts))]) {
      const { calls, most } = fakeNative(answer);
      await expect(readStaged('j1', 'live', 'streams')).resolves.toBe(parts.join(''));
      await expect(readStagedPieces('j1', 'live', 'streams')).resolves.toEqual(parts);
      const once = calls.slice(0, calls.length / 2);
      // Every part once; past the end at most what was already on its way.
      expect(new Set(once).size).toBe(once.length);
      expect(once.length).toBeGreaterThanOrEqual(least);
      expect(once.length).toBeLessThanOrEqual(least + PARTS_IN_FLIGHT - 1);
      expect(most.inFlight).toBeLessThanOrEqual(PARTS_IN_FLIGHT);
    }
  });

  it('asks the first part alone, then several at once', async () => {
    const { calls, most } = fakeNative(outOfOrder(partsOf(texts)));
    await readStaged('j', 'vod', 'streams');
    expect(calls[0]).toBe(0);
    expect(most.inFlight).toBe(PARTS_IN_FLIGHT);
    const invoke = window.__NK_BRIDGE__!.invoke as ReturnType<typeof vi.fn>;
    expect(invoke.mock.calls[0]).toEqual(['warmup_read_staged_part', { jobId: 'j', kind: 'vod', step: 'streams', part: 0 }]);
  });

  it('rejects with the native side words, also when a later part fails', async () => {
    fakeNative(() => {
      throw new Error('NOT_FOUND:step');
    });
    await expect(readStaged('j', 'series', 'streams')).rejects.toThrow('NOT_FOUND:step');

    const { calls } = fakeNative((a) => {
      if (a.part === 0) return { text: 'a', done: false };
      throw new Error('OTHER:No such file or directory');
    });
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:No such file or directory');
    // Nothing is asked for once a part failed, beyond what was on its way.
    expect(calls.length).toBeLessThanOrEqual(1 + PARTS_IN_FLIGHT);
  });

  it('refuses an empty part before the end: the text would come back short', async () => {
    fakeNative((a) => ({ text: a.part === 2 ? '' : 'x', done: false }));
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:staged read made no progress');
  });

  it('outside the desktop shell rejects like every command', async () => {
    await expect(readStaged('j', 'live', 'streams')).rejects.toThrow('OTHER:not in desktop shell');
  });
});
