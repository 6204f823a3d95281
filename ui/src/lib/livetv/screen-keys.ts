/**
 * What a key does on the live TV screen, apart from doing it: the page asks, then acts. The
 * channel list's own keys (arrows, Home, End, pages) are list-keys.ts; they come after these.
 */

export type ScreenKey =
  | { kind: 'digit'; digit: string }
  | { kind: 'commit-digits' }
  | { kind: 'cancel-digits' }
  | { kind: 'zap'; by: 1 | -1; reason: 'user' | 'channel-key' }
  /** Back to the channel before. */
  | { kind: 'recall' }
  /** Not the screen's: the list's keys or the player's, with the key as compared. */
  | { kind: 'other'; key: string };

export interface KeyPress {
  key: string;
  keyCode: number;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface KeyContext {
  /** The key goes to a field or a dialog. */
  typing: boolean;
  /** A channel number is being typed. */
  hasDigits: boolean;
  /** Up and down change the channel (full screen on a TV, no player menu open); asked only for them. */
  fullScreenZap: () => boolean;
}

// Remotes whose channel keys the engine does not name send these codes.
const CHANNEL_UP_CODE = 166;
const CHANNEL_DOWN_CODE = 167;

/** The screen's reading of a key; null when it is none of the screen's business. */
export function screenKey(e: KeyPress, c: KeyContext): ScreenKey | null {
  const recall = e.key === '\\';
  // Ctrl+Alt+\ is the recall key of keyboards that need AltGr for a backslash.
  if ((e.ctrlKey || e.altKey || e.metaKey) && !(e.ctrlKey && e.altKey && recall)) return null;
  if (c.typing) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (/^\d$/.test(key)) return { kind: 'digit', digit: key };
  if (c.hasDigits && key === 'Enter') return { kind: 'commit-digits' };
  if (c.hasDigits && key === 'Escape') return { kind: 'cancel-digits' };
  if (key === ']') return { kind: 'zap', by: 1, reason: 'user' };
  if (key === '[') return { kind: 'zap', by: -1, reason: 'user' };
  if (key === 'ChannelUp' || key === 'MediaChannelUp' || (key === 'Unidentified' && e.keyCode === CHANNEL_UP_CODE)) return { kind: 'zap', by: 1, reason: 'channel-key' };
  if (key === 'ChannelDown' || key === 'MediaChannelDown' || (key === 'Unidentified' && e.keyCode === CHANNEL_DOWN_CODE)) return { kind: 'zap', by: -1, reason: 'channel-key' };
  if ((key === 'ArrowUp' || key === 'ArrowDown') && c.fullScreenZap()) return { kind: 'zap', by: key === 'ArrowUp' ? 1 : -1, reason: 'channel-key' };
  if (recall) return { kind: 'recall' };
  return { kind: 'other', key };
}

export type PlayerKey = { kind: 'toggle-play' } | { kind: 'mute' } | { kind: 'fullscreen' } | { kind: 'seek'; by: 1 | -1 };

/** The player's keys on the screen; null for any other. */
export function playerKey(key: string): PlayerKey | null {
  switch (key) {
    case ' ':
      return { kind: 'toggle-play' };
    case 'm':
      return { kind: 'mute' };
    case 'f':
      return { kind: 'fullscreen' };
    case 'j':
    case 'MediaRewind':
      return { kind: 'seek', by: -1 };
    case 'l':
    case 'MediaFastForward':
      return { kind: 'seek', by: 1 };
    default:
      return null;
  }
}
