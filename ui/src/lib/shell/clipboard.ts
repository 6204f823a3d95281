/**
 * Clipboard access: the native clipboard plugin inside the desktop program, the browser's
 * clipboard elsewhere or when the plugin fails.
 */
import { isDesktopShell, loadClipboardPlugin } from '../desktop/index';
import { logger } from './logger';

function browserClipboard(): Clipboard | undefined {
  return typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
}

export function canReadClipboard(): boolean {
  return isDesktopShell() || typeof browserClipboard()?.readText === 'function';
}

export async function writeClipboardText(text: string): Promise<void> {
  if (isDesktopShell()) {
    try {
      const plugin = await loadClipboardPlugin();
      await plugin.writeText(text);
      return;
    } catch (e) {
      logger.warn('[nk:clipboard] plugin write failed, using the browser clipboard:', e);
    }
  }
  const cb = browserClipboard();
  if (typeof cb?.writeText !== 'function') throw new Error('clipboard write unavailable');
  await cb.writeText(text);
}

export async function readClipboardText(): Promise<string> {
  if (isDesktopShell()) {
    try {
      const plugin = await loadClipboardPlugin();
      return (await plugin.readText()) ?? '';
    } catch (e) {
      logger.warn('[nk:clipboard] plugin read failed, using the browser clipboard:', e);
    }
  }
  const cb = browserClipboard();
  if (typeof cb?.readText !== 'function') throw new Error('clipboard read unavailable');
  return cb.readText();
}
