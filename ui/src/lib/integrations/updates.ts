/**
 * When the program looks for updates, when it installs one by itself, what the user is
 * told, and when it refuses to go on because the operator no longer supports the running
 * version. The backend decides whether an offer is newer; this side only reacts.
 */
import { readKey, writeKey } from '../base/index';
import { invoke } from '../desktop/index';
import { initI18n, t } from '../i18n/index';
import { endpoint } from '../operator/index';
import { providerFetch } from '../net/index';
import { logger, autoUpdateEnabled, toast } from '../shell/index';
import { compareVersions } from './versions';
import {
  getAppVersion,
  hasBridge,
  hasDesktopMarker,
  isStoreBuild,
  openExternal,
  sandboxKind,
  siteDownloadUrl,
  userAgent,
} from './desktop';

/** The answer of an update check. */
export interface UpdateCheck {
  current?: string;
  latest?: string;
  latestTag?: string;
  latestUrl?: string;
  publishedAt?: unknown;
  notes?: string;
  updateAvailable?: boolean;
}

export const UPDATER_CHECKED_KEY = 'nk_updater_checked';
export const UPDATE_NOTIFIED_KEY = 'nk_update_notified';
export const MIN_VERSION_TIMEOUT_MS = 6_000;
export const UPDATE_NOTICE_MS = 8_000;
export const REQUIRED_UPDATE_ID = 'nk-required-update';

interface UpdateInfo {
  version: string;
  notes?: string | null;
  pubDate?: unknown;
}

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

// ---------------------------------------------------------------- the shared check

let shared: Promise<UpdateCheck | null> | undefined;

async function runCheck(): Promise<UpdateCheck | null> {
  try {
    if (!hasDesktopMarker()) return null;
    const current = await getAppVersion();
    if (current === null) return null;
    const info = (await invoke('updater_check', {})) as UpdateInfo | null;
    const result: UpdateCheck = {
      current,
      latest: info ? info.version : current,
      latestTag: info ? info.version : current,
      latestUrl: siteDownloadUrl(),
      updateAvailable: !!info,
    };
    if (info && info.pubDate !== null && info.pubDate !== undefined) result.publishedAt = info.pubDate;
    if (info && typeof info.notes === 'string') result.notes = info.notes;
    return result;
  } catch (e) {
    logger.warn('[nk:update-check] check failed:', e);
    return null;
  }
}

/** What the feed offers; all callers share one check, and a result is kept for the page. */
export function checkForUpdate(): Promise<UpdateCheck | null> {
  if (shared) return shared;
  const mine = runCheck().then((r) => {
    // Nothing learned: the next caller asks again.
    if (r === null && shared === mine) shared = undefined;
    return r;
  });
  shared = mine;
  return mine;
}

// ---------------------------------------------------------------- the required update

export type UpdatePlatform = 'desktop' | 'android';

export function requiredUpdatePlatform(): UpdatePlatform | null {
  if (!hasBridge()) return null;
  if (/android/i.test(userAgent())) return 'android';
  return hasDesktopMarker() ? 'desktop' : null;
}

/** The operator's minimum for the platform, or null when it names none. */
export async function fetchMinVersion(platform: UpdatePlatform): Promise<string | null> {
  const address = endpoint('minVersion');
  if (!address) return null;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(new Error('minimum-version request timed out')), MIN_VERSION_TIMEOUT_MS);
  try {
    const res = await providerFetch(address, { cache: 'no-store', signal: ctl.signal });
    if (!res.ok) return null;
    const doc: unknown = JSON.parse(await res.text());
    if (!doc || typeof doc !== 'object') return null;
    const v = (doc as Record<string, unknown>)[platform];
    return typeof v === 'string' && v ? v : null;
  } finally {
    clearTimeout(timer);
  }
}

function css(el: HTMLElement, style: Record<string, string>): void {
  for (const [k, v] of Object.entries(style)) el.style.setProperty(k, v);
}

let focusTrap: ((e: FocusEvent) => void) | undefined;

/** The blocker: it covers everything, keeps the focus and has no way to be closed. */
export function showRequiredUpdateOverlay(platform: UpdatePlatform): HTMLElement | null {
  if (document.getElementById(REQUIRED_UPDATE_ID)) return null;
  const root = document.createElement('div');
  root.id = REQUIRED_UPDATE_ID;
  root.setAttribute('role', 'alertdialog');
  root.setAttribute('aria-modal', 'true');
  root.setAttribute('aria-labelledby', `${REQUIRED_UPDATE_ID}-title`);
  css(root, {
    position: 'fixed',
    inset: '0',
    'z-index': '2147483647',
    display: 'flex',
    'flex-direction': 'column',
    'align-items': 'center',
    'justify-content': 'center',
    gap: '16px',
    padding: '24px',
    'text-align': 'center',
    background: 'var(--nk-bg, #0b0f14)',
    color: 'var(--nk-fg, #f3f5f8)',
    font: 'inherit',
  });
  const title = document.createElement('h1');
  title.id = `${REQUIRED_UPDATE_ID}-title`;
  title.textContent = t('update.required.title');
  css(title, { 'font-size': '24px', 'font-weight': '600', margin: '0' });
  const body = document.createElement('p');
  body.textContent = t('update.required.body');
  css(body, { 'max-width': '28em', 'font-size': '16px', 'line-height': '1.7', opacity: '0.75', margin: '0' });
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = t('update.required.button');
  css(button, {
    'min-height': '48px',
    padding: '0 28px',
    border: 'none',
    'border-radius': '9999px',
    'font-weight': '600',
    background: 'var(--nk-accent, #ec92e5)',
    color: '#0b0f14',
    cursor: 'pointer',
  });
  button.addEventListener('click', () => void installRequiredUpdate(platform, button));
  root.append(title, body, button);
  document.documentElement.appendChild(root);

  if (focusTrap) document.removeEventListener('focus', focusTrap, true);
  focusTrap = (e: FocusEvent) => {
    const target = e.target as Node | null;
    if (!target || !root.contains(target)) button.focus();
  };
  document.addEventListener('focus', focusTrap, true);
  // Escape is the shell's way out of dialogs and pages; here nothing may be left.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || !root.isConnected) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true,
  );
  button.focus();
  return root;
}

async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}

/** The overlay's button: install in place, else send the user to the download page. */
export async function installRequiredUpdate(platform: UpdatePlatform, button: HTMLButtonElement): Promise<void> {
  if (platform === 'android') {
    // This build has no Android host: the download page is the way.
    await openExternal(siteDownloadUrl());
    return;
  }
  button.disabled = true;
  button.textContent = t('update.required.installing');
  try {
    const info = await invoke('updater_check', {});
    if (!info) throw new Error('the feed offers no newer version');
    await invoke('updater_install', {});
    await relaunch();
  } catch (e) {
    logger.warn('[nk:required-update] in-app install failed, opening the website:', message(e));
    // The button comes back once the website was asked for, so a second press cannot race it.
    try {
      await openExternal(siteDownloadUrl());
    } finally {
      button.disabled = false;
      button.textContent = t('update.required.button');
    }
  }
}

/** Blocks the interface when the operator's minimum is above the running version. */
export async function checkRequiredUpdate(): Promise<void> {
  try {
    const platform = requiredUpdatePlatform();
    if (!platform) return;
    const [version, minimum] = await Promise.all([getAppVersion(), fetchMinVersion(platform)]);
    if (!version || !minimum || compareVersions(version, minimum) >= 0) return;
    logger.info(`[nk:required-update] ${version} is below the minimum ${minimum}`);
    await initI18n().catch(() => {});
    showRequiredUpdateOverlay(platform);
  } catch (e) {
    logger.warn('[nk:required-update] check failed:', message(e));
  }
}

// ---------------------------------------------------------------- the start-up check

/** The notice: once per offered version. */
export async function notifyUpdateAvailable(): Promise<void> {
  try {
    const update = await checkForUpdate();
    if (!update?.updateAvailable || !update.latest) return;
    if (readKey(UPDATE_NOTIFIED_KEY) === update.latest) return;
    writeKey(UPDATE_NOTIFIED_KEY, update.latest);
    toast({
      title: t('settings.about.updateAvailable', { version: update.latestTag }),
      description: t('update.openAboutHint'),
      duration: UPDATE_NOTICE_MS,
    });
  } catch (e) {
    logger.error('Update notify check failed:', e);
  }
}

function installsItself(): boolean {
  if (!hasBridge()) return false;
  const ua = userAgent();
  return ua.includes('Windows') || (ua.includes('Linux') && !ua.includes('Android'));
}

/** Once per webview session: install a newer version where allowed, else tell about it. */
export async function runStartupUpdateCheck(): Promise<void> {
  if (readKey(UPDATER_CHECKED_KEY, 'session') !== null) return;
  writeKey(UPDATER_CHECKED_KEY, '1', 'session');
  if (sandboxKind() !== null) return;
  if (installsItself() && !(await isStoreBuild())) {
    if (!autoUpdateEnabled()) return;
    try {
      const info = await invoke('updater_check', {});
      if (!info) return;
      await invoke('updater_install', {});
      await relaunch();
      return;
    } catch (e) {
      logger.error('Updater error, falling back to notify check:', e);
    }
  }
  await notifyUpdateAvailable();
}

let started = false;

/** The two flows that every full page load starts, in this order. */
export function startUpdateFlows(): void {
  if (started) return;
  started = true;
  void checkRequiredUpdate();
  void runStartupUpdateCheck();
}

/** A fresh module, as after a reload; for tests. */
export function resetUpdatesForTests(): void {
  shared = undefined;
  started = false;
  if (focusTrap) document.removeEventListener('focus', focusTrap, true);
  focusTrap = undefined;
}
