/**
 * The poster card of a film or series: a link to its detail page with the poster, the
 * title and the year. Titles and addresses come from the provider: they reach the card
 * only through textContent and attribute setters.
 */
import { t } from '../i18n/index';
import { detailHref, type TitleKind, type TitleRow } from './titles';

const IMAGE_SERVICE = /^(https?:\/\/image\.tmdb\.org\/t\/p\/)[^/]+\//i;

/** A film-database poster at another size step; other addresses unchanged, none for empty. */
export function posterAtSize(url: string | null | undefined, size = 'w342'): string | null {
  if (!url) return null;
  return url.replace(IMAGE_SERVICE, `$1${size}/`);
}

/** Only web addresses are loaded as posters; anything else shows the lettered tile. */
function posterSrc(logo: string | null | undefined): string | null {
  const src = posterAtSize(typeof logo === 'string' ? logo.trim() : null);
  return src && /^https?:\/\//i.test(src) ? src : null;
}

function monogram(name: string): string {
  const first = [...name.trim()][0] ?? '?';
  return first.toLocaleUpperCase();
}

/** Fills an anchor as the card of a row; a reused card is filled again in place. */
export function fillPosterCard(a: HTMLAnchorElement, row: TitleRow, kind: TitleKind): HTMLAnchorElement {
  const name = row.name || t(kind === 'movie' ? 'list.movieFallback' : 'list.seriesFallback', { id: row.id });
  a.className = 'nk-poster-card';
  a.href = detailHref(kind, row.id);
  a.dataset.id = String(row.id);
  // The card is named by what it shows (title and year): a label of its own would have to
  // repeat every visible word, the monogram letter included.
  a.removeAttribute('aria-label');
  const art = document.createElement('span');
  art.className = 'nk-poster-card__art';
  const src = posterSrc(row.logo);
  if (src) {
    const img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.src = src;
    // A poster that does not load leaves the letter behind it.
    img.addEventListener('error', () => img.remove(), { once: true });
    art.appendChild(img);
  }
  const letter = document.createElement('span');
  letter.className = 'nk-poster-card__letter';
  letter.setAttribute('aria-hidden', 'true');
  letter.textContent = monogram(name);
  art.prepend(letter);
  const title = document.createElement('span');
  title.className = 'nk-poster-card__title';
  title.dir = 'auto';
  title.textContent = name;
  const parts: Node[] = [art, title];
  if (row.year) {
    const year = document.createElement('span');
    year.className = 'nk-poster-card__meta';
    year.textContent = row.year;
    parts.push(year);
  }
  a.replaceChildren(...parts);
  return a;
}

export function posterCard(row: TitleRow, kind: TitleKind): HTMLAnchorElement {
  return fillPosterCard(document.createElement('a'), row, kind);
}
