import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../integrations/test-bridge';
import { logger } from '../shell/index';
import { holdDownloadsForPlayback, noteOfflinePlayback, releaseDownloadHold, resetDownloadHoldForTests } from './downloads-hold';

const flush = () => new Promise<void>((r) => queueMicrotask(r));

beforeEach(() => {
  vi.useFakeTimers();
  resetDownloadHoldForTests();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__NK_BRIDGE__;
});

/** Runs the steps (a hold of N seconds, "release", "wait N" ms, "offline on/off") and answers the seconds sent. */
async function sent(steps: (number | string)[]): Promise<number[]> {
  const bridge = fakeBridge({ vault_hold: () => null });
  for (const step of steps) {
    if (typeof step === 'number') holdDownloadsForPlayback(step);
    else if (step === 'default') holdDownloadsForPlayback();
    else if (step === 'release') releaseDownloadHold();
    else if (step.startsWith('wait ')) vi.advanceTimersByTime(Number(step.slice(5)));
    else if (step.startsWith('offline ')) noteOfflinePlayback(step === 'offline on');
  }
  await flush();
  return bridge.of('vault_hold').map((c) => c.args.seconds as number);
}

describe('holdDownloadsForPlayback', () => {
  it.each<[string, (number | string)[], number[]]>([
    ['the default hold is twenty seconds', ['default'], [20]],
    ['renewals within five seconds are dropped', ['default', 'wait 1000', 20, 'wait 3999', 'default'], [20]],
    ['a renewal five seconds on is sent', ['default', 'wait 5000', 'default'], [20, 20]],
    ['a hold above twenty seconds becomes four hours', [21, 600, 14_400, 99_999], [14_400, 14_400, 14_400, 14_400]],
    ['long holds are never dropped', [30, 30], [14_400, 14_400]],
    ['a shorter hold is sent as asked', [5], [5]],
    ['zero releases', ['default', 0], [20, 0]],
    ['a release forgets the renewal spacing', ['default', 'release', 'default'], [20, 0, 20]],
    ['zero forgets it too', ['default', 0, 'default'], [20, 0, 20]],
    ['nothing is held while a downloaded copy plays', ['offline on', 'default', 30, 'release', 'offline off', 'default'], [0, 20]],
    ['fractions are whole seconds', [12.7], [12]],
  ])('%s', async (_what, steps, want) => {
    expect(await sent(steps)).toEqual(want);
  });

  it('does nothing outside the program', async () => {
    const bridge = fakeBridge({ vault_hold: () => null });
    delete window.__NK_BRIDGE__;
    holdDownloadsForPlayback();
    holdDownloadsForPlayback(30);
    releaseDownloadHold();
    await flush();
    expect(bridge.calls).toEqual([]);
  });

  it('a refusal of the backend is logged, never thrown', async () => {
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    fakeBridge({ vault_hold: () => Promise.reject(new Error('Command vault_hold not allowed by ACL')) });
    expect(() => holdDownloadsForPlayback()).not.toThrow();
    await flush();
    await flush();
    expect(warn).toHaveBeenCalledWith('[nk:downloads] vault_hold failed:', expect.any(Error));
    warn.mockRestore();
  });
});
