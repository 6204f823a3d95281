/** Tells the page how a catalogue warm-up goes, as the warm-up would, for playlist "p". */
import { EVENTS } from '../lib/base/index';

const WARMING = {
  'warming-start': EVENTS.catalogWarmingStart,
  'warming-progress': EVENTS.catalogWarmingProgress,
  'warming-bytes': EVENTS.catalogWarmingBytes,
  warmed: EVENTS.catalogWarmed,
} as const;

export const sendWarming = (name: keyof typeof WARMING, detail: Record<string, unknown> = {}) =>
  document.dispatchEvent(new CustomEvent(WARMING[name], { detail: { playlistId: 'p', ...detail } }));
