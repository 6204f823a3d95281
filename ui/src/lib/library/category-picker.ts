/**
 * The category picker of the list pages: a dialog that lists the playlist's categories
 * (plus "all", the favourites and the recents), searches and sorts them, picks the one the
 * page shows, and edits which categories the page lists at all — by hiding some, or by
 * choosing the few to keep. The active category is kept per profile; the filters live in
 * the preferences, whose own events tell every page that lists by them.
 *
 * Category names come from the provider: they reach the dialog only as text.
 */
import { categoryDisplayName, categoryKey } from '../catalogue/index';
import { t } from '../i18n/index';
import { foldSearchText, profileScopedKey, $ as byId } from '../base/index';
import { allowedCategories, categoryMode, categorySort, epgCategorySource, epgSyncedWithLive, hiddenCategories, setAllowedCategories, setCategoryAllowed, setCategoryHidden, setCategoryMode, setCategorySort, setEpgSyncWithLive, type CategoryKind, type CategoryMode, type CategorySort } from '../operator/index';
import { registerDialogFocus } from '../shell/index';

export const FAVORITES_CATEGORY = '__favorites__';
export const RECENTS_CATEGORY = '__recents__';
const PSEUDO = ['', FAVORITES_CATEGORY, RECENTS_CATEGORY] as const;

export interface CategoryPickerOptions<T extends { category?: unknown }> {
  kind: CategoryKind;
  /** Every element id of the dialog begins with it ("category-picker", "epg-category-picker"). */
  idPrefix: string;
  activeCatStorageKey: string;
  activeCatChangedEvent: string;
  getActivePlaylistId(): string;
  getItems(): readonly T[];
}

export interface CategoryPicker {
  getActiveCat(): string;
  setActiveCat(key: string, options?: { silent?: boolean }): void;
  /** Whether the user's hidden or chosen categories let this category through. */
  categoryPassesFilter(key: string): boolean;
  rerender(): void;
  refreshPseudoRows(): void;
  destroy(): void;
}

export interface CategoryEntry {
  key: string;
  count: number;
}

/** The categories of the items in their first-seen order, with how many items each holds. */
export function categoryEntries(items: readonly { category?: unknown }[]): CategoryEntry[] {
  const counts = new Map<string, number>();
  for (const item of items) {
    const key = categoryKey(item.category);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].map(([key, count]) => ({ key, count }));
}

/** A test of category keys by the playlist's filter, read once for many keys. */
export function categoryFilterFor(playlistId: string, kind: CategoryKind): (key: string) => boolean {
  if (categoryMode(playlistId, kind) === 'select') {
    const allowed = allowedCategories(playlistId, kind);
    return (key) => allowed.size === 0 || allowed.has(key);
  }
  const hidden = hiddenCategories(playlistId, kind);
  return (key) => !hidden.has(key);
}

function readStored(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function writeStored(key: string, value: string): void {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch {
    // The choice lasts for this page only.
  }
}

const FILTER_EVENTS = [
  'nk:hidden-categories-changed',
  'nk:allowed-categories-changed',
  'nk:category-mode-changed',
  'nk:category-sort-changed',
  'nk:epg-sync-changed',
];

/**
 * The preference kind whose category choices a picker reads and edits: the guide's own, or
 * the live screen's while the guide is set to follow them.
 */
export function categoryChoicesKind(playlistId: string, kind: CategoryKind): CategoryKind {
  return kind === 'epg' ? epgCategorySource(playlistId) : kind;
}

export function createCategoryPicker<T extends { category?: unknown }>(options: CategoryPickerOptions<T>): CategoryPicker {
  const { idPrefix } = options;
  const $ = <E extends HTMLElement = HTMLElement>(name: string) => byId<E>(`${idPrefix}-${name}`);
  const dialog = $<HTMLDialogElement>('dialog');
  const trigger = $('trigger');
  const search = $<HTMLInputElement>('search');
  const list = $('list');
  const status = $('list-status');
  const selectActions = $('select-actions');
  const showSelected = $('show-selected');
  const sync = options.kind === 'epg' ? $<HTMLInputElement>('sync-input') : null;
  const storageKey = () => profileScopedKey(options.activeCatStorageKey);
  let active = readStored(storageKey());
  let onlySelected = false;
  const undo: (() => void)[] = [];
  const on = (target: EventTarget | null, name: string, fn: (e: Event) => void) => {
    if (!target) return;
    target.addEventListener(name, fn);
    undo.push(() => target.removeEventListener(name, fn));
  };

  const playlist = () => options.getActivePlaylistId();
  const choicesKind = () => categoryChoicesKind(playlist(), options.kind);
  const labelOf = (key: string) =>
    key === FAVORITES_CATEGORY ? t('list.specialFavorites') : key === RECENTS_CATEGORY ? t('list.specialRecents') : key ? categoryDisplayName(key) : t('list.allCategories');
  const isOpen = () => !!dialog?.open;

  const setActiveCat = (key: string, opts: { silent?: boolean } = {}) => {
    active = key;
    writeStored(storageKey(), key);
    if (!opts.silent) document.dispatchEvent(new CustomEvent(options.activeCatChangedEvent, { detail: key }));
    if (isOpen()) render();
  };

  const close = () => {
    if (!dialog) return;
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    else dialog.removeAttribute('open');
  };

  const pick = (key: string) => {
    setActiveCat(key);
    close();
    trigger?.focus();
  };

  const markChecked = (selector: string, attr: string, value: string) => {
    dialog?.querySelectorAll<HTMLElement>(selector).forEach((b) => b.setAttribute('aria-checked', b.getAttribute(attr) === value ? 'true' : 'false'));
  };

  const row = (key: string, count: number | null, toggle: HTMLInputElement | null) => {
    const item = document.createElement('div');
    item.className = 'nk-category-picker__row';
    item.dataset.category = key;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'nk-category-picker__item';
    b.setAttribute('aria-pressed', key === active ? 'true' : 'false');
    const label = labelOf(key);
    b.title = t(key === active ? 'list.showingCategoryTitle' : 'list.showCategoryTitle', { name: label });
    const name = document.createElement('bdi');
    name.textContent = label;
    b.appendChild(name);
    if (count !== null) {
      const n = document.createElement('span');
      n.className = 'nk-category-picker__count';
      n.textContent = String(count);
      b.appendChild(n);
    }
    b.addEventListener('click', () => pick(key));
    item.appendChild(b);
    if (toggle) item.appendChild(toggle);
    return item;
  };

  const toggleFor = (key: string, kind: CategoryKind, mode: CategoryMode, hidden: Set<string>, allowed: Set<string>) => {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'nk-category-picker__toggle';
    const name = labelOf(key);
    if (mode === 'select') {
      box.checked = allowed.has(key);
      box.setAttribute('aria-label', t(box.checked ? 'list.removeFromShownAria' : 'list.includeInShownAria', { name }));
      box.addEventListener('change', () => setCategoryAllowed(playlist(), kind, key, box.checked));
    } else {
      box.checked = !hidden.has(key);
      box.setAttribute('aria-label', t(box.checked ? 'list.hideCategoryAria' : 'list.unhideCategoryAria', { name }));
      box.addEventListener('change', () => setCategoryHidden(playlist(), kind, key, !box.checked));
    }
    return box;
  };

  /** The category rows the dialog shows now: searched, sorted, and in "show only" mode the chosen. */
  const shownEntries = (entries: CategoryEntry[], sort: CategorySort, mode: CategoryMode, allowed: Set<string>) => {
    const query = foldSearchText(search?.value ?? '').trim();
    let out = query ? entries.filter((e) => foldSearchText(labelOf(e.key)).includes(query)) : entries.slice();
    if (mode === 'select' && onlySelected) out = out.filter((e) => allowed.has(e.key));
    if (sort !== 'default') {
      const collator = new Intl.Collator(undefined, { sensitivity: 'base', ignorePunctuation: true });
      out.sort((a, b) => collator.compare(labelOf(a.key), labelOf(b.key)) * (sort === 'za' ? -1 : 1));
    }
    return { query, out };
  };

  function render(): void {
    if (!list) return;
    const pl = playlist();
    if (!pl) {
      list.replaceChildren();
      if (status) {
        status.hidden = false;
        status.textContent = t('list.noPlaylistSelected');
      }
      return;
    }
    const kind = choicesKind();
    if (sync) sync.checked = epgSyncedWithLive(pl);
    const mode = categoryMode(pl, kind);
    const sort = categorySort(pl, kind);
    const hidden = hiddenCategories(pl, kind);
    const allowed = allowedCategories(pl, kind);
    markChecked('[data-sort]', 'data-sort', sort);
    markChecked('[data-mode]', 'data-mode', mode);
    if (selectActions) selectActions.hidden = mode !== 'select';
    showSelected?.setAttribute('aria-pressed', onlySelected ? 'true' : 'false');
    const entries = categoryEntries(options.getItems());
    const { query, out } = shownEntries(entries, sort, mode, allowed);
    const pseudo = PSEUDO.filter((k) => !query || foldSearchText(labelOf(k)).includes(query));
    list.replaceChildren(
      ...pseudo.map((k) => row(k, null, null)),
      ...out.map((e) => {
        const r = row(e.key, e.count, toggleFor(e.key, kind, mode, hidden, allowed));
        if (mode === 'hide' && hidden.has(e.key)) r.setAttribute('data-hidden', '');
        return r;
      }),
    );
    if (!status) return;
    status.hidden = false;
    const total = entries.length;
    if (mode === 'select') status.textContent = t(allowed.size === 0 ? 'list.statusSelectPrompt' : 'list.statusSelectActive');
    else if (query) status.textContent = t('list.statusHideFiltered', { shown: out.length, total });
    else if (hidden.size > 0) {
      const hiddenHere = entries.filter((e) => hidden.has(e.key)).length;
      status.textContent = t('list.statusHideWithHidden', { total, visible: total - hiddenHere, hidden: hiddenHere });
    } else status.textContent = t('list.statusHide', { total });
  }

  on(trigger, 'click', () => {
    if (!dialog) return;
    if (search) search.value = '';
    render();
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
  });
  on($('close'), 'click', close);
  on(dialog, 'click', (e) => {
    if (e.target === dialog) close();
  });
  on(search, 'input', render);
  dialog?.querySelectorAll<HTMLElement>('[data-sort]').forEach((b) =>
    on(b, 'click', () => setCategorySort(playlist(), choicesKind(), b.getAttribute('data-sort') as CategorySort)),
  );
  dialog?.querySelectorAll<HTMLElement>('[data-mode]').forEach((b) =>
    on(b, 'click', () => setCategoryMode(playlist(), choicesKind(), b.getAttribute('data-mode') as CategoryMode)),
  );
  on(showSelected, 'click', () => {
    onlySelected = !onlySelected;
    render();
  });
  on(sync, 'change', () => {
    if (sync) setEpgSyncWithLive(playlist(), sync.checked);
  });
  on($('select-all'), 'click', () => {
    const pl = playlist();
    const kind = choicesKind();
    const allowed = allowedCategories(pl, kind);
    const { out } = shownEntries(categoryEntries(options.getItems()), categorySort(pl, kind), 'select', allowed);
    setAllowedCategories(pl, kind, [...new Set([...allowed, ...out.map((e) => e.key)])]);
  });
  on($('select-clear'), 'click', () => setAllowedCategories(playlist(), choicesKind(), []));
  for (const name of FILTER_EVENTS) {
    on(document, name, () => {
      if (isOpen()) render();
    });
  }
  if (dialog) {
    const untrap = registerDialogFocus(dialog, { defaultElement: `#${idPrefix}-search` });
    if (untrap) undo.push(untrap);
  }

  return {
    getActiveCat: () => active,
    setActiveCat,
    categoryPassesFilter: (key) => categoryFilterFor(playlist(), choicesKind())(key),
    rerender: () => {
      if (isOpen()) render();
    },
    refreshPseudoRows: () => {
      if (isOpen()) render();
    },
    destroy: () => {
      for (const u of undo.splice(0)) u();
    },
  };
}
