// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { basicSplitUrlCredentials } from '../base/index';
import { createTranscodeClient, type TranscodeDeps } from './transcode-client';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function setup(over: Partial<TranscodeDeps> = {}, answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = [];
  const warnings: unknown[][] = [];
  const storage = memoryStorage();
  const deps: TranscodeDeps = {
    isDesktopApp: () => true,
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      return a;
    },
    listen: async () => () => {},
    ffmpegPath: () => '',
    userAgent: () => 'WebKitUA',
    split: basicSplitUrlCredentials,
    storage: () => storage,
    warn: (...args) => void warnings.push(args),
    ...over,
  };
  return { client: createTranscodeClient(deps), calls, warnings, storage };
}

describe('registerTranscode', () => {
  it('moves user information into a Basic authorization', async () => {
    const { client, calls } = setup({}, { register_audio_transcode: { sessionId: 's1', localUrl: 'http://127.0.0.1:9/live/s1' } });
    const got = await client.registerTranscode('http://user:p%40ss@provider.test:8080/live/1.ts', null);
    expect(got).toEqual({ sessionId: 's1', localUrl: 'http://127.0.0.1:9/live/s1' });
    expect(calls).toEqual([
      ['register_audio_transcode', {
        url: 'http://provider.test:8080/live/1.ts',
        userAgent: 'WebKitUA',
        authorization: `Basic ${btoa('user:p@ss')}`,
        ffmpegPath: null,
      }],
    ]);
  });

  it.each<[string, unknown]>([
    ['an answer without a local address', { sessionId: 's1' }],
    ['a refusal', new Error('NOT_FOUND:ffmpeg binary not found')],
  ])('%s yields null and a warning', async (_n, answer) => {
    const { client, warnings } = setup({}, { register_audio_transcode: answer });
    expect(await client.registerTranscode('http://h/x.ts')).toBeNull();
    expect(String(warnings[0][0])).toBe('[nk:audio-proxy] register_audio_transcode failed:');
    expect(client.lastSessionId()).toBeNull();
  });

  it('outside the desktop app makes no call', async () => {
    const { client, calls } = setup({ isDesktopApp: () => false });
    expect(await client.registerTranscode('http://h/x.ts')).toBeNull();
    expect(await client.isTranscodeAvailable()).toBe(false);
    expect(calls).toEqual([]);
  });
});

describe('unregisterTranscode', () => {
  it('without a session registered on the page makes no call', async () => {
    const { client, calls } = setup();
    await client.unregisterTranscode();
    expect(calls).toEqual([]);
  });

  it('releases the last session once', async () => {
    const { client, calls } = setup({}, { register_audio_transcode: { sessionId: 's9', localUrl: 'http://127.0.0.1:1/live/s9' } });
    await client.registerTranscode('http://h/x.ts');
    await client.unregisterTranscode();
    await client.unregisterTranscode();
    expect(calls.filter(([c]) => c === 'unregister_audio_transcode')).toEqual([['unregister_audio_transcode', { sessionId: 's9' }]]);
  });
});

describe('availability', () => {
  it('is asked once, forced on refresh, and a failure stays false until then', async () => {
    let fail = true;
    const { client, calls } = setup({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (fail) throw new Error('boom');
        return { available: true };
      },
    });
    expect(await client.isTranscodeAvailable()).toBe(false);
    fail = false;
    expect(await client.isTranscodeAvailable()).toBe(false);
    expect(await client.refreshTranscodeAvailable()).toBe(true);
    expect(await client.isTranscodeAvailable()).toBe(true);
    expect(calls.map(([, a]) => (a as { force: boolean }).force)).toEqual([false, true]);
  });
});

describe('error events', () => {
  it('unsubscribing before the listener is in place removes it once it is', async () => {
    let release!: (u: () => void) => void;
    const removed = vi.fn();
    const { client } = setup({ listen: () => new Promise((r) => (release = r)) });
    const off = client.onTranscodeError(() => {});
    off();
    release(removed);
    await Promise.resolve();
    await Promise.resolve();
    expect(removed).toHaveBeenCalledTimes(1);
  });
});

describe('channel memory', () => {
  it('remembers, forgets and reads a broken value as empty', () => {
    const { client, storage } = setup();
    client.rememberTranscodeChannel('p1', 5);
    client.rememberTranscodeChannel('p1', 5);
    expect(storage.data.get('nk_audio_transcode:p1')).toBe('["5"]');
    expect(client.channelNeedsTranscode('p1', '5')).toBe(true);
    expect(client.channelNeedsTranscode('p2', '5')).toBe(false);
    client.forgetTranscodeChannel('p1', 5);
    expect(client.channelNeedsTranscode('p1', 5)).toBe(false);
    storage.setItem('nk_audio_transcode:p1', '{"5":1}');
    expect(client.channelNeedsTranscode('p1', 5)).toBe(false);
    client.rememberTranscodeChannel('', 5);
    expect(client.channelNeedsTranscode('', 5)).toBe(false);
  });
});
