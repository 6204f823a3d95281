/**
 * A person of the cast: the operator's look-up (name, biography, photo and the ids of the
 * person's films and series), and the titles of the account's own catalogue that go with it.
 * Without an answer the page falls back on the name it was given and the titles whose cast
 * names the person.
 */
import { foldSearchText } from '../base/index';
import { providerFetch } from '../net/index';
import { type SeriesRow, type VodRow } from '../catalogue/index';
import { endpoint, PANEL_API_BASE } from '../operator/index';
import type { TitleKind } from './titles';

export interface PersonParams {
  id: string;
  name: string;
}

export interface PersonRecord {
  name: string;
  biography: string;
  photo: string | null;
  movieIds: number[];
  seriesIds: number[];
}

const MAX_PARAM = 200;
const clean = (v: string | null) => (v ?? '').replace(/[\u0000-\u001f\u007f]/g, '').trim().slice(0, MAX_PARAM);

export function readPersonParams(search: string): PersonParams {
  const q = new URLSearchParams(search);
  return { id: clean(q.get('id')), name: clean(q.get('name')) };
}

/** The person page of a cast name (and the operator's id of the person when known). */
export function personHref(name: string, id = ''): string {
  const q = new URLSearchParams();
  if (id) q.set('id', id);
  q.set('name', name);
  return `/person?${q}`;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

function ids(v: unknown): number[] {
  const out: number[] = [];
  for (const x of Array.isArray(v) ? v : []) {
    const raw = x && typeof x === 'object' ? (x as { id?: unknown }).id : x;
    const n = typeof raw === 'number' ? raw : /^\d+$/.test(text(raw)) ? Number(text(raw)) : NaN;
    if (Number.isSafeInteger(n) && n > 0 && !out.includes(n)) out.push(n);
  }
  return out;
}

/** The look-up's answer as a record; null when it is no person. */
export function parsePerson(answer: unknown): PersonRecord | null {
  let o = answer as Record<string, unknown> | null;
  if (o && typeof o === 'object' && !Array.isArray(o) && o.data && typeof o.data === 'object') o = o.data as Record<string, unknown>;
  if (!o || typeof o !== 'object' || Array.isArray(o)) return null;
  const photo = text(o.photo ?? o.profile ?? o.image);
  const record: PersonRecord = {
    name: text(o.name),
    biography: text(o.biography ?? o.bio),
    photo: /^https?:\/\//i.test(photo) ? photo : null,
    movieIds: ids(o.movies ?? o.movieIds),
    seriesIds: ids(o.series ?? o.seriesIds),
  };
  return record.name || record.movieIds.length || record.seriesIds.length ? record : null;
}

export interface LookupAccount {
  user: string;
  pass: string;
}

/**
 * The operator's look-up of a person, by the operator's id or, for a cast name that came
 * without one, by the name. Null when the operator knows nobody by it (404) or answers no
 * person; other failures throw. The account's credentials ride in the query, as the
 * operator asks: they go to the operator's own service only (the caller checks the account
 * is the operator's).
 */
export async function lookupPerson(params: PersonParams, account: LookupAccount, fetcher: typeof providerFetch = providerFetch): Promise<PersonRecord | null> {
  const key = params.id || params.name;
  const path = endpoint('people');
  if (!key || !path || !PANEL_API_BASE) return null;
  const q = new URLSearchParams({ username: account.user, password: account.pass, id: key });
  const res = await fetcher(`${PANEL_API_BASE}${path}?${q}`);
  if (res.status === 404) return null;
  if (!res.ok) throw new Error(`people ${res.status}`);
  return parsePerson(await res.json());
}

export interface PersonTitles {
  movies: VodRow[];
  series: SeriesRow[];
}

/** The catalogue's titles for the operator's ids, in the operator's order; ids the package lacks are left out. */
export function titlesForIds(record: PersonRecord, vod: readonly VodRow[], series: readonly SeriesRow[]): PersonTitles {
  const pick = <T extends { id: number }>(want: number[], rows: readonly T[]) => {
    const byId = new Map(rows.map((r) => [r.id, r] as const));
    return want.map((id) => byId.get(id)).filter((r): r is T => !!r);
  };
  return { movies: pick(record.movieIds, vod), series: pick(record.seriesIds, series) };
}

/** Cast names of a row when the catalogue carries them (a text list or an array of names or {name}). */
export function castNames(row: { cast?: unknown; actors?: unknown }): string[] {
  const raw = row.cast ?? row.actors;
  const list = Array.isArray(raw) ? raw : typeof raw === 'string' ? raw.split(/[,،]/) : [];
  return list
    .map((x) => (x && typeof x === 'object' ? text((x as { name?: unknown }).name) : text(x)))
    .filter(Boolean);
}

/** The titles whose cast names the person, compared folded (accents, case and hamza forms aside). */
export function titlesWithCast(name: string, vod: readonly VodRow[], series: readonly SeriesRow[]): PersonTitles {
  const want = foldSearchText(name);
  const has = (row: object) => !!want && castNames(row as { cast?: unknown }).some((n) => foldSearchText(n) === want);
  return { movies: vod.filter(has), series: series.filter(has) };
}

export const personTitleCount = (titles: PersonTitles) => titles.movies.length + titles.series.length;

export const personKinds: readonly { kind: TitleKind; key: keyof PersonTitles }[] = [
  { kind: 'movie', key: 'movies' },
  { kind: 'series', key: 'series' },
];
