/**
 * Radio mode's station data: a format guessed from an address or a content type, the tags
 * an ICY answer gives (format and bit rate, genre, description), and the listening clock.
 */

/** "aac"/"m4a", "opus", "ogg"/"vorbis", "flac", "mp3"/"mpeg" as whole words. */
export function guessAudioFormat(text: string | null | undefined): string | null {
  const t = (text ?? '').toLowerCase();
  const word = (w: string) => new RegExp(`(?<![a-z0-9])${w}(?![a-z0-9])`).test(t);
  if (word('aac') || word('m4a')) return 'AAC';
  if (word('opus')) return 'Opus';
  if (word('ogg') || word('vorbis')) return 'OGG';
  if (word('flac')) return 'FLAC';
  if (word('mp3') || word('mpeg')) return 'MP3';
  return null;
}

function formatOfContentType(type: string): string | null {
  const t = type.toLowerCase();
  if (t.includes('aac')) return 'AAC';
  if (t.includes('opus')) return 'Opus';
  if (t.includes('ogg')) return 'OGG';
  if (t.includes('mpeg')) return 'MP3';
  return null;
}

export interface IcyInfo {
  tags: string[];
  description: string | null;
}

/** The tags and description of a station from its ICY answer headers. */
export function icyInfo(headers: Headers, address: string, category: string | null): IcyInfo {
  const format = formatOfContentType(headers.get('content-type') ?? '') ?? guessAudioFormat(address);
  const bitrate = (headers.get('icy-br') ?? '').trim();
  const tags: string[] = [];
  if (bitrate) tags.push(format ? `${format} · ${bitrate}k` : `${bitrate}k`);
  else if (format) tags.push(format);
  const genre = (headers.get('icy-genre') ?? '').trim() || (category ?? '').trim();
  if (genre) tags.push(genre);
  const name = (headers.get('icy-name') ?? '').trim();
  const desc = (headers.get('icy-description') ?? '').trim();
  return { tags, description: desc && desc.toLowerCase() !== name.toLowerCase() ? desc : null };
}

/** m:ss, or h:mm:ss from one hour on. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
