/**
 * Which guide channel feeds a live channel: the user's mapping, then the channel's tvg-id
 * when the guide knows it, then an unambiguous name match, else the tvg-id as it stands.
 */
import { channelEpgId } from '../operator/index';
import { getEpgData } from './data';
import { lookupNameIndex } from './names';

export type EpgMatchKind = 'none' | 'override' | 'tvg-id' | 'name';

export interface MatchChannel {
  id: number;
  name?: string | null;
  tvgId?: string | null;
}

export interface EpgChannelEntry {
  tvgId: string;
  name: string;
  count: number;
}

const resolved = new Map<string, { id: string; fetchedAt: number }>();
const lists = new Map<string, { list: EpgChannelEntry[]; fetchedAt: number }>();

function override(channel: MatchChannel, playlistId: string): string {
  try {
    return String(channelEpgId(playlistId, channel.id) ?? '').trim();
  } catch {
    return '';
  }
}

export function resolveEpgChannelId(channel: MatchChannel | null | undefined, playlistId: string): string {
  if (!channel) return '';
  const own = override(channel, playlistId);
  if (own) return own.toLowerCase();
  const tvg = String(channel.tvgId ?? '').trim().toLowerCase();
  const data = getEpgData(playlistId);
  if (!data || (tvg && data.programmes.has(tvg)) || !channel.name) return tvg;
  const key = `${playlistId}:${channel.id}`;
  const memo = resolved.get(key);
  if (memo && memo.fetchedAt === data.fetchedAt) return memo.id;
  const id = lookupNameIndex(channel.name, data.nameIndex) || tvg;
  resolved.set(key, { id, fetchedAt: data.fetchedAt });
  return id;
}

export function epgMatchKind(channel: MatchChannel | null | undefined, playlistId: string): EpgMatchKind {
  if (!channel || !playlistId) return 'none';
  if (override(channel, playlistId)) return 'override';
  const tvg = String(channel.tvgId ?? '').trim().toLowerCase();
  const data = getEpgData(playlistId);
  if (!data) return tvg ? 'tvg-id' : 'none';
  if (tvg && data.programmes.has(tvg)) return 'tvg-id';
  return lookupNameIndex(channel.name, data.nameIndex) ? 'name' : 'none';
}

const collator = new Intl.Collator('en', { sensitivity: 'base' });

export function listEpgChannels(playlistId: string): EpgChannelEntry[] {
  const data = getEpgData(playlistId);
  if (!data) return [];
  const memo = lists.get(playlistId);
  if (memo && memo.fetchedAt === data.fetchedAt) return memo.list;
  const list: EpgChannelEntry[] = [];
  for (const [id, programmes] of data.programmes) {
    list.push({ tvgId: id, name: data.channelNames.get(id) || id, count: programmes.length });
  }
  list.sort((a, b) => collator.compare(a.name, b.name));
  lists.set(playlistId, { list, fetchedAt: data.fetchedAt });
  return list;
}

function dropResolved(playlistId: string): void {
  const prefix = `${playlistId}:`;
  for (const key of [...resolved.keys()]) if (key.startsWith(prefix)) resolved.delete(key);
}

if (typeof document !== 'undefined') {
  const byPlaylist = (event: Event) => dropResolved(String(((event as CustomEvent).detail as { playlistId?: unknown } | null)?.playlistId ?? ''));
  document.addEventListener('nk:epg-loaded', byPlaylist);
  document.addEventListener('nk:channel-epg-changed', byPlaylist);
  document.addEventListener('nk:active-changed', () => {
    resolved.clear();
    lists.clear();
  });
}
