import { afterEach, describe, expect, it, vi } from 'vitest';
import { callerLocation, error } from './log';

describe('callerLocation', () => {
  const webkit = [
    'info@app://localhost/_astro/logger.B1.js:1:640',
    'refreshBadge@app://localhost/_astro/layout.C2.js:3:1207',
    'global code@app://localhost/_astro/layout.C2.js:9:12',
  ].join('\n');

  it.each<[string, string | undefined, number, string | undefined]>([
    ['a WebKit stack, past the logging frame', webkit, 1, 'refreshBadge@app://localhost/_astro/layout.C2.js:3:1207'],
    ['a WebKit stack taken in the caller itself', webkit, 0, 'info@app://localhost/_astro/logger.B1.js:1:640'],
    ['an anonymous WebKit frame', 'warn@app://h/a.js:1:2\n@app://h/b.js:5:6', 1, '<anonymous>@app://h/b.js:5:6'],
    ['a bare WebKit address', 'warn@app://h/a.js:1:2\napp://h/b.js:7:8', 1, '<anonymous>@app://h/b.js:7:8'],
    [
      'native frames before the caller',
      'warn@app://h/a.js:1:2\nforEach@[native code]\nrun@app://h/b.js:3:4',
      1,
      'run@app://h/b.js:3:4',
    ],
    [
      'a V8 stack with its heading',
      'Error\n    at Object.warn (file:///x/logger.ts:9:1)\n    at async load (file:///x/page.ts:20:5)',
      1,
      'load@file:///x/page.ts:20:5',
    ],
    ['an anonymous V8 frame', 'Error\n    at warn (/x/l.ts:1:1)\n    at /x/page.ts:4:2', 1, '<anonymous>@/x/page.ts:4:2'],
    ['a stack that ends in the logging path', 'warn@app://h/a.js:1:2', 1, undefined],
    ['no stack', undefined, 1, undefined],
  ])('%s', (_name, stack, skip, want) => {
    expect(callerLocation(stack, skip)).toBe(want);
  });
});

describe('the plugin entry points', () => {
  afterEach(() => {
    delete window.__NK_BRIDGE__;
  });

  it('take the stack in their own frame when called directly', async () => {
    const calls: Array<Record<string, unknown>> = [];
    window.__NK_BRIDGE__ = {
      invoke: vi.fn(async (_cmd: string, args?: object) => {
        calls.push(args as Record<string, unknown>);
        return null;
      }),
      listen: vi.fn(async () => () => {}),
    };
    function failingStep() {
      return error('[nk:x] failed');
    }
    await failingStep();
    expect(calls).toEqual([{ level: 5, message: '[nk:x] failed', location: expect.stringMatching(/^failingStep@.*log\.test\.ts:\d+:\d+$/) }]);
  });
});
