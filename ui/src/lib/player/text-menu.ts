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
import { subtitleLanguageKey } from './track-labels';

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
  isTextTrackVisible(): boolean;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
  dispatchEvent(event: Event): boolean;
}

export interface TextMenuOptions {
  video: HTMLVideoElement;
  /** The player container, which holds the menu. */
  container?: HTMLElement | null;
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

  // The menu's compiled code may reach shaka-player's own methods past the two above; what
  // it did then shows in the player's events: Off hides the text, a pick turns a track on
  // (one of ours, or an in-band copy, which stands for our track of its language).
  const hidden = () => {
    if (o.owned() && !player.isTextTrackVisible() && ours().some((t) => t.mode !== 'disabled')) o.manager.select(-1);
  };
  const picked = (always = false) => {
    if (!o.owned() || (!always && !player.isTextTrackVisible())) return;
    const mine = ours();
    const on = mine.find((t) => t.mode !== 'disabled');
    const other = on ? undefined : Array.from(o.video.textTracks ?? []).find((t) => isText(t) && !mine.includes(t) && t.mode !== 'disabled');
    const track = on ?? (other ? mine.find((t) => subtitleLanguageKey(t.language) === subtitleLanguageKey(other.language)) : undefined);
    if (track) o.manager.select(mine.indexOf(track));
  };
  const onPicked = () => picked();
  player.addEventListener('texttrackvisibility', hidden);
  player.addEventListener('textchanged', onPicked);
  // And the menu's buttons themselves, however they are pressed (pointer, Enter, a remote's OK).
  const menuButton = (e: Event) => {
    const button = (e.target as Element | null)?.closest?.('.shaka-text-languages button');
    return button && o.owned() && !button.classList.contains('shaka-back-to-overflow-button') ? button : null;
  };
  // Caught on the way down: the menu stops its clicks from rising. A pick is read once the
  // menu's own handler has switched the element's tracks (before the list's change event).
  const onMenuClick = (e: Event) => {
    const button = menuButton(e);
    if (!button) return;
    if (button.classList.contains('shaka-turn-captions-off-button')) {
      o.manager.select(-1);
      return;
    }
    // The entry names the track by its label, which the manager made unique.
    const label = button.textContent?.trim() ?? '';
    const index = ours().findIndex((t) => t.label === label);
    queueMicrotask(() => (index >= 0 ? o.manager.select(index) : picked(true)));
  };
  o.container?.addEventListener('click', onMenuClick, true);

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
    player.removeEventListener('texttrackvisibility', hidden);
    player.removeEventListener('textchanged', onPicked);
    o.container?.removeEventListener('click', onMenuClick, true);
    list?.removeEventListener('addtrack', quiet);
    list?.removeEventListener('change', quiet);
    player.getTextTracks = originalList;
    player.selectTextTrack = originalSelect;
  };
}
