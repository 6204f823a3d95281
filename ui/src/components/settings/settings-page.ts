/**
 * The settings page's run: the account card with its health panel, the switches this page
 * owns, the storage line and the sign-out dialog, plus the search and the section
 * navigation. One run per visit; every listener and timer ends with the run's abort.
 */
import { fmtAge, fmtBytes, fmtDateTime, fmtNumber, plural, t, LOCALE_EVENT } from '../../lib/i18n/index';
import {
  USER_INFO_LOADED_EVENT,
  ensureUserInfo,
  clearAll,
  getCacheSizeAsync,
  getNewestCacheTimeAsync,
  playlistHealthSnapshot,
  getActiveEntry,
  loadCreds,
  refreshActive,
  signOut,
} from '../../lib/catalogue/index';
import { openReportDialog, eventsEnabled, setEventsEnabled, scoresHidden, setScoresHidden } from '../../lib/operator/index';
import { trapDialogFocus, logger, toastError, toastSuccess } from '../../lib/shell/index';
import { PRODUCT_NAME } from '../../lib/base/index';
import { bindSettingSwitch, initAdvancedRows } from './settings-advanced';
import { initPlaybackRows } from './settings-playback';
import { initSettingsNavigation, initSettingsSearch } from './settings-search';

const DAY_MS = 86_400_000;
const FLASH_MS = 4_000;
const PULSE_GAP_MS = 280;
const PULSE_MS = 760;
const ACCOUNT_KEYS: Record<string, string> = {
  active: 'settings.health.accountActive',
  expired: 'settings.health.accountExpired',
  inactive: 'settings.health.accountInactive',
  unknown: 'settings.health.accountUnknown',
};

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

function setText(id: string, text: string, show = true): void {
  const el = byId(id);
  if (!el) return;
  el.textContent = text;
  el.hidden = !show;
}

/** The expiry line: days left rounded up; 0 days reads as expired. */
export function accountExpiryLine(expiresAtMs: number | null, knownStatus: boolean, now: number = Date.now()): string {
  if (expiresAtMs === null) return knownStatus ? t('settings.account.noExpiry') : '—';
  const date = fmtDateTime(expiresAtMs, 'date') || '—';
  const days = Math.max(0, Math.ceil((expiresAtMs - now) / DAY_MS));
  if (days === 0) return t('settings.account.expiredOn', { date });
  return plural('settings.account.expires', days, { date, count: fmtNumber(days) });
}

export function initSettingsPage(signal: AbortSignal): void {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.delete(id);
      fn();
    }, ms);
    timers.add(id);
  };
  signal.addEventListener('abort', () => {
    for (const id of timers) clearTimeout(id);
    timers.clear();
  });
  const on = (target: EventTarget, type: string, fn: (e: Event) => void) => target.addEventListener(type, fn, { signal });
  const flashes = new Map<HTMLElement, string>();
  const flash = (id: string, text: string) => {
    const el = byId(id);
    if (!el) return;
    el.textContent = text;
    flashes.set(el, text);
    later(() => {
      if (flashes.get(el) === text) el.textContent = '';
    }, FLASH_MS);
  };

  let checkFailed = false;
  let refreshing = false;

  // A committed change shows on its card; motion-shy and performance modes skip it, and a
  // burst of changes on one card pulses it once.
  const pulsedAt = new WeakMap<Element, number>();
  const pulse = (surface: Element | null | undefined) => {
    if (!surface) return;
    if (document.documentElement.getAttribute('data-perf-mode') === 'on') return;
    if (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    const now = Date.now();
    const last = pulsedAt.get(surface);
    if (last !== undefined && now - last < PULSE_GAP_MS) return;
    pulsedAt.set(surface, now);
    surface.classList.remove('settings-commit-pulse');
    void (surface as HTMLElement).offsetWidth;
    surface.classList.add('settings-commit-pulse');
    later(() => surface.classList.remove('settings-commit-pulse'), PULSE_MS);
  };
  const stack = document.querySelector('.settings-stack');
  if (stack) {
    on(stack, 'change', (e) => {
      if (e.target instanceof HTMLSelectElement || e.target instanceof HTMLInputElement) pulse(e.target.closest('.settings-surface'));
    });
  }

  const renderAccountCard = async () => {
    const card = byId('settings-account-card');
    if (!card) return;
    const entry = await getActiveEntry();
    const link = byId('settings-change-code-label');
    const refresh = byId<HTMLButtonElement>('settings-refresh-active');
    if (!entry) {
      card.setAttribute('data-state', 'none');
      setText('settings-account-name', t('settings.playlists.empty'));
      for (const id of ['settings-account-status', 'settings-account-expiry', 'settings-account-updated', 'settings-account-problem']) setText(id, '', false);
      if (refresh) refresh.hidden = true;
      if (link) link.textContent = t('playlist.addCta');
      return;
    }
    if (link) link.textContent = t('playlist.add');
    if (refresh) refresh.hidden = false;
    setText('settings-account-name', entry.title || PRODUCT_NAME);
    const { account } = playlistHealthSnapshot(entry._id);
    card.setAttribute('data-state', account.status);
    const known = account.status !== 'unknown';
    setText('settings-account-status', t(ACCOUNT_KEYS[account.status] ?? ACCOUNT_KEYS.unknown), known);
    setText('settings-account-expiry', accountExpiryLine(account.expDateMs, known));
    const problem = byId('settings-account-problem');
    if (problem) problem.hidden = !(checkFailed && !known);
    const newest = await getNewestCacheTimeAsync(entry._id);
    const age = fmtAge(newest);
    setText('settings-account-updated', age ? t('settings.account.contentUpdated', { age }) : t('playlist.notLoaded'));
    renderOnline();
  };

  const renderOnline = () => {
    const label = byId('settings-refresh-label');
    const button = byId<HTMLButtonElement>('settings-refresh-active');
    const offline = navigator.onLine === false;
    const key = refreshing ? 'settings.account.refreshing' : offline ? 'settings.account.offline' : 'playlist.refreshActive';
    if (label) {
      label.textContent = t(key);
      label.setAttribute('data-i18n', key);
    }
    if (button && !refreshing) button.disabled = offline;
  };

  const checkAccount = async (force: boolean) => {
    const entry = await getActiveEntry();
    if (!entry) return;
    try {
      const answer = await ensureUserInfo(await loadCreds(), entry._id, { force });
      checkFailed = answer === null;
    } catch {
      checkFailed = true;
    }
    await renderAccountCard();
  };

  const renderCacheLine = async () => {
    const value = byId('settings-cache-value');
    const clear = byId<HTMLButtonElement>('settings-cache-clear');
    let bytes = 0;
    let size = '—';
    try {
      bytes = await getCacheSizeAsync();
      size = fmtBytes(bytes);
    } catch {
      size = '—';
    }
    if (clear && !clear.hasAttribute('data-loading')) clear.disabled = bytes === 0;
    const entry = await getActiveEntry();
    const age = entry ? fmtAge(await getNewestCacheTimeAsync(entry._id)) : null;
    if (value) value.textContent = age ? t('settings.storage.value', { size, age }) : size;
  };

  bindSettingSwitch('settings-events', eventsEnabled, setEventsEnabled, null, signal);
  bindSettingSwitch('settings-hide-scores', scoresHidden, setScoresHidden, null, signal);

  // The Help row and the search's no-match notice both open the report form.
  const root = byId('settings-root');
  if (root) {
    on(root, 'click', (e) => {
      if (e.target instanceof Element && e.target.closest('[data-report-app]')) openReportDialog();
    });
  }

  const refresh = byId<HTMLButtonElement>('settings-refresh-active');
  if (refresh) {
    on(refresh, 'click', async () => {
      if (refreshing) return;
      refreshing = true;
      refresh.setAttribute('data-loading', 'true');
      refresh.setAttribute('aria-busy', 'true');
      refresh.disabled = true;
      // The button says what it is doing until the refresh ends; a toast then gives the outcome.
      renderOnline();
      let ok = true;
      try {
        await refreshActive();
      } catch (e) {
        ok = false;
        toastError(t('settings.toast.refreshFail'), {
          description: (e instanceof Error && e.message) || t('settings.toast.checkConnLogin'),
          duration: 6_000,
        });
      }
      refreshing = false;
      refresh.removeAttribute('data-loading');
      refresh.removeAttribute('aria-busy');
      refresh.disabled = false;
      renderOnline();
      await renderCacheLine();
      await renderAccountCard();
      if (ok) toastSuccess(t('settings.toast.refreshOk'));
    });
  }
  const retry = byId('settings-account-retry');
  if (retry) on(retry, 'click', () => void checkAccount(true));

  const clear = byId<HTMLButtonElement>('settings-cache-clear');
  if (clear) {
    on(clear, 'click', async () => {
      clear.setAttribute('data-loading', '');
      clear.disabled = true;
      let measured = 0;
      try {
        measured = await getCacheSizeAsync();
      } catch {
        measured = 0;
      }
      try {
        const records = await clearAll();
        flash('settings-cache-msg', records > 0 ? t('settings.storage.freed', { size: fmtBytes(measured) }) : t('settings.storage.alreadyEmpty'));
      } catch (e) {
        logger.warn('[settings] cache clear failed:', e);
        toastError(t('settings.toast.cacheClearFail'));
      }
      clear.removeAttribute('data-loading');
      await renderCacheLine();
    });
  }

  // Sign-out: the dialog keeps focus inside while open and gives it back on close.
  const resetButton = byId<HTMLButtonElement>('settings-reset-all');
  const dialog = byId<HTMLDialogElement>('settings-reset-dialog');
  if (resetButton && dialog) {
    const untrap = trapDialogFocus(dialog, { defaultElement: '#settings-reset-cancel' });
    signal.addEventListener('abort', () => untrap?.());
    on(resetButton, 'click', () => {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
      requestAnimationFrame(() => byId('settings-reset-cancel')?.focus());
    });
    const close = () => {
      dialog.close?.();
      dialog.removeAttribute('open');
    };
    // Escape closes the dialog without passing through close(): the focus comes back either way.
    on(dialog, 'close', () => resetButton.focus({ preventScroll: true }));
    const cancel = byId('settings-reset-cancel');
    if (cancel) on(cancel, 'click', close);
    on(dialog, 'click', (e) => e.target === dialog && close());
    const confirm = byId<HTMLButtonElement>('settings-reset-confirm');
    if (confirm) {
      on(confirm, 'click', async () => {
        confirm.disabled = true;
        confirm.setAttribute('aria-busy', 'true');
        try {
          const failed = await signOut();
          if (failed.length > 0) {
            setText('settings-reset-msg', t('settings.signOut.incomplete', { what: failed.join(', ') }));
          } else {
            setText('settings-reset-msg', t('settings.signOut.done'));
            close();
            later(() => location.assign('/login'), 400);
          }
        } finally {
          confirm.disabled = false;
          confirm.removeAttribute('aria-busy');
        }
      });
    }
  }

  on(document, 'nk:active-changed', () => {
    pulse(byId('settings-account-card'));
    void renderAccountCard();
    void renderCacheLine();
    void checkAccount(false);
  });
  for (const type of ['nk:entries-updated', 'nk:catalog-warmed']) {
    on(document, type, () => {
      void renderAccountCard();
      void renderCacheLine();
    });
  }
  on(document, USER_INFO_LOADED_EVENT, () => void renderAccountCard());
  on(document, LOCALE_EVENT, () => {
    void renderAccountCard();
    void renderCacheLine();
  });
  on(window, 'online', renderOnline);
  on(window, 'offline', renderOnline);

  void renderAccountCard();
  void renderCacheLine();
  void checkAccount(false);

  initPlaybackRows(signal);
  initAdvancedRows(signal, later, flash);
  initSettingsSearch(signal);
  // The shell's scroll container scrolls the page; the main element only holds it.
  if (root) initSettingsNavigation(root.closest<HTMLElement>('.nk-scroll') ?? root, signal, later);
}

let run: AbortController | null = null;

/** Starts the page's run on each visit and ends it when the router leaves. */
export function installSettingsPage(): void {
  const start = () => {
    if (!byId('settings-root') || run) return;
    run = new AbortController();
    initSettingsPage(run.signal);
  };
  document.addEventListener('astro:page-load', start);
  document.addEventListener('astro:before-swap', () => {
    run?.abort();
    run = null;
  });
  start();
}
