/**
 * Filling the detail pages' fixed elements from a provider's title record. Everything the
 * provider wrote (names, plots, cast, genres, addresses) is set as text or as an attribute
 * value, never as markup.
 */
import { genreDisplayName } from './genres';
import { fmtDuration, fmtNumber, plural, t } from '../i18n/index';
import { posterAtSize } from './poster-card';
import { $ } from '../base/index';

type Raw = Record<string, unknown>;

export const textOf = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/** The first non-empty text among the members. */
export function pick(info: Raw, ...members: string[]): string {
  for (const m of members) {
    const v = textOf(info[m]);
    if (v) return v;
  }
  return '';
}

/** A web address among the members (posters, backdrops), else null. */
export function pickImage(info: Raw, ...members: string[]): string | null {
  for (const m of members) {
    let v: unknown = info[m];
    if (Array.isArray(v)) v = v[0];
    const s = textOf(v);
    if (/^https?:\/\//i.test(s)) return posterAtSize(s, 'w500');
  }
  return null;
}

/** A title's length in seconds from its record ("duration_secs", "01:52:00", minutes per episode), 0 when none. */
export function durationSeconds(info: Raw): number {
  const secs = Number(info.duration_secs);
  if (secs > 0) return secs;
  const m = /^(\d+):(\d{2}):(\d{2})$/.exec(textOf(info.duration));
  if (m) return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
  const mins = Number(textOf(info.episode_run_time) || NaN);
  return mins > 0 ? mins * 60 : 0;
}

/** A runtime in the active language: "1 hr 52 min", "48 min", "8 sec" for a clip under a minute. */
export function runtimeText(info: Raw): string {
  return fmtDuration(durationSeconds(info));
}

/** A provider's score ("7.1") written as the active language writes numbers; other texts unchanged. */
export function ratingText(rating: string): string {
  if (!/^\d+(\.\d+)?$/.test(rating)) return rating;
  const fraction = rating.split('.')[1]?.length ?? 0;
  return fmtNumber(Number(rating), fraction, fraction);
}

/** The year of a release date text ("2019-05-01", "2019"), else "". */
export function yearOf(...texts: string[]): string {
  for (const s of texts) {
    const m = /\b(19|20)\d{2}\b/.exec(s);
    if (m) return m[0];
  }
  return '';
}

/** Names of a comma-separated list (cast, genres), trimmed, empties dropped. */
export function splitNames(text: string, max = 12): string[] {
  return text
    .split(/\s*[,،]\s*/)
    .map((s) => s.trim())
    .filter(Boolean)
    .slice(0, max);
}

export interface HeroFacts {
  title: string;
  /** The release year, or "". */
  year: string;
  meta: string[];
  plot: string;
  poster: string | null;
  backdrop: string | null;
  cast: string[];
  facts: [string, string][];
}

/** What a film's or series' hero shows, from the info record and the catalogue row. */
export function heroFacts(info: Raw, row: { name?: string; logo?: string | null; year?: string; rating?: string; category?: string; plot?: string } | null, kind: 'movie' | 'series', seasons = 0, episodes = 0): HeroFacts {
  const title = pick(info, 'name', 'title', 'o_name') || row?.name || '';
  const released = pick(info, 'releasedate', 'releaseDate', 'release_date');
  const year = yearOf(released, row?.year ?? '');
  const runtime = runtimeText(info);
  const rating = pick(info, 'rating') || row?.rating || '';
  const genre = genreDisplayName(pick(info, 'genre'));
  const meta = [year, kind === 'movie' ? runtime : seasons > 0 ? plural('series.seasonsCount', seasons) : '', genre, rating && rating !== '0' ? `★ ${ratingText(rating)}` : ''].filter(Boolean);
  const facts: [string, string][] = [];
  const add = (key: string, value: string) => value && facts.push([t(key), value]);
  add('detail.fact.genre', genre);
  add('detail.fact.released', released || year);
  add('detail.fact.runtime', kind === 'movie' ? runtime : '');
  add('detail.fact.seasons', kind === 'series' && seasons ? String(seasons) : '');
  add('detail.fact.episodes', kind === 'series' && episodes ? String(episodes) : '');
  add('detail.fact.director', pick(info, 'director'));
  add('detail.fact.rating', rating && rating !== '0' ? ratingText(rating) : '');
  add('detail.fact.category', row?.category ?? '');
  return {
    title,
    year,
    meta,
    plot: pick(info, 'plot', 'description') || row?.plot || '',
    poster: pickImage(info, 'movie_image', 'cover_big', 'cover') ?? (row?.logo && /^https?:\/\//i.test(row.logo) ? row.logo : null),
    backdrop: pickImage(info, 'backdrop_path'),
    cast: splitNames(pick(info, 'cast', 'actors')),
    facts,
  };
}

/** Writes the hero into the page's elements under the prefix ("movie-detail", "series-detail"). */
export function fillHero(prefix: string, h: HeroFacts): void {
  const title = $(`${prefix}-title`);
  if (title) {
    title.textContent = h.title || '-';
    if (h.title) document.title = h.title;
  }
  const meta = $(`${prefix}-meta`);
  if (meta) {
    // Each fact is isolated: a year, "8 sec" and "★ 7.1" side by side would otherwise be
    // reordered as one run of numbers and Latin letters inside a right-to-left line.
    const nodes: Node[] = [];
    h.meta.forEach((fact, i) => {
      if (i > 0) nodes.push(document.createTextNode(' · '));
      const b = document.createElement('bdi');
      b.textContent = fact;
      nodes.push(b);
    });
    meta.replaceChildren(...nodes);
  }
  const plot = $(`${prefix}-plot`);
  if (plot) {
    plot.removeAttribute('data-i18n');
    plot.textContent = h.plot || t('detail.noDescription');
  }
  const poster = $(`${prefix}-poster`) as HTMLImageElement | null;
  if (poster) {
    poster.referrerPolicy = 'no-referrer';
    if (h.poster) poster.src = h.poster;
    else poster.removeAttribute('src');
    poster.alt = '';
  }
  const ambient = $(`${prefix}-ambient`);
  if (ambient) {
    const image = h.backdrop ?? h.poster;
    // Quotes, backslashes and line breaks escaped: the address stays one CSS string.
    ambient.style.backgroundImage = image ? `url("${image.replace(/["\\\n]/g, (c) => `\\${c === '\n' ? 'a ' : c}`)}")` : '';
  }
  const cast = $(`${prefix}-cast`);
  if (cast) {
    cast.replaceChildren(
      ...h.cast.map((name) => {
        const s = document.createElement('span');
        s.dir = 'auto';
        s.textContent = name;
        return s;
      }),
    );
    cast.hidden = h.cast.length === 0;
    if (h.cast.length) cast.setAttribute('aria-label', t('detail.fact.cast'));
  }
  const facts = $(`${prefix}-facts`);
  if (facts) {
    const nodes: Node[] = [];
    for (const [k, v] of h.facts) {
      const dt = document.createElement('dt');
      dt.textContent = k;
      const dd = document.createElement('dd');
      dd.dir = 'auto';
      dd.textContent = v;
      nodes.push(dt, dd);
    }
    facts.replaceChildren(...nodes);
  }
}

/** The message of a failed page in the plot line. */
export function showPageError(prefix: string, key: string): void {
  const plot = $(`${prefix}-plot`);
  if (!plot) return;
  plot.removeAttribute('data-i18n');
  plot.textContent = t(key);
}
