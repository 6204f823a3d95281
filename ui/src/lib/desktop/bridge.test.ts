import { EVENTS } from '../base/index';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isDesktopShell, listen } from './index';

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('outside the desktop program', () => {
  it('invoke rejects with the not-in-shell error and listen resolves to a no-op', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('set_close_to_tray', { enabled: true })).rejects.toThrow('OTHER:not in desktop shell');
    const off = await listen(EVENTS.trayNavigate, () => {});
    expect(() => off()).not.toThrow();
  });
});

describe('inside the desktop program', () => {
  it('passes command and args through and resolves with the result', async () => {
    const native = vi.fn().mockResolvedValue({ ok: 1 });
    window.__NK_BRIDGE__ = { invoke: native, listen: vi.fn() };
    expect(isDesktopShell()).toBe(true);
    await expect(invoke('plugin:store|get', { key: 'nk_prefs' })).resolves.toEqual({ ok: 1 });
    expect(native).toHaveBeenCalledWith('plugin:store|get', { key: 'nk_prefs' });
  });

  it.each([
    ['an Error', new Error('NOT_FOUND:no such session')],
    ['a bare text', 'NOT_FOUND:no such session'],
    ['an object with a message', { message: 'NOT_FOUND:no such session' }],
  ])('rejects with an Error carrying the text when the native side rejects with %s', async (_, reason) => {
    window.__NK_BRIDGE__ = { invoke: vi.fn().mockRejectedValue(reason), listen: vi.fn() };
    const err = (await invoke('unregister_vod_proxy', { sessionId: 'x' }).catch((e: unknown) => e)) as Error;
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe('NOT_FOUND:no such session');
  });

  it('delivers events and unlistens only once', async () => {
    const nativeOff = vi.fn();
    let delivered: ((p: unknown) => void) | undefined;
    window.__NK_BRIDGE__ = {
      invoke: vi.fn(),
      listen: vi.fn(async (_e: string, h: (p: unknown) => void) => {
        delivered = h;
        return nativeOff;
      }),
    };
    const seen: unknown[] = [];
    const off = await listen(EVENTS.vaultDone, (p) => seen.push(p));
    delivered?.({ id: 'a', bytes: 3 });
    expect(seen).toEqual([{ id: 'a', bytes: 3 }]);
    off();
    off();
    expect(nativeOff).toHaveBeenCalledTimes(1);
  });
});
