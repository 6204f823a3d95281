/**
 * The guide page's mapping dialogs: the list of live channels with how each is tied to the
 * guide, and the picker that points one at another guide channel by hand.
 */
import { getActiveEntry, entryToCreds, isLikelyM3USource, getCached, hydrate, safeHttpUrl } from '../catalogue/index';
import type { LiveChannelRow } from '../catalogue/index';
import { fmtNumber, t } from '../i18n/index';
import { foldSearchText } from '../base/index';
import { channelEpgId, clearChannelEpgId, setChannelEpgId } from '../operator/index';
import { registerDialogFocus } from '../shell/index';
import { epgMatchKind, listEpgChannels, resolveEpgChannelId, type EpgChannelEntry, type EpgMatchKind } from './match';

export type MapFilter = 'all' | 'unmapped' | 'auto' | 'overridden';
export const MAP_ROW_PX = 60;
const MAP_OVERSCAN = 6;
const PICKER_MAX = 200;
const JUST_CHANGED_MS = 1_200;
const SEARCH_DELAY_MS = 80;

export function passesFilter(kind: EpgMatchKind, filter: MapFilter): boolean {
  if (filter === 'overridden') return kind === 'override' || kind === 'name';
  if (filter === 'auto') return kind === 'tvg-id';
  if (filter === 'unmapped') return kind === 'none';
  return true;
}

const terms = (query: string) => foldSearchText(query).split(/\s+/).filter(Boolean);

/** Guide channels for the picker, best first: exact word, then prefix, then contained; more programmes break ties. */
export function rankGuideChannels(list: EpgChannelEntry[], query: string): EpgChannelEntry[] {
  const words = terms(query);
  const scored: { e: EpgChannelEntry; score: number; at: number }[] = [];
  list.forEach((e, at) => {
    const name = foldSearchText(e.name);
    const id = foldSearchText(e.tvgId);
    let score = Math.min(e.count, 200) / 200;
    for (const w of words) {
      if (name === w || id === w) score += 3;
      else if (name.startsWith(w) || id.startsWith(w)) score += 2;
      else if (name.includes(w) || id.includes(w)) score += 1;
      else return;
    }
    scored.push({ e, score, at });
  });
  scored.sort((a, b) => b.score - a.score || a.at - b.at);
  return scored.map((s) => s.e);
}

const byId = (id: string) => document.getElementById(id);

export function initMappingDialogs(): () => void {
  const mapDialog = byId('epg-map-dialog') as HTMLDialogElement | null;
  const pickDialog = byId('epg-pick-dialog') as HTMLDialogElement | null;
  const mapList = byId('epg-map-list');
  const mapStatus = byId('epg-map-status');
  const mapSearch = byId('epg-map-search') as HTMLInputElement | null;
  const mapFilter = byId('epg-map-filter');
  const pickList = byId('epg-pick-list');
  const pickStatus = byId('epg-pick-status');
  const pickSearch = byId('epg-pick-search') as HTMLInputElement | null;
  const pickCurrent = byId('epg-pick-current');
  const pickClear = byId('epg-pick-clear') as HTMLButtonElement | null;
  if (!mapDialog || !pickDialog || !mapList || !pickList) return () => {};

  let playlistId = '';
  let channels: LiveChannelRow[] = [];
  let folded = new Map<number, string>();
  let filter: MapFilter = 'all';
  let target: LiveChannelRow | null = null;
  let justChanged: number | null = null;
  let justTimer: ReturnType<typeof setTimeout> | null = null;
  let renderToken = 0;
  let frame = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const undo: (() => void)[] = [];
  const on = (el: EventTarget | null, name: string, fn: (e: Event) => void) => {
    if (!el) return;
    el.addEventListener(name, fn);
    undo.push(() => el.removeEventListener(name, fn));
  };
  const debounced = (fn: () => void) => {
    let h: ReturnType<typeof setTimeout> | null = null;
    return () => {
      if (h) {
        clearTimeout(h);
        timers.delete(h);
      }
      h = setTimeout(() => {
        if (h) timers.delete(h);
        fn();
      }, SEARCH_DELAY_MS);
      timers.add(h);
    };
  };
  const close = (d: HTMLDialogElement) => {
    if (d.open) d.close?.();
  };
  for (const [d, def] of [[mapDialog, '#epg-map-search'], [pickDialog, '#epg-pick-search']] as const) {
    const untrap = registerDialogFocus(d, { defaultElement: def });
    if (untrap) undo.push(untrap);
    on(d, 'click', (e) => {
      if (e.target === d) close(d);
    });
  }
  on(byId('epg-map-close'), 'click', () => close(mapDialog));
  on(byId('epg-pick-close'), 'click', () => close(pickDialog));

  // -------------------------------------------------------------- the list

  const selection = (): LiveChannelRow[] => {
    const words = terms(mapSearch?.value ?? '');
    return channels.filter((c) => {
      if (!passesFilter(epgMatchKind(c, playlistId), filter)) return false;
      const text = folded.get(c.id) ?? '';
      return words.every((w) => text.includes(w));
    });
  };

  const chipKey: Record<EpgMatchKind, string> = {
    override: 'epg.map.statusOverridden',
    'tvg-id': 'epg.map.statusAuto',
    name: 'epg.map.statusAutoName',
    none: 'epg.map.statusUnmapped',
  };

  const buildMapRow = (c: LiveChannelRow, index: number): HTMLElement => {
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'epg-map-row';
    row.dataset.channelId = String(c.id);
    row.style.top = `${index * MAP_ROW_PX}px`;
    row.style.height = `${MAP_ROW_PX}px`;
    if (justChanged === c.id) row.dataset.justChanged = 'true';
    const tile = document.createElement('span');
    tile.className = 'epg-map-row__logo';
    const logo = safeHttpUrl(c.logo);
    if (logo) {
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      img.referrerPolicy = 'no-referrer';
      img.addEventListener('error', () => img.remove(), { once: true });
      img.src = logo;
      tile.append(img);
    }
    const text = document.createElement('span');
    text.className = 'epg-map-row__text';
    const name = document.createElement('span');
    name.className = 'epg-map-row__name';
    name.dir = 'auto';
    name.textContent = c.name;
    const sub = document.createElement('span');
    sub.className = 'epg-map-row__sub';
    sub.textContent = c.tvgId || t('epg.map.noTvgId');
    const kind = epgMatchKind(c, playlistId);
    const own = channelEpgId(playlistId, c.id);
    const resolved = resolveEpgChannelId(c, playlistId);
    if (own) {
      const s = document.createElement('span');
      s.className = 'epg-map-row__override';
      s.textContent = ` ↪ ${own}`;
      sub.append(s);
    } else if (kind === 'name' && resolved !== String(c.tvgId ?? '').toLowerCase()) {
      const s = document.createElement('span');
      s.className = 'epg-map-row__byname';
      s.textContent = ` ↪ ${resolved}`;
      sub.append(s);
    }
    text.append(name, sub);
    const chip = document.createElement('span');
    chip.className = `epg-map-chip epg-map-chip--${kind}`;
    chip.textContent = t(chipKey[kind]);
    row.append(tile, text, chip);
    row.addEventListener('click', () => openPicker(c));
    return row;
  };

  let selected: LiveChannelRow[] = [];
  const fmt = (n: number) => fmtNumber(n);

  const paintVisible = (spacer: HTMLElement) => {
    const height = mapList.clientHeight || 480;
    const from = Math.max(0, Math.floor(mapList.scrollTop / MAP_ROW_PX) - MAP_OVERSCAN);
    const to = Math.min(selected.length, Math.ceil((mapList.scrollTop + height) / MAP_ROW_PX) + MAP_OVERSCAN);
    const rows: HTMLElement[] = [];
    for (let i = from; i < to; i++) rows.push(buildMapRow(selected[i], i));
    spacer.replaceChildren(...rows);
  };

  const renderList = (resetScroll: boolean) => {
    const token = ++renderToken;
    selected = selection();
    if (token !== renderToken) return;
    if (selected.length === 0) {
      const empty = document.createElement('p');
      empty.className = 'nk-status epg-map-empty';
      empty.textContent = t(channels.length === 0 ? 'epg.map.listEmptyPlaylist' : 'epg.map.listEmpty');
      mapList.replaceChildren(empty);
    } else {
      let spacer = mapList.querySelector<HTMLElement>('.epg-map-spacer');
      if (!spacer) {
        spacer = document.createElement('div');
        spacer.className = 'epg-map-spacer';
        mapList.replaceChildren(spacer);
      }
      spacer.style.height = `${selected.length * MAP_ROW_PX}px`;
      if (resetScroll) mapList.scrollTop = 0;
      paintVisible(spacer);
    }
    if (mapStatus) mapStatus.textContent = t('epg.map.listStatus', { shown: fmt(selected.length), total: fmt(channels.length) });
  };

  on(mapList, 'scroll', () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const spacer = mapList.querySelector<HTMLElement>('.epg-map-spacer');
      if (spacer) paintVisible(spacer);
    });
  });
  on(mapSearch, 'input', debounced(() => renderList(true)));
  on(mapFilter, 'click', (e) => {
    const b = (e.target as HTMLElement | null)?.closest?.('[data-filter]') as HTMLElement | null;
    if (!b) return;
    filter = (b.dataset.filter as MapFilter) || 'all';
    for (const other of mapFilter!.querySelectorAll('[data-filter]')) other.setAttribute('aria-checked', String(other === b));
    renderList(true);
  });

  on(byId('epg-map-open'), 'click', () => {
    void (async () => {
      const loading = document.createElement('p');
      loading.className = 'nk-status';
      loading.textContent = t('common.loading');
      mapList.replaceChildren(loading);
      if (mapStatus) mapStatus.textContent = '';
      if (!mapDialog.open) mapDialog.showModal?.();
      const entry = await getActiveEntry().catch(() => null);
      playlistId = entry?._id ?? '';
      channels = [];
      if (entry) {
        const creds = entryToCreds(entry);
        const kind = isLikelyM3USource(creds.host, creds.user, creds.pass) ? 'm3u' : 'live';
        await hydrate(playlistId, kind).catch(() => {});
        const rows = getCached<LiveChannelRow[]>(playlistId, kind)?.data;
        channels = Array.isArray(rows) ? rows : [];
      }
      requestAnimationFrame(() => {
        if (!mapDialog.open) return;
        folded = new Map(channels.map((c) => [c.id, foldSearchText(`${c.name} ${c.tvgId ?? ''}`)]));
        renderList(true);
        mapSearch?.focus();
      });
    })();
  });

  // -------------------------------------------------------------- the picker

  const renderPicker = () => {
    if (!target) return;
    const all = listEpgChannels(playlistId);
    if (all.length === 0) {
      const p = document.createElement('p');
      p.className = 'nk-status';
      p.textContent = t('epg.map.noEpgChannels');
      pickList.replaceChildren(p);
      if (pickStatus) pickStatus.textContent = '';
      return;
    }
    const ranked = rankGuideChannels(all, pickSearch?.value ?? '');
    if (ranked.length === 0) {
      const p = document.createElement('p');
      p.className = 'nk-status';
      p.textContent = t('epg.map.pickerEmpty');
      pickList.replaceChildren(p);
      if (pickStatus) pickStatus.textContent = t('epg.map.pickerStatus', { shown: '0', total: fmt(all.length) });
      return;
    }
    const own = channelEpgId(playlistId, target.id).toLowerCase();
    const shown = ranked.slice(0, PICKER_MAX);
    pickList.replaceChildren(
      ...shown.map((e) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'epg-pick-row';
        b.dataset.tvgId = e.tvgId;
        if (own && e.tvgId === own) {
          b.classList.add('epg-pick-row--current');
          b.setAttribute('aria-current', 'true');
        }
        const name = document.createElement('span');
        name.className = 'epg-pick-row__name';
        name.dir = 'auto';
        name.textContent = e.name;
        const id = document.createElement('span');
        id.className = 'epg-pick-row__id';
        id.textContent = e.tvgId;
        const count = document.createElement('span');
        count.className = 'epg-pick-row__count';
        count.textContent = t('epg.map.programmeCount', { count: fmt(e.count) });
        b.append(name, id, count);
        b.addEventListener('click', () => choose(e.tvgId));
        return b;
      }),
    );
    if (pickStatus) pickStatus.textContent = t('epg.map.pickerStatus', { shown: fmt(shown.length), total: fmt(ranked.length) });
  };

  const markChanged = (id: number) => {
    justChanged = id;
    if (justTimer) clearTimeout(justTimer);
    justTimer = setTimeout(() => {
      justChanged = null;
      justTimer = null;
      if (mapDialog.open) renderList(false);
    }, JUST_CHANGED_MS);
  };

  const choose = (tvgId: string) => {
    if (!target) return;
    markChanged(target.id);
    setChannelEpgId(playlistId, target.id, tvgId);
    close(pickDialog);
  };

  on(pickClear, 'click', () => {
    if (!target) return;
    markChanged(target.id);
    clearChannelEpgId(playlistId, target.id);
    close(pickDialog);
  });
  on(pickSearch, 'input', debounced(renderPicker));

  function openPicker(c: LiveChannelRow): void {
    target = c;
    const own = channelEpgId(playlistId, c.id);
    if (pickClear) pickClear.disabled = !own;
    if (pickCurrent) {
      const current = own || String(c.tvgId ?? '').toLowerCase() || t('epg.map.noTvgId');
      pickCurrent.textContent = t('epg.map.pickerCurrent', { name: c.name, tvgId: current });
    }
    if (pickSearch) pickSearch.value = c.name;
    if (!pickDialog!.open) pickDialog!.showModal?.();
    pickSearch?.focus();
    pickSearch?.select();
    renderPicker();
  }

  on(document, 'nk:channel-epg-changed', () => {
    if (mapDialog.open) renderList(false);
  });
  const rerenderOpen = () => {
    if (mapDialog.open) renderList(false);
    if (pickDialog.open) renderPicker();
  };
  on(document, 'nk:epg-loaded', rerenderOpen);
  on(document, 'nk:locale-changed', rerenderOpen);
  on(document, 'nk:active-changed', () => {
    close(pickDialog);
    close(mapDialog);
    channels = [];
  });

  return () => {
    for (const u of undo.splice(0)) u();
    for (const h of timers) clearTimeout(h);
    timers.clear();
    if (justTimer) clearTimeout(justTimer);
    channels = [];
    target = null;
  };
}
