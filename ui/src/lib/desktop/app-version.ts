/**
 * The running program's version: the desktop's own answer, or the version stamp of the page
 * when the page runs outside the program or the desktop cannot tell.
 */
import { invoke, isDesktopShell } from './bridge';

export async function appVersion(): Promise<string | null> {
  if (isDesktopShell()) {
    try {
      const v = await invoke('plugin:app|version', {});
      if (typeof v === 'string' && v) return v;
    } catch {
      // the page's own stamp below
    }
  }
  const meta = typeof document !== 'undefined' ? document.querySelector('meta[name="x-app-version"]') : null;
  const content = meta?.getAttribute('content');
  return content ? content : null;
}
