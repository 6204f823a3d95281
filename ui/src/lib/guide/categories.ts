/**
 * The guide page's category choice: all channels (through the hidden/allowed filter), the
 * favourites, the recents, or one category. The choice is kept per playlist.
 */
import { categoryDisplayName, categoryKey } from '../catalogue/rows';
import type { LiveChannelRow } from '../catalogue/types';
import { t } from '../i18n/index';
import { allowedCategories, categoryMode, epgCategorySource, favoriteIds, hiddenCategories, recentItems } from '../operator/prefs';
import { registerDialogFocus } from '../shell/index';

export const ACTIVE_CATEGORY_KEY = 'nk_epg_active_cat';
export const CATEGORY_CHANGED_EVENT = 'nk:epg-cat-changed';
const PREFIX = 'epg-category-picker';
export const FAVORITES = '__favorites__';
export const RECENTS = '__recents__';

export interface GuideCategories {
  active(): string;
  filter(rows: LiveChannelRow[]): LiveChannelRow[];
  setItems(rows: LiveChannelRow[]): void;
  refreshPseudoRows(): void;
  destroy(): void;
}

function readActive(playlistId: string): string {
  try {
    const map = JSON.parse(localStorage.getItem(ACTIVE_CATEGORY_KEY) || '{}') as Record<string, unknown>;
    const v = map?.[playlistId];
    return typeof v === 'string' ? v : '';
  } catch {
    return '';
  }
}

function writeActive(playlistId: string, key: string): void {
  try {
    const map = JSON.parse(localStorage.getItem(ACTIVE_CATEGORY_KEY) || '{}') as Record<string, unknown>;
    const next = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
    if (key) next[playlistId] = key;
    else delete next[playlistId];
    localStorage.setItem(ACTIVE_CATEGORY_KEY, JSON.stringify(next));
  } catch {
    // Storage refused: the choice lasts for this page only.
  }
}

export function createGuideCategories(playlistId: string, onChange: () => void): GuideCategories {
  let active = readActive(playlistId);
  let items: LiveChannelRow[] = [];
  const dialog = document.getElementById(`${PREFIX}-dialog`) as HTMLDialogElement | null;
  const list = document.getElementById(`${PREFIX}-list`);
  const label = document.getElementById(`${PREFIX}-label`);
  const trigger = document.getElementById(`${PREFIX}-trigger`);
  const close = document.getElementById(`${PREFIX}-close`);
  const search = document.getElementById(`${PREFIX}-search`) as HTMLInputElement | null;
  const listStatus = document.getElementById(`${PREFIX}-list-status`);
  const undo: (() => void)[] = [];
  const on = (el: EventTarget | null, name: string, fn: (e: Event) => void) => {
    if (!el) return;
    el.addEventListener(name, fn);
    undo.push(() => el.removeEventListener(name, fn));
  };

  const labelOf = (key: string) =>
    key === FAVORITES ? t('list.specialFavorites') : key === RECENTS ? t('list.specialRecents') : key ? categoryDisplayName(key) : t('list.allCategories');

  const choose = (key: string) => {
    active = key;
    writeActive(playlistId, key);
    if (label) label.textContent = labelOf(key);
    dialog?.close?.();
    document.dispatchEvent(new CustomEvent(CATEGORY_CHANGED_EVENT, { detail: { playlistId, category: key } }));
    onChange();
  };

  const render = () => {
    if (label) label.textContent = labelOf(active);
    if (!list) return;
    const query = (search?.value ?? '').trim().toLowerCase();
    const keys = [...new Set(items.map((r) => categoryKey(r.category)))];
    const options = ['', FAVORITES, RECENTS, ...keys].filter((k) => !query || labelOf(k).toLowerCase().includes(query));
    list.replaceChildren(
      ...options.map((key) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'nk-category-picker__item';
        b.dataset.category = key;
        b.setAttribute('aria-pressed', String(key === active));
        b.textContent = labelOf(key);
        b.addEventListener('click', () => choose(key));
        return b;
      }),
    );
    if (listStatus) listStatus.hidden = options.length > 0;
  };

  on(trigger, 'click', () => {
    render();
    if (dialog && !dialog.open) dialog.showModal?.();
  });
  on(close, 'click', () => dialog?.close?.());
  on(dialog, 'click', (e) => {
    if (e.target === dialog) dialog?.close?.();
  });
  on(search, 'input', render);
  if (dialog) {
    const untrap = registerDialogFocus(dialog, { defaultElement: `#${PREFIX}-search` });
    if (untrap) undo.push(untrap);
  }
  render();

  return {
    active: () => active,
    filter(rows) {
      if (active === FAVORITES) {
        const fav = favoriteIds(playlistId, 'live');
        return rows.filter((r) => fav.has(r.id));
      }
      if (active === RECENTS) {
        const byId = new Map(rows.map((r) => [r.id, r]));
        return recentItems(playlistId, 'live')
          .map((it) => byId.get(Number(it.id)))
          .filter((r): r is LiveChannelRow => !!r);
      }
      if (active) return rows.filter((r) => categoryKey(r.category) === active);
      const kind = epgCategorySource(playlistId) === 'live' ? 'live' : 'epg';
      if (categoryMode(playlistId, kind) === 'select') {
        const allowed = allowedCategories(playlistId, kind);
        return allowed.size ? rows.filter((r) => allowed.has(categoryKey(r.category))) : rows;
      }
      const hidden = hiddenCategories(playlistId, kind);
      return hidden.size ? rows.filter((r) => !hidden.has(categoryKey(r.category))) : rows;
    },
    setItems(rows) {
      items = rows;
      render();
    },
    refreshPseudoRows: render,
    destroy() {
      for (const u of undo.splice(0)) u();
    },
  };
}
