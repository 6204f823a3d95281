/**
 * The page's side of the tray: the menu's navigation requests and the one-time notice
 * that the program kept running when its window was closed.
 */
import { writeKey } from '../base/index';
import { isDesktopShell, listen, invoke } from '../desktop/index';
import { t } from '../i18n/index';
import { logger } from './logger';
import { syncCloseToTray } from './settings';

/** The routes the tray may open. */
export const TRAY_ROUTES: readonly string[] = Object.freeze([
  '/',
  '/livetv',
  '/library',
  '/search',
  '/epg',
  '/settings',
  '/favorites',
  '/watchlist',
  '/recently-added',
]);

/**
 * The tray menu names films and series by their old routes, which only forward to the
 * library pages; landing on the library directly saves a redirect and, unlike refusing
 * them, makes those two menu items do what they say.
 */
const TRAY_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  '/movies': '/library',
  '/series': '/library/series',
});

export const TRAY_NOTICE_KEY = 'nk_tray_notice_shown';

/** The page to open for a tray request, or null when the route is not one the tray may open. */
export function trayRouteFor(payload: unknown): string | null {
  const route = (typeof payload === 'string' ? payload : payload == null ? '' : String(payload)).trim();
  if (TRAY_ROUTES.includes(route)) return route;
  return Object.prototype.hasOwnProperty.call(TRAY_ALIASES, route) ? TRAY_ALIASES[route] : null;
}

/** "/settings/", "/settings/index.html" and "/settings" are the same page. */
export function normalizePath(path: string): string {
  let p = path.replace(/\/index\.html$/, '/');
  if (p.length > 1) p = p.replace(/\/+$/, '');
  return p || '/';
}

export interface TrayDeps {
  listen: typeof listen;
  isDesktopShell: () => boolean;
  syncCloseToTray: () => void;
  currentPath: () => string;
  loadPage: (route: string) => void;
  notify: (n: SystemNotification) => Promise<void>;
}

export interface SystemNotification {
  title: string;
  body: string;
  icon?: string;
  id?: number;
}

// ---------------------------------------------------------------- system notifications

type Permission = 'granted' | 'denied';
let permission: Permission | null = null;

async function askPermission(): Promise<Permission | null> {
  if (isDesktopShell()) {
    try {
      if ((await invoke('plugin:notification|is_permission_granted', {})) === true) return 'granted';
      const answer = await invoke('plugin:notification|request_permission', {});
      return answer === 'granted' ? 'granted' : 'denied';
    } catch (e) {
      logger.warn('[nk:notify] notification plugin permission check failed:', e);
      // Not remembered: the next notice asks again.
      return null;
    }
  }
  if (typeof Notification === 'undefined') return 'denied';
  if (Notification.permission === 'granted' || Notification.permission === 'denied') return Notification.permission;
  try {
    return (await Notification.requestPermission()) === 'granted' ? 'granted' : 'denied';
  } catch (e) {
    logger.warn('[nk:notify] web permission request failed:', e);
    return 'denied';
  }
}

function webNotification(n: SystemNotification): void {
  try {
    new Notification(n.title, { body: n.body, icon: n.icon });
  } catch (e) {
    logger.warn('[nk:notify] web Notification failed:', e);
  }
}

export async function showSystemNotification(n: SystemNotification): Promise<void> {
  if (permission === null) {
    const answer = await askPermission();
    if (answer === null) return;
    permission = answer;
  }
  if (permission !== 'granted') return;
  if (isDesktopShell()) {
    const options: Record<string, unknown> = { title: n.title, body: n.body };
    if (n.icon !== undefined) options.icon = n.icon;
    if (n.id !== undefined) options.id = n.id;
    try {
      await invoke('plugin:notification|notify', { options });
      return;
    } catch (e) {
      logger.warn('[nk:notify] sending through the notification plugin failed:', e);
    }
  }
  if (typeof Notification !== 'undefined') webNotification(n);
}

export function resetNotificationPermissionForTest(): void {
  permission = null;
}

// ---------------------------------------------------------------- tray listeners

function readNoticeShown(): boolean | null {
  try {
    return localStorage.getItem(TRAY_NOTICE_KEY) === '1';
  } catch {
    return null;
  }
}

function markNoticeShown(): void {
  // Unwritable storage shows the notice every time instead.
  writeKey(TRAY_NOTICE_KEY, '1');
}

const defaultDeps: TrayDeps = {
  listen,
  isDesktopShell,
  syncCloseToTray,
  currentPath: () => location.pathname,
  loadPage: (route) => location.assign(route),
  notify: showSystemNotification,
};

// Set while an installation is pending or done, so a second call cannot double the handlers.
let trayInstalled = false;

export async function initTrayListeners(overrides: Partial<TrayDeps> = {}): Promise<void> {
  const deps = { ...defaultDeps, ...overrides };
  if (trayInstalled || !deps.isDesktopShell()) return;
  trayInstalled = true;
  const unlisteners: Array<() => void> = [];
  try {
    deps.syncCloseToTray();
    const offNavigate = await deps.listen('nk:tray:navigate', (payload) => {
      const route = trayRouteFor(payload);
      if (route === null) {
        logger.warn('[nk:tray] unknown navigate route:', typeof payload === 'string' ? payload : String(payload ?? ''));
        return;
      }
      // On the page already: the backend has brought the window forward, which is all.
      if (normalizePath(deps.currentPath()) === route) return;
      deps.loadPage(route);
    });
    unlisteners.push(offNavigate);
    const offHidden = await deps.listen('nk:tray:hidden-to-tray', () => {
      const shown = readNoticeShown();
      if (shown === true) return;
      markNoticeShown();
      deps.notify({ title: t('tray.notice.title'), body: t('tray.notice.body') }).catch(() => {});
    });
    unlisteners.push(offHidden);
  } catch (e) {
    logger.warn('[nk:tray] handler init failed:', e);
    // A retry installs both handlers afresh; one left behind would then react twice.
    for (const off of unlisteners) off();
    trayInstalled = false;
  }
}

export function resetTrayListenersForTest(): void {
  trayInstalled = false;
}
