import { afterEach, describe, expect, it } from 'vitest';
import type { LiveChannelRow } from '../catalogue/index';
import ChannelRowView from './ChannelRow.svelte';
import { letGo, show } from '../../test/views';
import { rowView, type RowFacts, type RowView } from './screen-view';

const t = (key: string, params?: Record<string, string | number>) => (params ? `${key} ${JSON.stringify(params)}` : key);
const channel = (over: Partial<LiveChannelRow> = {}): LiveChannelRow => ({ id: 7, name: 'News 24', category: 'News', logo: null, norm: 'news 24', ...over });
const facts = (over: Partial<RowFacts> = {}): RowFacts => ({
  category: '',
  favourite: false,
  nowPlaying: false,
  noHevc: false,
  categoryKey: (name) => (name ?? '').toLowerCase(),
  categoryName: (key) => key.toUpperCase(),
  ...over,
});

describe('a channel row as shown', () => {
  it.each<[string, Partial<LiveChannelRow>, Partial<RowFacts>, Partial<RowView>]>([
    ['in all channels: number and category', { chno: 12 }, {}, { sub: '12 · NEWS', hevcTitle: null, unresolvedTitle: null }],
    ['in its own category: the number alone', { chno: 12 }, { category: 'news' }, { sub: '12' }],
    ['an HEVC name where the device cannot decode it: the badge', { name: 'Sport HEVC' }, { noHevc: true }, { hevcTitle: 'livetv.hevcBadge.tooltip' }],
    ['an HEVC name on a capable device: no badge', { name: 'Sport HEVC' }, {}, { hevcTitle: null }],
    ['an address that did not resolve: said in the tooltip', { unresolved: true }, {}, { unresolvedTitle: 'News 24 (editor.unresolvedBadge)' }],
    ['a favourite: the star offers its removal', {}, { favourite: true }, { favourite: true, favouriteLabel: 'list.favoriteRemoveAria {"name":"News 24"}' }],
  ])('%s', (_what, over, f, want) => {
    expect(rowView(channel(over), facts(f), t)).toMatchObject(want);
  });
});

describe('the channel row', () => {
  afterEach(letGo);

  function showRow(over: Partial<LiveChannelRow> = {}) {
    const log: string[] = [];
    const { view, box: holder } = show(ChannelRowView, {
      row: rowView(channel(over), facts(), t),
      play: (keyboard: boolean) => void log.push(keyboard ? 'play:keys' : 'play'),
      star: () => void log.push('star'),
      menu: (_row: HTMLElement, at: { x: number; y: number } | null) => void log.push(at ? `menu:${at.x},${at.y}` : 'menu:beside'),
      focused: () => void log.push('focus'),
      pressed: () => void log.push('pressed'),
    });
    const row = holder.querySelector<HTMLElement>('.nk-channel-row')!;
    return { log, row, view, play: row.querySelector<HTMLElement>('.nk-channel-row__play')! };
  }

  it.each<[string, (r: ReturnType<typeof showRow>) => void, string[]]>([
    ['a click plays', (r) => r.play.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, detail: 1 })), ['play']],
    ['Enter (a click of no pointer) plays by the keys', (r) => r.play.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, detail: 0 })), ['play:keys']],
    ['the middle button does not play', (r) => r.play.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 1, detail: 1 })), []],
    ['a right click opens the menu there, and its late click does not play', (r) => {
      r.row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 }));
      r.play.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, detail: 1 }));
    }, ['menu:30,40']],
    ['the menu key opens the menu beside the row', (r) => r.row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })), ['menu:beside']],
    ['the star marks the favourite without playing', (r) => r.row.querySelector<HTMLElement>('.nk-channel-row__star')!.click(), ['star']],
    ['the focus coming in is told', (r) => r.play.dispatchEvent(new FocusEvent('focusin', { bubbles: true })), ['focus']],
    ['the main button going down is told before the click', (r) => {
      r.play.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
      r.play.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, detail: 1 }));
    }, ['pressed', 'play']],
    ['another button going down is not', (r) => r.play.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 2, pointerType: 'mouse' })), []],
  ])('%s', (_what, act, want) => {
    const r = showRow();
    act(r);
    expect(r.log).toEqual(want);
  });

  it('shows a name like markup as text, with its monogram for want of a logo', () => {
    const { row } = showRow({ name: '<img src=x onerror="window.__nkPwned=1">' });
    expect([row.querySelector('.nk-channel-row__name')!.textContent, row.querySelectorAll('img').length, row.querySelector('.nk-channel-row__mono')!.textContent]).toEqual([
      '<img src=x onerror="window.__nkPwned=1">',
      0,
      'I',
    ]);
  });

  it('falls back to the monogram when the logo fails to load', () => {
    const { row, view } = showRow({ logo: 'http://logos.test/7.png' });
    row.querySelector('img')!.dispatchEvent(new Event('error'));
    view.set({});
    expect([row.querySelectorAll('img').length, row.querySelector('.nk-channel-row__mono')?.textContent]).toEqual([0, 'N']);
  });
});
