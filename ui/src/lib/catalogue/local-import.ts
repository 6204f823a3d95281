/**
 * Adding a playlist from an M3U file on this computer: the desktop's file chooser picks it,
 * the program reads back the chosen file's bytes, and its text becomes a local playlist whose
 * channels load like any other playlist's.
 */
import { loadDialogPlugin } from '../desktop/index';
import { t } from '../i18n/index';
import { ensureLive } from './loaders';
import { LOCAL_CONTENT_MAX_BYTES, utf8ByteLength } from './local';
import { parseM3U } from './m3u';
import { addEntry, entryToCreds } from './playlists';
import type { LiveChannelRow, PlaylistEntry } from './types';

export interface LocalImport {
  entry: PlaylistEntry;
  rows: LiveChannelRow[];
}

const baseName = (path: string): string => path.split('/').filter(Boolean).pop() ?? '';

/** Decodes the file as UTF-8 (a stray byte becomes U+FFFD) and drops a byte-order mark. */
export function decodePlaylistBytes(bytes: Uint8Array): string {
  const text = new TextDecoder('utf-8').decode(bytes);
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/** Refusals of a chosen file's text, or null when it can become a playlist. */
export function localPlaylistProblem(text: string): string | null {
  if (utf8ByteLength(text) > LOCAL_CONTENT_MAX_BYTES) return t('localPlaylist.tooLarge') || 'The file is larger than 25 MB.';
  if (!parseM3U(text).entries.some((e) => e.url && e.name)) return t('localPlaylist.noChannels') || 'The file lists no channels.';
  return null;
}

/** Null when the user cancelled the chooser. */
export async function importLocalM3U(): Promise<LocalImport | null> {
  const dialog = await loadDialogPlugin();
  const picked = await dialog.open({
    title: t('localPlaylist.choose') || 'Choose an M3U file',
    filters: [
      { name: 'M3U', extensions: ['m3u', 'm3u8'] },
      { name: '*', extensions: ['*'] },
    ],
  });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return null;
  const text = decodePlaylistBytes(await dialog.readChosenFile(path));
  const problem = localPlaylistProblem(text);
  if (problem) throw new Error(problem);
  const entry = await addEntry({ type: 'local-m3u', sourceName: baseName(path), content: text });
  const rows = await ensureLive(entryToCreds(entry), entry._id);
  return { entry, rows };
}
