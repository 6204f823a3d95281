import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { canReadClipboard, readClipboardText, writeClipboardText } from './index';

function browser(clipboard: Partial<Clipboard> | undefined) {
  vi.stubGlobal('navigator', { userAgent: 'test', clipboard });
}

function shell(invoke: (cmd: string, args?: object) => Promise<unknown>) {
  window.__NK_BRIDGE__ = { invoke: vi.fn(invoke), listen: vi.fn(async () => () => {}) };
  return window.__NK_BRIDGE__.invoke as ReturnType<typeof vi.fn>;
}

beforeEach(() => {
  delete window.__NK_BRIDGE__;
});

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

describe('clipboard', () => {
  it('outside the program without a browser reader: cannot read, and both calls reject', async () => {
    browser(undefined);
    expect(canReadClipboard()).toBe(false);
    await expect(readClipboardText()).rejects.toThrow('clipboard read unavailable');
    await expect(writeClipboardText('x')).rejects.toThrow('clipboard write unavailable');
  });

  it('uses the native clipboard inside the program', async () => {
    browser(undefined);
    const invoke = shell(async (cmd) => (cmd.endsWith('read_text') ? 'copied' : null));
    expect(canReadClipboard()).toBe(true);
    await writeClipboardText('http://h/x.m3u');
    expect(invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', { text: 'http://h/x.m3u' });
    await expect(readClipboardText()).resolves.toBe('copied');
  });

  it('falls back to the browser clipboard when the plugin fails, with a warning', async () => {
    const readText = vi.fn(async () => 'from browser');
    const writeText = vi.fn(async () => {});
    browser({ readText, writeText });
    shell(async () => {
      throw new Error('OTHER:no clipboard');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await writeClipboardText('abc');
    expect(writeText).toHaveBeenCalledWith('abc');
    await expect(readClipboardText()).resolves.toBe('from browser');
    expect(warn.mock.calls.map((c) => String(c[0]).slice(0, 15))).toEqual(['[nk:clipboard] ', '[nk:clipboard] ']);
  });

  it('reads a missing plugin result as the empty text', async () => {
    shell(async () => null);
    await expect(readClipboardText()).resolves.toBe('');
  });
});
