/**
 * The player's captions menu over a plain file whose subtitles the subtitle manager shows.
 * shaka-player's menu lists every text track of the video element and switches them itself:
 * the webview's in-band copies of the file's tracks (unlabelled, and drawn natively a second
 * time), tracks parked from an earlier title, and an "Off" that only hides shaka-player's own
 * display while the manager's track goes on showing. While the manager owns the subtitles, the
 * menu lists the manager's tracks only and every choice, Off included, goes through `select`;
 * the in-band copies stay disabled.
 */
import type { SubtitleManager } from './subtitles';

/** The part of shaka-player's text track record the menu reads. */
export interface MenuTextTrack {
  id: number;
  language: string;
  label?: string | null;
  active: boolean;
  kind?: string | null;
  [key: string]: unknown;
}

/** The shaka-player methods the captions menu calls. */
export interface TextMenuPlayer {
  getTextTracks(): MenuTextTrack[];
  selectTextTrack(track?: MenuTextTrack): void;
  dispatchEvent(event: Event): boolean;
}

export interface TextMenuOptions {
  video: HTMLVideoElement;
  manager: Pick<SubtitleManager, 'select' | 'tracks'>;
  /** Whether the manager shows the subtitles of the title that plays. */
  owned: () => boolean;
  /** The player's own "text changed" event, which makes the menu draw itself again. */
  changed: () => Event;
}

const isText = (t: TextTrack) => t.kind === 'subtitles' || t.kind === 'captions';

/** Routes the captions menu through the manager while it owns the subtitles; returns the undo. */
export function routeTextMenu(player: TextMenuPlayer, o: TextMenuOptions): () => void {
  const originalList = player.getTextTracks.bind(player);
  const originalSelect = player.selectTextTrack.bind(player);
  const ours = () => o.manager.tracks();
  // shaka-player's records and the element's text tracks (without its own generated one,
  // which is neither subtitles nor captions) come in the same order.
  const native = () => Array.from(o.video.textTracks ?? []).filter((t) => t.kind !== 'metadata' && t.kind !== 'chapters');
  const paired = (): [MenuTextTrack, TextTrack][] => {
    const list = originalList();
    const tracks = native();
    return list.length === tracks.length ? list.map((r, i) => [r, tracks[i]]) : [];
  };

  player.getTextTracks = () => {
    if (!o.owned()) return originalList();
    const mine = new Set(ours());
    return paired()
      .filter(([, t]) => mine.has(t))
      .map(([r, t]) => ({ ...r, label: t.label || r.label, language: t.language || r.language, active: t.mode === 'showing' }));
  };
  player.selectTextTrack = (track?: MenuTextTrack) => {
    if (!o.owned()) return originalSelect(track);
    const picked = track ? paired().find(([r]) => r.id === track.id)?.[1] : undefined;
    o.manager.select(picked ? ours().indexOf(picked) : -1);
    player.dispatchEvent(o.changed());
  };

  // The webview turns its in-band copy of a track on by itself (by the system's caption
  // preference); while the manager owns the subtitles that copy stays off.
  const quiet = () => {
    if (!o.owned()) return;
    const mine = new Set(ours());
    for (const t of Array.from(o.video.textTracks ?? [])) if (isText(t) && !mine.has(t) && t.mode !== 'disabled') t.mode = 'disabled';
  };
  const list = o.video.textTracks;
  list?.addEventListener('addtrack', quiet);
  list?.addEventListener('change', quiet);
  return () => {
    list?.removeEventListener('addtrack', quiet);
    list?.removeEventListener('change', quiet);
    player.getTextTracks = originalList;
    player.selectTextTrack = originalSelect;
  };
}
