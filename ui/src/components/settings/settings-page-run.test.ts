import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountSettingsPage } from './settings-markup';

const fake = vi.hoisted(() => ({ reports: [] as unknown[][] }));
vi.mock('../../lib/catalogue/playlists', async (original) => ({
  ...(await original<typeof import('../../lib/catalogue/playlists')>()),
 
  getActiveEntry: async () => null,
  loadCreds: async () => null,
  refreshActive: async () => {},
  signOut: async () => [],
}));
vi.mock('../../lib/catalogue/account', () => ({ USER_INFO_LOADED_EVENT: 'nk:user-info-loaded', ensureUserInfo: async () => null }));
vi.mock('../../lib/catalogue/cache', () => ({
  clearAll: async () => 0,
  getCacheSizeAsync: async () => 0,
  getNewestCacheTimeAsync: async () => null,
}));
vi.mock('../../lib/operator/requests', () => ({ openReportDialog: (...args: unknown[]) => fake.reports.push(args) }));

import { initSettingsPage } from './settings-page';
import { runSettingsSearch } from './settings-search';

const root = document.documentElement;
let run: AbortController;
const flush = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  localStorage.clear();
  for (const a of [...root.attributes]) root.removeAttribute(a.name);
  root.className = '';
  fake.reports = [];
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  vi.stubGlobal('requestAnimationFrame', () => 0);
  mountSettingsPage();
  run = new AbortController();
  initSettingsPage(run.signal);
});

afterEach(() => {
  run.abort();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

describe('Report a problem', () => {
  it('opens the report form, with no arguments, from the Help row and from the no-match notice', async () => {
    el('settings-report-app').click();
    const input = el<HTMLInputElement>('settings-search-input');
    input.value = 'qqqqzz';
    input.dispatchEvent(new Event('input'));
    expect(el('settings-search-empty').hidden).toBe(false);
    el('settings-search-empty').querySelector<HTMLButtonElement>('[data-report-app]')!.click();
    expect(fake.reports).toEqual([[], []]);
  });
});

describe('the search over the page', () => {
  // Rows that show only on some hosts are searched as they are where they show.
  const showAll = () => {
    for (const row of document.querySelectorAll<HTMLElement>('[data-settings-item][hidden]')) row.hidden = false;
  };

  it.each([
    ['row-report-app', 'report problem', 'signaler problème', 'إبلاغ مشكلة'],
    ['row-perf-mode', 'animations', 'performance', 'أداء'],
    ['row-ui-sounds', 'sounds', 'sons interface', 'أصوات الواجهة'],
    ['row-haptics', 'haptics', 'vibration retour', 'اهتزاز'],
    ['row-tv-overscan', 'overscan', 'bords zone', 'الحواف'],
    ['row-epg-tz', 'timezone', 'fuseau horaire', 'المنطقة الزمنية'],
    ['row-channel-width', 'column width', 'largeur colonne', 'عرض عمود القنوات'],
    ['row-connection-check', 'diagnostics', 'connexion diagnostic', 'تشخيص'],
    ['row-logs', 'logs', 'journaux dossier', 'سجلات'],
    ['card-rendering', 'gpu', 'rendu graphique', 'الرسوميات'],
    ['audio-transcode-section', 'ac3', 'son', 'إصلاح'],
    ['row-favorites-order', 'reorder', 'favoris ordre', 'المفضلة ترتيب'],
    ['settings-downloads-link', 'downloads', 'telechargements', 'تنزيلات'],
  ])('finds %s in English (%s), French (%s) and Arabic (%s)', (id, en, fr, ar) => {
    showAll();
    const stack = document.querySelector<HTMLElement>('.settings-stack')!;
    for (const query of [en, fr, ar]) {
      const opened = new Set<HTMLDetailsElement>();
      runSettingsSearch(stack, query, opened);
      expect(el(id).getAttribute('data-search'), query).toBe('match');
      expect(el(id).closest('.settings-group')!.getAttribute('data-search')).toBe('match');
      // A row inside a closed card is opened so that it can be seen.
      for (let d = el(id).parentElement?.closest('details'); d; d = d.parentElement?.closest('details')) expect(d.open).toBe(true);
      runSettingsSearch(stack, '', opened);
    }
  });

  it('skips rows hidden on this host', () => {
    const stack = document.querySelector<HTMLElement>('.settings-stack')!;
    expect(el('row-logs').hidden).toBe(true);
    runSettingsSearch(stack, 'journaux', new Set());
    expect(el('row-logs').hasAttribute('data-search')).toBe(false);
    expect(el('settings-search-empty').hidden).toBe(false);
  });
});

describe('the commit pulse', () => {
  const surface = () => el('settings-sub-size').closest('.settings-surface')!;
  const choose = (value: string) => {
    const select = el<HTMLSelectElement>('settings-sub-size');
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  };

  it('pulses the changed card for 760 ms, once per 280 ms', () => {
    choose('l');
    expect(surface().classList.contains('settings-commit-pulse')).toBe(true);
    vi.advanceTimersByTime(759);
    expect(surface().classList.contains('settings-commit-pulse')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(surface().classList.contains('settings-commit-pulse')).toBe(false);
    choose('s');
    vi.advanceTimersByTime(100);
    const remove = vi.spyOn(surface().classList, 'remove');
    choose('xl');
    expect(remove).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    choose('m');
    expect(remove).toHaveBeenCalledWith('settings-commit-pulse');
  });

  it('stays still in performance mode', () => {
    root.setAttribute('data-perf-mode', 'on');
    choose('l');
    expect(surface().classList.contains('settings-commit-pulse')).toBe(false);
  });

  it('pulses the account card when the account changes', async () => {
    document.dispatchEvent(new CustomEvent('nk:active-changed'));
    await flush();
    expect(el('settings-account-card').classList.contains('settings-commit-pulse')).toBe(true);
  });
});

describe('the text size easing', () => {
  it('eases for 420 ms after each change, and the end of the run clears it', () => {
    const select = el<HTMLSelectElement>('settings-font-scale');
    const choose = (v: string) => {
      select.value = v;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    };
    choose('1.25');
    expect(root.style.getPropertyValue('--nk-font-scale')).toBe('1.25');
    vi.advanceTimersByTime(300);
    choose('1.5');
    vi.advanceTimersByTime(300);
    expect(root.classList.contains('nk-fontscale-animating')).toBe(true);
    vi.advanceTimersByTime(120);
    expect(root.classList.contains('nk-fontscale-animating')).toBe(false);
    choose('1');
    run.abort();
    expect(root.classList.contains('nk-fontscale-animating')).toBe(false);
  });
});

describe('the profile note', () => {
  it('names the active profile under the playback card', () => {
    expect(el('settings-profile-note').hidden).toBe(false);
    expect(el('settings-profile-note').textContent).toMatch(/^These settings apply to the profile .+\.$/);
  });
});
