/**
 * The cards of the list views, as Svelte actions over the library's poster card: a film or
 * series card opens its detail page, a channel card the live TV page on that channel. All
 * provider text goes in through the card's text and attribute setters.
 */
import type { LiveChannelRow } from '../catalogue/index';
import { t } from '../i18n/index';
import { fillPosterCard } from './poster-card';
import type { TitleKind, TitleRow } from './titles';
import type { SavedItem } from './views-rules';

export interface CardSpec {
  kind: TitleKind | 'live';
  row: TitleRow | LiveChannelRow;
  /** The accessible name's message key ({title}); the card's own when absent. */
  ariaKey?: string;
  /** A second line under the title (votes, added when), as text. */
  meta?: string;
}

export const liveChannelHref = (id: number | string) => `/livetv?${new URLSearchParams({ channel: String(id) })}`;

/** A saved item as the card's row: its catalogue row, or the name and poster stored with it. */
export function savedCardSpec(item: SavedItem, ariaKey: string): CardSpec {
  const kind = item.kind === 'live' ? 'live' : item.kind === 'vod' ? 'movie' : 'series';
  const row = (item.row ?? { id: item.id, name: item.name, logo: item.logo, year: '' }) as TitleRow;
  return { kind, row, ariaKey };
}

export function fillCard(a: HTMLAnchorElement, spec: CardSpec): void {
  const titleKind: TitleKind = spec.kind === 'series' ? 'series' : 'movie';
  // A channel has no year; its card is the poster card with the channel's logo.
  const row = spec.kind === 'live' ? ({ ...spec.row, year: '' } as TitleRow) : (spec.row as TitleRow);
  fillPosterCard(a, row, titleKind);
  a.dataset.kind = spec.kind;
  if (spec.kind === 'live') {
    a.href = liveChannelHref(spec.row.id);
    a.classList.add('nk-poster-card--channel');
  }
  const name = a.querySelector('.nk-poster-card__title')?.textContent ?? row.name;
  if (spec.ariaKey) a.setAttribute('aria-label', t(spec.ariaKey, { title: name }));
  if (spec.meta) {
    const meta = document.createElement('span');
    meta.className = 'nk-poster-card__meta';
    meta.textContent = spec.meta;
    a.appendChild(meta);
  }
}

/** `<a use:card={c}>`: fills the anchor with the card, and again when the card changes. */
export function card(a: HTMLAnchorElement, spec: CardSpec) {
  fillCard(a, spec);
  return { update: (next: CardSpec) => fillCard(a, next) };
}
