/**
 * The words and order of the live TV screen's panels and menus, apart from their markup:
 * the playback logic names message keys, these turn them into what the views show.
 */
import type { LiveChannelRow } from '../catalogue/index';
import { FAVORITES_CAT, RECENTS_CAT, monogram } from './channels';
import type { FailurePanel } from './context';
import { isHevcNameHint } from './verdict';

export interface PanelAction {
  /** The action's message key, also the button's data-action for the tests and styles. */
  action: string;
  text: string;
  primary: boolean;
  run: () => void;
}

export interface FailureView {
  /** Empty for the panel of a released channel, which has neither title nor reason. */
  title: string;
  channel: string;
  reason: { text: string; kind: string } | null;
  actions: PanelAction[];
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The panel as shown: texts in the active language, the primary actions first. */
export function failureView(p: FailurePanel, t: Translate): FailureView {
  const ordered = [...p.buttons.filter((b) => b.primary), ...p.buttons.filter((b) => !b.primary)];
  return {
    title: p.title ? t(p.title) : '',
    channel: p.channelName,
    reason: p.reason ? { text: t(p.reason, p.reasonParams), kind: p.reason } : null,
    actions: ordered.map((b) => ({
      action: b.label,
      // The HEVC offer comes from a desktop helper that may run before its words are loaded.
      text: b.label === 'hevc.enable' ? t(b.label) || 'Enable HEVC playback' : t(b.label),
      primary: b.primary,
      run: b.run,
    })),
  };
}

export type MoreAction = 'pip' | 'scale' | 'audio-only' | 'mono' | 'stream-test';

export interface MoreItem {
  id: MoreAction;
  /** Message key of the label. */
  label: string;
  /** A setting the item turns on and off: whether it is on; absent for a plain action. */
  checked?: boolean;
}

/** The "…" menu under the player, for what the tuned channel and the device allow. */
export function moreMenuItems(f: { pip: boolean; radio: boolean; audioOnly: boolean; mono: boolean; streamTest: boolean }): MoreItem[] {
  const items: MoreItem[] = [];
  if (f.pip) items.push({ id: 'pip', label: 'detail.action.pip' });
  items.push({ id: 'scale', label: 'stream.scale.button' });
  // A radio channel is audio only by nature: there is nothing to turn off.
  if (!f.radio) items.push({ id: 'audio-only', label: 'livetv.audioOnly', checked: f.audioOnly });
  items.push({ id: 'mono', label: 'settings.monoAudio.title', checked: f.mono });
  if (f.streamTest) items.push({ id: 'stream-test', label: 'streamTest.title' });
  return items;
}

interface Box {
  width: number;
  height: number;
}

/**
 * Where the "…" menu goes: under its button, its far edge on the button's (the start edge in
 * a right-to-left page), kept 8 px inside the window.
 */
export function placeMoreMenu(button: { left: number; right: number; bottom: number }, menu: Box, view: Box, rtl: boolean): { left: number; top: number } {
  const left = rtl ? button.left : button.right - menu.width;
  return {
    top: Math.min(button.bottom + 4, view.height - menu.height - 8),
    left: Math.max(8, Math.min(left, view.width - menu.width - 8)),
  };
}

/** A row of the channel list as shown. */
export interface RowView {
  id: number;
  name: string;
  logo: string | null;
  monogram: string;
  /** The channel's number and, outside its own category, the category's name. */
  sub: string;
  /** The HEVC badge's tooltip where the name says HEVC and the device cannot decode it; else null. */
  hevcTitle: string | null;
  /** The row's tooltip when the channel's address could not be resolved; else null. */
  unresolvedTitle: string | null;
  favourite: boolean;
  favouriteLabel: string;
  nowPlaying: boolean;
}

export interface RowFacts {
  /** The category key the list shows. */
  category: string;
  favourite: boolean;
  nowPlaying: boolean;
  /** The device cannot decode HEVC. */
  noHevc: boolean;
  categoryKey(name: string | undefined): string;
  categoryName(key: string): string;
}

export function rowView(r: LiveChannelRow, f: RowFacts, t: Translate): RowView {
  const parts: string[] = [];
  if (r.chno !== undefined && r.chno !== null) parts.push(String(r.chno));
  const key = f.categoryKey(r.category);
  if (key !== f.category) parts.push(f.categoryName(key));
  return {
    id: r.id,
    name: r.name,
    logo: r.logo || null,
    monogram: monogram(r.name),
    sub: parts.join(' · '),
    hevcTitle: f.noHevc && isHevcNameHint(r.name) ? t('livetv.hevcBadge.tooltip') : null,
    unresolvedTitle: r.unresolved ? `${r.name} (${t('editor.unresolvedBadge')})` : null,
    favourite: f.favourite,
    favouriteLabel: t(f.favourite ? 'list.favoriteRemoveAria' : 'list.favoriteAddAria', { name: r.name }),
    nowPlaying: f.nowPlaying,
  };
}

/** The line above the channel list. */
export type StatusView =
  | { kind: 'none' }
  | { kind: 'text'; text: string }
  /** A search that matches nothing: clear it, or search every category when one is chosen. */
  | { kind: 'no-match'; text: string; clear: string; allCategories: string | null }
  | { kind: 'no-playlist'; lead: string; link: string };

type Plural = (key: string, count: number, params?: Record<string, string | number>) => string;

/** What the line says once the list is filtered. */
export function listStatus(f: { shown: number; all: number; query: string; searching: boolean; category: string }, t: Translate, plural: Plural): StatusView {
  if (f.shown === 0 && f.searching) {
    return {
      kind: 'no-match',
      text: t('livetv.noMatch', { query: f.query.trim() }),
      clear: t('search.clear'),
      allCategories: f.category ? t('livetv.searchAllCategories') : null,
    };
  }
  if (f.shown === 0 && f.category === FAVORITES_CAT) return { kind: 'text', text: t('livetv.favoritesEmpty') };
  if (f.shown === 0 && f.category === RECENTS_CAT) return { kind: 'text', text: t('livetv.recentsEmpty') };
  if (f.searching) return { kind: 'text', text: plural('livetv.channelsShown', f.all, { shown: f.shown }) };
  if (f.shown === 0) return { kind: 'text', text: plural('livetv.channelCount', 0) };
  return { kind: 'none' };
}

/** Whether two readings of a row show the same. */
export function sameRow(a: RowView, b: RowView): boolean {
  return (Object.keys(b) as (keyof RowView)[]).every((k) => a[k] === b[k]);
}
