/**
 * Runs before every suite of the shared workers, where one worker takes one suite after
 * another. The environment (window, document, storage) is new for each suite; two things are
 * not, and both are put back here to what a worker of its own would give the suite:
 *
 * - the interface's own modules, which keep their state (locale, active account, stores) and
 *   the document they first saw. They are dropped, so the suite imports them afresh; the
 *   packages under node_modules, happy-dom and vitest stay loaded, and that reuse is what the
 *   shared workers are for. Packages that keep state of their own on the window (the focus
 *   engine, the in-memory IndexedDB) are inlined in the config so that they run afresh too.
 * - what an earlier suite left behind. The runner undoes stubs before each case, so the last
 *   case's stubs (and fake timers) outlive the suite: they are undone after the suite's last
 *   case, while its own environment is still in place, since a stub of a window member such as
 *   navigator would otherwise be "restored" later over the next suite's window. Globals set by
 *   hand or by a package (the IndexedDB classes, the focus engine, a bridge) are not stubs:
 *   whatever was not there when the worker's first suite began is deleted. Timers the suite
 *   left pending are cleared with it: they would fire during the next suite, into modules that
 *   were dropped and a window that is gone, where a worker of its own would have ended.
 */
import { afterAll, vi } from 'vitest';

const FIRST_GLOBALS = Symbol.for('nk.test.firstGlobals');

// Found on a worker's global object from its second suite on, put there once by the runner
// and the Svelte runtime rather than by a suite: kept.
const RUNTIME_GLOBALS = new Set(['__svelte', 'happy-dom', 'node']);

const global = globalThis as typeof globalThis & { [FIRST_GLOBALS]?: Set<string> };
const names = Object.getOwnPropertyNames(globalThis);
const first = global[FIRST_GLOBALS];
if (!first) {
  global[FIRST_GLOBALS] = new Set(names);
} else {
  for (const name of names) {
    if (first.has(name) || RUNTIME_GLOBALS.has(name) || name.startsWith('$') || name.startsWith('__vitest')) continue;
    Reflect.deleteProperty(globalThis, name);
  }
}

vi.resetModules();

const SUITE_TIMERS = Symbol.for('nk.test.suiteTimers');
type Handle = ReturnType<typeof setTimeout>;
type TimerGlobal = typeof globalThis & { [SUITE_TIMERS]?: { pending: Set<Handle>; clear: (h: Handle) => void } };

/** Wraps the timer functions once per worker; each suite's afterAll clears what is left. */
function suiteTimers(): NonNullable<TimerGlobal[typeof SUITE_TIMERS]> {
  const g = globalThis as TimerGlobal;
  const known = g[SUITE_TIMERS];
  if (known) return known;
  const pending = new Set<Handle>();
  const { setTimeout: realTimeout, setInterval: realInterval, clearTimeout: realClear, clearInterval: realClearInterval } = globalThis;
  const timeout = function (this: unknown, fn: unknown, ms?: number, ...args: unknown[]): Handle {
    const handle = realTimeout(
      (...a: unknown[]) => {
        pending.delete(handle);
        if (typeof fn === 'function') fn(...a);
      },
      ms,
      ...args,
    );
    pending.add(handle);
    return handle;
  };
  globalThis.setTimeout = Object.assign(timeout, { __promisify__: realTimeout.__promisify__ }) as typeof setTimeout;
  globalThis.setInterval = ((fn: (...a: unknown[]) => void, ms?: number, ...args: unknown[]) => {
    const handle = realInterval(fn, ms, ...args);
    pending.add(handle);
    return handle;
  }) as typeof setInterval;
  globalThis.clearTimeout = ((handle?: Handle) => {
    if (handle !== undefined) pending.delete(handle);
    realClear(handle);
  }) as typeof clearTimeout;
  globalThis.clearInterval = ((handle?: Handle) => {
    if (handle !== undefined) pending.delete(handle);
    realClearInterval(handle);
  }) as typeof clearInterval;
  return (g[SUITE_TIMERS] = { pending, clear: (h) => realClear(h) });
}
const timers = suiteTimers();

afterAll(() => {
  vi.useRealTimers();
  for (const handle of timers.pending) timers.clear(handle);
  timers.pending.clear();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});
