/**
 * The small desktop tests and doors that the shell, the players, the detail pages and the
 * update and HEVC flows share: are we inside the program, which version runs, is this a
 * store build, and how a link leaves the application.
 */
import { invoke, loadOpenerPlugin, type OpenerPlugin } from '../desktop/index';
import { endpoint } from '../operator/index';
import { logger } from '../shell/index';

declare global {
  interface Window {
    __NK_SANDBOX__?: unknown;
  }
}

/** The program's page bridge is there (whatever the system). */
export function hasBridge(): boolean {
  if (typeof window === 'undefined') return false;
  const b = window.__NK_BRIDGE__;
  return !!b && typeof b.invoke === 'function';
}

export function userAgent(): string {
  try {
    return typeof navigator === 'undefined' ? '' : String(navigator.userAgent || '');
  } catch {
    return '';
  }
}

function touchPoints(): number {
  try {
    return typeof navigator === 'undefined' ? 0 : Number(navigator.maxTouchPoints) || 0;
  } catch {
    return 0;
  }
}

/** True inside the desktop program on a desktop system (not a phone or a tablet host). */
export function isDesktopShell(): boolean {
  if (!hasBridge()) return false;
  const ua = userAgent();
  if (/android|iphone|ipad|ipod/i.test(ua)) return false;
  // iPadOS reports itself as a Macintosh; its touch points give it away.
  if (/macintosh/i.test(ua) && touchPoints() > 1) return false;
  return true;
}

/** The same test under the name the player and download screens know it by. */
export const isDesktopApp = isDesktopShell;

/** True when the page runs in the program and the head script marked the root as desktop. */
export function hasDesktopMarker(): boolean {
  if (typeof document === 'undefined') return false;
  return document.documentElement.hasAttribute('data-desktop-shell');
}

function metaVersion(): string | null {
  if (typeof document === 'undefined') return null;
  const v = document.querySelector('meta[name="x-app-version"]')?.getAttribute('content');
  return v ? v : null;
}

/** The running version: the program's own answer, else the one written into the page. */
export async function getAppVersion(): Promise<string | null> {
  try {
    const v = await invoke('plugin:app|version', {});
    if (typeof v === 'string' && v) return v;
  } catch {
    // Outside the program, or the query failed: the page's own copy is as good.
  }
  return metaVersion();
}

// Asked once: the shell does not change under a running page.
let inShell: boolean | undefined;

/** "snap" or "flatpak" when the program runs in such a sandbox, else null. */
export function sandboxKind(): 'snap' | 'flatpak' | null {
  inShell ??= isDesktopShell();
  if (!inShell || typeof window === 'undefined') return null;
  const kind = window.__NK_SANDBOX__;
  return kind === 'snap' || kind === 'flatpak' ? kind : null;
}

let storeBuild: Promise<boolean> | undefined;

/** Whether the program came from a store; false everywhere but Windows. Asked once. */
export function isStoreBuild(): Promise<boolean> {
  storeBuild ??= (async () => {
    if (!hasBridge() || !/windows/i.test(userAgent())) return false;
    try {
      return (await invoke('is_store_build', {})) === true;
    } catch (e) {
      logger.warn('[nk:update-check] is_store_build failed:', e);
      return false;
    }
  })();
  return storeBuild;
}

/** The operator's download page, where a version that cannot update itself is sent. */
export function siteDownloadUrl(): string {
  return `${endpoint('site')}/#get`;
}

type Opener = OpenerPlugin;
let opener: Promise<Opener> | undefined;

function openInBrowser(url: string): void {
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
  } catch {
    // A page without windows has nowhere to open it.
  }
}

/** Opens a link outside the application: the desktop's browser, or a new browser window. */
export async function openExternal(url: string): Promise<void> {
  if (!url) return;
  if (!hasBridge()) {
    openInBrowser(url);
    return;
  }
  try {
    opener ??= loadOpenerPlugin();
    const plugin = await opener.catch((e: unknown) => {
      opener = undefined;
      throw e;
    });
    await plugin.openUrl(url);
  } catch (e) {
    logger.warn('[nk:external] could not open the link:', e);
    openInBrowser(url);
  }
}

/** Drops the answers kept for the page's life; for tests that change the platform. */
export function resetDesktopCaches(): void {
  storeBuild = undefined;
  opener = undefined;
  inShell = undefined;
}
