/**
 * The detail pages' trailer: the video id of the provider's record ("youtube_trailer" or
 * "trailer", a bare id or a YouTube address), and the one address the button may open, an
 * https YouTube address built from that id. Anything else leaves the button hidden.
 */
import { openExternal } from '../integrations/index';

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const YOUTUBE_HOSTS = new Set(['youtube.com', 'www.youtube.com', 'm.youtube.com', 'youtu.be', 'www.youtube-nocookie.com', 'youtube-nocookie.com']);

/** The YouTube video id a record's trailer names, or null. */
export function trailerVideoId(info: Record<string, unknown> | null | undefined): string | null {
  for (const member of ['youtube_trailer', 'trailer']) {
    const raw = info?.[member];
    const s = typeof raw === 'string' ? raw.trim() : '';
    if (!s) continue;
    if (VIDEO_ID.test(s)) return s;
    let url: URL;
    try {
      url = new URL(/^[a-z][a-z0-9+.-]*:/i.test(s) ? s : `https://${s}`);
    } catch {
      continue;
    }
    if (!/^https?:$/.test(url.protocol) || !YOUTUBE_HOSTS.has(url.hostname.toLowerCase())) continue;
    const path = url.pathname.split('/').filter(Boolean);
    const candidate = url.hostname.toLowerCase() === 'youtu.be' ? path[0] : path[0] === 'embed' || path[0] === 'shorts' || path[0] === 'v' ? path[1] : url.searchParams.get('v');
    if (candidate && VIDEO_ID.test(candidate)) return candidate;
  }
  return null;
}

export function trailerUrl(videoId: string): string {
  return `https://www.youtube.com/watch?${new URLSearchParams({ v: videoId })}`;
}

/**
 * Shows the trailer button for a record with a trailer and hides it otherwise; a click opens
 * the trailer outside the program. Returns the function that unbinds the click.
 */
export function bindTrailer(button: HTMLElement | null, videoId: () => string | null, open: (url: string) => Promise<void> = openExternal): () => void {
  if (!button) return () => {};
  const onClick = () => {
    const id = videoId();
    if (id) void open(trailerUrl(id));
  };
  button.addEventListener('click', onClick);
  return () => button.removeEventListener('click', onClick);
}

export function paintTrailer(button: HTMLElement | null, videoId: string | null): void {
  if (button) button.hidden = !videoId;
}
