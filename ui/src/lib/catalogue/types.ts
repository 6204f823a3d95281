/** The records of the catalogue area that every screen reads. */

export type PlaylistType = 'xtream' | 'm3u' | 'local-m3u' | 'custom';

export interface MirrorEntry {
  serverUrl: string;
  username: string;
  password: string;
}

export interface StreamHeaders {
  userAgent?: string;
  referer?: string;
}

export interface PlaylistEntry {
  _id: string;
  addedAt: number;
  lastUsedAt?: number;
  type: PlaylistType | string;
  title: string;
  serverUrl?: string;
  username?: string;
  password?: string;
  mirrors?: MirrorEntry[];
  liveContainer?: string;
  playbackUrl?: string;
  url?: string;
  sourceName?: string;
  content?: string;
  epgUrl?: string;
  additionalEpgUrls?: string[];
  disableProviderEpg?: boolean;
  streamHeaders?: StreamHeaders;
  logo?: string;
  manifestType?: string;
  drmScheme?: string;
  licenseKey?: string;
  [field: string]: unknown;
}

export interface PlaylistState {
  entries: PlaylistEntry[];
  selectedId: string;
}

/** The connection view of an entry; never stored. */
export interface XtreamCreds {
  host: string;
  port: string;
  user: string;
  pass: string;
  liveContainer: string;
  playbackHost: string;
}

export interface LiveChannelRow {
  id: number;
  name: string;
  category: string;
  logo: string | null;
  tvgId?: string;
  chno?: number;
  norm: string;
  tvArchive?: number;
  tvArchiveDuration?: number;
  url?: string;
  isRadio?: boolean;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  unresolved?: boolean;
  altNames?: string[];
}

export interface Enrichment {
  plot: string;
  backdrop: string | null;
  genres: unknown[];
  popularity: number | null;
  voteCount: number | null;
  audioLangs: unknown;
  subLangs: unknown;
  ageRating: string | null;
  language: unknown;
  altNames: string[];
}

export interface VodRow extends Partial<Omit<Enrichment, 'plot'>> {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  duration: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
}

export interface SeriesRow extends Partial<Omit<Enrichment, 'plot'>> {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
  seasonCount?: number | null;
  lastEpisodeAt?: number | null;
}

export interface CacheRecord<T = unknown> {
  data: T;
  fetchedAt: number;
  ttl: number;
}
