import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './bytes';
import { fetch } from './http';

type Handler = (args: Record<string, unknown>) => unknown;

/** A native side that answers the four HTTP commands from a script of pieces. */
function fakeNative(head: { status: number; headers?: [string, string][]; url?: string }, pieces: Uint8Array[]) {
  const calls: [string, Record<string, unknown>][] = [];
  let next = 0;
  const handlers: Record<string, Handler> = {
    'plugin:http|fetch': () => 7,
    'plugin:http|fetch_send': () => ({
      status: head.status,
      statusText: head.status === 200 ? 'OK' : '',
      url: head.url ?? 'https://provider.example/final',
      headers: head.headers ?? [],
      rid: 7,
    }),
    'plugin:http|fetch_read_body': () => {
      const data = pieces[next] ?? new Uint8Array();
      next++;
      return { data: bytesToBase64(data), done: next >= pieces.length };
    },
    'plugin:http|fetch_cancel': () => null,
    'plugin:http|fetch_cancel_body': () => null,
  };
  const invoke = vi.fn(async (cmd: string, args?: object) => {
    calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
    const h = handlers[cmd];
    if (!h) throw new Error(`Command ${cmd} not found`);
    return h((args ?? {}) as Record<string, unknown>);
  });
  window.__NK_BRIDGE__ = { invoke, listen: vi.fn(async () => () => {}) };
  return { calls, handlers, reads: () => next };
}

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('request', () => {
  it('sends method, every header (User-Agent too) and the body as Base64', async () => {
    const native = fakeNative({ status: 200 }, [new Uint8Array()]);
    await fetch('https://provider.example/player_api.php', {
      method: 'post',
      headers: { 'User-Agent': 'Pelu/1.8', Authorization: 'Basic eDp5' },
      body: 'a=1&b=2',
      connectTimeout: 5000,
    });
    const [, { clientConfig }] = native.calls[0] as [string, { clientConfig: Record<string, unknown> }];
    expect(clientConfig.method).toBe('POST');
    expect(clientConfig.url).toBe('https://provider.example/player_api.php');
    // Header names compare without case (engines differ in how they spell them back).
    const sent = (clientConfig.headers as [string, string][]).map(([n, v]) => [n.toLowerCase(), v]);
    expect(sent).toEqual(
      expect.arrayContaining([
        ['user-agent', 'Pelu/1.8'],
        ['authorization', 'Basic eDp5'],
        ['content-type', 'text/plain;charset=UTF-8'],
      ]),
    );
    expect(new TextDecoder().decode(base64ToBytes(clientConfig.data as string))).toBe('a=1&b=2');
    expect(clientConfig.connectTimeout).toBe(5000);
  });

  it('passes the refusal text on unchanged', async () => {
    const native = fakeNative({ status: 200 }, []);
    native.handlers['plugin:http|fetch'] = () => {
      throw new Error('url not allowed on the configured scope: ftp://x/');
    };
    await expect(fetch('ftp://x/')).rejects.toThrow('url not allowed on the configured scope: ftp://x/');
  });
});

describe('response', () => {
  it('is a Response with status, headers, final address and the pieces joined in order', async () => {
    const pieces = [new Uint8Array([1, 2, 3]), new Uint8Array([4]), new Uint8Array([5, 6])];
    fakeNative({ status: 200, headers: [['Content-Type', 'video/mp2t'], ['X-Multi', 'a'], ['X-Multi', 'b']] }, pieces);
    const res = await fetch('http://stream.example/live.ts');
    expect(res).toBeInstanceOf(Response);
    expect(res.status).toBe(200);
    expect(res.ok).toBe(true);
    expect(res.url).toBe('https://provider.example/final');
    expect(res.headers.get('content-type')).toBe('video/mp2t');
    expect(res.headers.get('x-multi')).toBe('a, b');
    expect(Array.from(new Uint8Array(await res.arrayBuffer()))).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('reads the body only as fast as the page asks for it', async () => {
    const native = fakeNative({ status: 200 }, [new Uint8Array([1]), new Uint8Array([2]), new Uint8Array([3])]);
    const res = await fetch('http://stream.example/live.ts');
    const reader = res.body!.getReader();
    await reader.read();
    await Promise.resolve();
    expect(native.reads()).toBeLessThanOrEqual(2);
    await reader.cancel();
    expect(native.calls.some(([cmd]) => cmd === 'plugin:http|fetch_cancel_body')).toBe(true);
  });

  it('has no body for a 204 and tells the backend so', async () => {
    const native = fakeNative({ status: 204 }, [new Uint8Array([9])]);
    const res = await fetch('http://x.example/');
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect(native.calls.some(([cmd]) => cmd === 'plugin:http|fetch_cancel_body')).toBe(true);
  });

  it('an abort while the body streams cancels it and fails the read with the abort', async () => {
    const native = fakeNative({ status: 200 }, [new Uint8Array([1]), new Uint8Array([2]), new Uint8Array([3])]);
    const controller = new AbortController();
    const res = await fetch('http://stream.example/live.ts', { signal: controller.signal });
    const reader = res.body!.getReader();
    await reader.read();
    controller.abort();
    await expect(reader.read()).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls.some(([cmd]) => cmd === 'plugin:http|fetch_cancel_body')).toBe(true);
  });

  it('an abort before sending never reaches the backend', async () => {
    const native = fakeNative({ status: 200 }, []);
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('http://x.example/', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls).toEqual([]);
  });
});

describe('bytes', () => {
  it('round-trips every byte value through Base64', () => {
    const all = new Uint8Array(3001).map((_, i) => (i * 7) & 255);
    expect(base64ToBytes(bytesToBase64(all))).toEqual(all);
    expect(bytesToBase64(new TextEncoder().encode('hello'))).toBe('aGVsbG8=');
  });
});
