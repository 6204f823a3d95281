/**
 * The two layout scripts that every page runs once per full load: the version badge, and
 * the start sequence of the shell's services with the error logging, Ctrl+K, the router
 * hooks, the tray and the idle presence.
 */
import { invoke, isDesktopShell } from '../desktop/index';
import { initI18n, installI18nRouterHooks, t } from '../i18n/index';
import { installChoiceEnter, makeFocusable, scheduleSpatialNavigation } from './focus';
import { startFocusGlide } from './focus-glide';
import { initKeyboardHelp } from './focus-help';
import { initConnectivityBanner } from './connectivity';
import { initHaptics } from './haptics';
import { logger } from './logger';
import { createNavProgress, installNavProgressHooks } from './nav-progress';
import { installBackKeys } from './back-keys';
import { installHistoryBackLinks, installShellRouterHooks } from './router';
import { shellServices as defaultServices, type ShellServices } from './services';
import { syncCloseToTray } from './settings';
import { initUiSounds } from './sounds';
import { startSplash } from './splash';
import { initCompositingTrialPrompt } from './splash-trial';
import { initTrayListeners } from './tray';
import { PRODUCT_NAME } from '../base/index';
import { versionText } from './identity';
import { noticePageRestart } from './page-restart';
import { toastWarn } from './toasts';

/** True for the path itself and anything below it, not for "/searching". */
export function isAtOrBelow(path: string, base: string): boolean {
  return path === base || path.startsWith(base + '/');
}

// ---------------------------------------------------------------- version badge

const ARROW_UP_PATH = 'M12 5l0 14M18 11l-6 -6M6 11l6 -6';

function metaVersion(doc: Document): string | null {
  const v = doc.querySelector('meta[name="x-app-version"]')?.getAttribute('content');
  return v ? v : null;
}

function updateLink(doc: Document, version: string): HTMLAnchorElement {
  const a = doc.createElement('a');
  a.href = '/settings#update-section';
  a.className = 'nk-version-update';
  a.setAttribute('aria-label', t('settings.about.updateAvailableShort'));
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = doc.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'nk-update-blink');
  const path = doc.createElementNS(svgNs, 'path');
  path.setAttribute('d', ARROW_UP_PATH);
  svg.append(path);
  const text = doc.createElement('span');
  // The version comes from the update service: text, never markup.
  text.textContent = t('update.badgeAvailable', { version });
  a.append(svg, text);
  return a;
}

export async function renderAppVersion(
  doc: Document = document,
  svc: Pick<ShellServices, 'checkForUpdate'> = defaultServices,
): Promise<void> {
  const badge = doc.getElementById('app-version');
  if (!badge) return;
  try {
    const [name, version] = await Promise.all([invoke('plugin:app|name', {}), invoke('plugin:app|version', {})]);
    badge.textContent = versionText(String(version), String(name));
  } catch (e) {
    logger.error('Could not get app version:', e);
    const v = metaVersion(doc);
    if (v === null) return;
    badge.textContent = versionText(v);
  }
  try {
    const update = await svc.checkForUpdate();
    if (update?.updateAvailable) {
      badge.replaceChildren(updateLink(doc, String(update.latest ?? '')));
      badge.setAttribute('data-update', '');
    }
  } catch (e) {
    logger.error('Update check failed:', e);
  }
}

// ---------------------------------------------------------------- error logging

const STALE_RESOURCE = /The resource id \d+ is invalid/;

export function installGlobalErrorLogging(win: Window = window): void {
  win.addEventListener('error', (e: ErrorEvent) => {
    const where = e.filename ? `at ${e.filename}:${e.lineno}:${e.colno}` : '';
    logger.error('[nk:uncaught]', e.error ?? e.message ?? '?', where);
  });
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    let text = '';
    try {
      text = String(e.reason);
    } catch {
      text = '';
    }
    // The framework rejects calls on handles that a closed window took with it; harmless.
    if (STALE_RESOURCE.test(text)) {
      e.preventDefault();
      return;
    }
    logger.error('[nk:unhandled-rejection]', e.reason);
  });
}

// ---------------------------------------------------------------- Ctrl+K

export function installSearchShortcut(
  doc: Document = document,
  loadPage: (path: string) => void = (p) => location.assign(p),
): void {
  doc.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== 'k') return;
    e.preventDefault();
    const path = doc.defaultView?.location.pathname ?? '/';
    if (isAtOrBelow(path.replace(/\/$/, '') || '/', '/search')) {
      const field = doc.querySelector<HTMLInputElement>('main input[type="search"]');
      field?.focus();
      field?.select();
      return;
    }
    loadPage('/search');
  });
}

// ---------------------------------------------------------------- idle presence

const PRESENCE_AREAS: ReadonlyArray<[string, string]> = [
  ['/livetv', 'Live TV'],
  ['/library', 'the library'],
  ['/movies', 'Movies'],
  ['/series', 'Series'],
  ['/epg', 'the EPG grid'],
  ['/search', 'Search'],
  ['/favorites', 'Favorites'],
  ['/recently-added', 'Recently Added'],
  ['/settings', 'Settings'],
];

/** What the presence line says the user is browsing; fixed English on purpose. */
export function presenceArea(path: string): string {
  if (path === '/' || path === '' || path === '/index.html') return 'the hub';
  for (const [prefix, area] of PRESENCE_AREAS) if (path.startsWith(prefix)) return area;
  return 'the catalog';
}

export async function updateIdlePresence(
  path: string = location.pathname,
  svc: Pick<ShellServices, 'getActiveEntry' | 'setIdleRichPresence'> = defaultServices,
): Promise<void> {
  if (isAtOrBelow(path, '/login')) return;
  try {
    const entry = await svc.getActiveEntry();
    await svc.setIdleRichPresence({
      playlistId: entry?._id != null ? String(entry._id) : '',
      playlistTitle: entry?.title ?? '',
      area: presenceArea(path),
    });
  } catch {
    // Presence is decoration; the page goes on without it.
  }
}

/**
 * An operator account whose access code was not kept (a run without a keyring held it) goes
 * back to the sign-in page, which asks for the code again, before a screen loads it.
 */
export async function sendBackUnkeptSignIn(
  path: string,
  svc: Pick<ShellServices, 'activeLacksSignIn'>,
  go: (url: string) => void,
): Promise<boolean> {
  if (isAtOrBelow(path, '/login') || !svc.activeLacksSignIn) return false;
  if (!(await svc.activeLacksSignIn())) return false;
  go('/login?again');
  return true;
}

// ---------------------------------------------------------------- start sequence

const CONSOLE_BANNER_STYLE = 'color: oklch(0.78 0.15 330); font: 600 1rem/1 ui-sans-serif, system-ui;';

function swallow(p: Promise<unknown> | unknown): void {
  if (p && typeof (p as Promise<unknown>).catch === 'function') (p as Promise<unknown>).catch(() => {});
}

let started = false;

export function startShell(svc: ShellServices = defaultServices, win: Window = window): void {
  if (started) return;
  started = true;
  const doc = win.document;
  const path = () => win.location.pathname;

  installGlobalErrorLogging(win);
  swallow(initI18n());
  swallow(
    noticePageRestart(
      { ready: initI18n, text: () => t('player.restarted'), show: (text) => toastWarn(text), log: (m) => logger.warn(m) },
      win,
    ),
  );
  swallow(sendBackUnkeptSignIn(path(), svc, (url) => win.location.replace(url)));
  if (!isAtOrBelow(path(), '/login')) swallow(svc.startNotificationPolling());
  // A page that goes (the live screen leaving its channel) has no time left to send the
  // release it queued; the next page sends it.
  if (!isAtOrBelow(path(), '/login')) swallow(svc.flushPlayReleases());
  initConnectivityBanner();
  initUiSounds();
  initHaptics();
  swallow(svc.initProfileSync());
  swallow(svc.watchDownloads());
  startSplash();
  console.log(`%c\u221e ${PRODUCT_NAME}`, CONSOLE_BANNER_STYLE);

  const expiration = () => {
    if (!isAtOrBelow(path(), '/login')) swallow(svc.injectExpirationDate());
  };
  expiration();
  doc.addEventListener('nk:active-changed', expiration);

  installSearchShortcut(doc);
  installI18nRouterHooks();
  const progress = createNavProgress();
  installShellRouterHooks({
    onPageLoad: (afterSwap) => {
      makeFocusable(doc);
      // A full load pushes the choice with the tray listeners; a swap runs no module script.
      if (afterSwap) syncCloseToTray();
    },
  });
  installHistoryBackLinks(doc);
  installBackKeys(doc);
  installChoiceEnter();
  installNavProgressHooks(progress, win);

  startFocusGlide();
  swallow(svc.initTvFullscreenFocus());
  initKeyboardHelp();
  if (isDesktopShell()) swallow(initTrayListeners());
  swallow(initCompositingTrialPrompt());

  swallow(updateIdlePresence(path(), svc));
  doc.addEventListener('nk:active-changed', () => swallow(updateIdlePresence(path(), svc)));

  // The engine waits for the page to settle: first idle moment after the load event, or
  // the first arrow key, whichever comes first.
  if (doc.readyState === 'complete') scheduleSpatialNavigation();
  else win.addEventListener('load', () => scheduleSpatialNavigation(), { once: true });
}
