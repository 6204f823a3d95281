/**
 * What the viewer's Discord activity says while a film or an episode plays from its detail
 * page; cleared when the page's player goes.
 */
import { t } from '../i18n/index';
import type { RichPresence } from '../integrations/index';
import { PRODUCT_NAME } from '../base/index';

export interface FilmPresence {
  playlistId: string;
  name: string;
  year: string;
  logo: string | null;
}

export interface EpisodePresence {
  playlistId: string;
  seriesName: string;
  logo: string | null;
  season: string | number | null;
  episode: string | number | null;
  title: string;
}

const known = (v: string | number | null | undefined) => (v === null || v === undefined || v === '' ? '?' : String(v));

export function filmPresence(f: FilmPresence, now: number): RichPresence {
  return {
    playlistId: f.playlistId,
    details: f.name || t('detail.discord.watchingMovie'),
    state: f.year ? t('detail.discord.released', { year: f.year }) : t('detail.discord.movie'),
    largeImage: f.logo || 'logo',
    largeText: f.name || PRODUCT_NAME,
    smallImage: 'movie',
    smallText: t('detail.discord.movie'),
    startTimestamp: now,
  };
}

export function episodePresence(e: EpisodePresence, now: number): RichPresence {
  return {
    playlistId: e.playlistId,
    details: e.seriesName || t('detail.discord.watchingSeries'),
    state: `S${known(e.season)}E${known(e.episode)} · ${e.title}`,
    largeImage: e.logo || 'logo',
    largeText: e.seriesName || PRODUCT_NAME,
    smallImage: 'series',
    smallText: t('detail.discord.series'),
    startTimestamp: now,
  };
}
