import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type LoggerModule = typeof import('./logger');
let mod: LoggerModule;
let records: Array<{ level: unknown; message: unknown; location?: unknown }>;

const flush = () => new Promise((r) => setTimeout(r, 0));

function enterShell() {
  records = [];
  window.__NK_BRIDGE__ = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      if (cmd === 'plugin:log|log') records.push(args as { level: unknown; message: unknown });
      return null;
    }),
    listen: vi.fn(async () => () => {}),
  };
}

beforeEach(async () => {
  records = [];
  delete window.__NK_BRIDGE__;
  vi.resetModules();
  mod = await import('./logger');
});

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('logger', () => {
  it('sends information to the plugin only, and only inside the desktop program', async () => {
    const info = vi.spyOn(console, 'info');
    const log = vi.spyOn(console, 'log');
    mod.logger.info('[nk:net] online');
    await flush();
    expect(records).toEqual([]);

    enterShell();
    mod.logger.info('[nk:net] online', 3);
    await vi.waitFor(() => expect(records).toHaveLength(1));
    expect(records).toEqual([{ level: 3, message: '[nk:net] online 3', location: expect.any(String) }]);
    expect(info).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });

  it('drops debug and log calls entirely', async () => {
    enterShell();
    const spies = (['log', 'debug', 'info', 'warn', 'error'] as const).map((m) => vi.spyOn(console, m));
    mod.logger.debug('[nk:x] a');
    mod.logger.log('[nk:x] b');
    await flush();
    expect(records).toEqual([]);
    for (const s of spies) expect(s).not.toHaveBeenCalled();
  });

  it('prints errors side by side on the console and joins them for the plugin, masked', async () => {
    enterShell();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const e = new Error('boom at http://u:p@h/live/a/b/1.ts');
    e.stack = 'Error: boom\n    at play (app://localhost/_astro/p.js:1:2)\n    at run (app://localhost/_astro/r.js:3:4)';
    mod.logger.error('[nk:player] start failed:', e);
    const printed = 'Error: boom at http://***@h/live/<redacted>/<redacted>/1.ts\n    at play (app://localhost/_astro/p.js:1:2)\n    at run (app://localhost/_astro/r.js:3:4)';
    expect(consoleError).toHaveBeenCalledWith('[nk:player] start failed:', printed);
    await vi.waitFor(() => expect(records).toHaveLength(1));
    expect(records).toEqual([{ level: 5, message: `[nk:player] start failed: ${printed}`, location: expect.any(String) }]);
  });

  it('locates each record at its caller, also when the plugin loads later', async () => {
    enterShell();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    function reportFromTheCaller() {
      mod.logger.warn('[nk:x] from a named function');
    }
    reportFromTheCaller();
    mod.logger.info('[nk:x] from the test itself');
    await vi.waitFor(() => expect(records).toHaveLength(2));
    const [named, inline] = records.map((r) => String(r.location));
    expect(named).toMatch(/^reportFromTheCaller@.*logger\.test\.ts:\d+:\d+$/);
    expect(inline).toMatch(/@.*logger\.test\.ts:\d+:\d+$/);
    expect(inline).not.toMatch(/^reportFromTheCaller@/);
  });

  it('sends records in call order', async () => {
    enterShell();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    mod.logger.warn('one');
    mod.logger.info('two');
    mod.logger.warn('three');
    await vi.waitFor(() => expect(records).toHaveLength(3));
    expect(records.map((r) => [r.level, r.message])).toEqual([[4, 'one'], [3, 'two'], [4, 'three']]);
  });
});

describe('a logging plugin that cannot load', () => {
  it('never throws nor rejects, and is not tried again', async () => {
    let loads = 0;
    vi.doMock('../desktop/plugins/log', () => {
      loads += 1;
      throw new Error('chunk failed');
    });
    try {
      vi.resetModules();
      mod = await import('./logger');
      enterShell();
      const unhandled = vi.fn();
      process.on('unhandledRejection', unhandled);
      vi.spyOn(console, 'error').mockImplementation(() => {});
      expect(() => mod.logger.error('[nk:x] a')).not.toThrow();
      expect(() => mod.logger.info('[nk:x] b')).not.toThrow();
      await flush();
      await flush();
      process.off('unhandledRejection', unhandled);
      expect(unhandled).not.toHaveBeenCalled();
      expect(loads).toBe(1);
    } finally {
      vi.doUnmock('../desktop/plugins/log');
    }
  });

  it('swallows a plugin call that rejects', async () => {
    window.__NK_BRIDGE__ = {
      invoke: vi.fn(async () => {
        throw new Error('IPC:gone');
      }),
      listen: vi.fn(async () => () => {}),
    };
    expect(() => mod.logger.info('[nk:x] a')).not.toThrow();
    await flush();
  });
});

describe('formatLogArgument', () => {
  const long = 'x'.repeat(1000);
  const errWith = (props: Record<string, unknown>, stack?: string) => {
    const e = Object.assign(new Error('bad'), props);
    e.stack = stack;
    return e;
  };

  it.each([
    ['a text, never cut', long, long],
    ['undefined', undefined, 'undefined'],
    ['null', null, 'null'],
    ['a number', 42, '42'],
    ['a boolean', true, 'true'],
    ['an error-like object', { message: 'boom', code: 'E1' }, 'boom {code=E1}'],
    ['an object with only a message', { message: 'boom' }, '{"message":"boom"}'],
    ['an empty error', Object.assign(new Error(''), { name: '', stack: undefined }), 'Error'],
    [
      'an error with its members',
      errWith({ code: 'NET', status: 503, category: 'server', severity: '' }),
      'Error: bad {code=NET, status=503, category=server}',
    ],
    [
      'an error with data items',
      errWith({ data: ['first', { a: 1 }, 'p=1&password=x', 'fourth'] }),
      'Error: bad {data[0]=first, data[1]={"a":1}, data[2]=p=1&password=***}',
    ],
    ['an error with a data item cut', errWith({ data: [long] }), `Error: bad {data[0]=${'x'.repeat(200)}\u2026}`],
    ['a stack without "at" lines', errWith({}, 'play@app://x/p.js:1:2'), 'Error: bad\nplay@app://x/p.js:1:2'],
  ])('%s', (_, value, want) => {
    expect(mod.formatLogArgument(value)).toBe(want);
  });

  it('cuts large objects at 600 characters, after masking', () => {
    const big = { pad: 'y'.repeat(580), password: 'hunter2hunter2' };
    const out = mod.formatLogArgument(big);
    expect(out).toHaveLength(601);
    expect(out.endsWith('\u2026')).toBe(true);
    expect(out).not.toContain('hunter');
    expect(mod.formatLogArgument({ s: long })).toHaveLength(601);
  });

  it('falls back to the default text for objects JSON cannot write', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(mod.formatLogArgument(cyclic)).toBe('[object Object]');
    expect(mod.formatLogArgument({ toJSON: () => undefined })).toBe('[object Object]');
  });
});
