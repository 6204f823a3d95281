/**
 * The live TV page's link to a channel ("/livetv?channel=…", with a replay range from the
 * guide). Its parameters leave the address as soon as the page reads them, so that going
 * back or switching profile later does not tune the link again. The page can be reloaded
 * before the channel starts, though: the profile sync reloads the page it moves to the
 * operator's profiles (right after the first sign-in), and the reload would land on the
 * bare address and never play the channel. So the link also stays in the history entry
 * (its state survives a reload) until its channel plays or another one is tuned.
 */

import { isReplayable, type CatchupChannel } from '../guide/index';

export const LINK_PARAMS = ['channel', 'cstart', 'cstop', 'ctitle', 'cid'] as const;
const PENDING = 'nkPendingLink';
/**
 * The channel tuned last, kept in the history entry: the desktop shell loads the same entry again
 * after the page's process ended (the page stopped answering), and the screen tunes it again.
 */
const PLAYING = 'nkPlaying';

export interface TakenLink {
  /** The link's parameters: "channel" and, for a replay, the range and its names. */
  params: URLSearchParams;
  /** The address without them, for the history replacement. */
  address: string;
  /** The history state that keeps the link until dropPendingLink. */
  state: Record<string, unknown>;
}

function stateObject(state: unknown): Record<string, unknown> {
  return state && typeof state === 'object' && !Array.isArray(state) ? { ...(state as Record<string, unknown>) } : {};
}

/**
 * The link the page was opened with, or the one a reload kept in the history state; on a page
 * loaded again after its process ended (`restarted`), else the channel that was playing; null for none.
 */
export function readDeepLink(href: string, state: unknown, restarted = false): URLSearchParams | null {
  const url = new URL(href);
  if (url.searchParams.has('channel')) return url.searchParams;
  const s = stateObject(state);
  const kept = s[PENDING];
  if (typeof kept === 'string') {
    const params = new URLSearchParams(kept);
    if (params.has('channel')) return params;
  }
  const playing = s[PLAYING];
  if (!restarted || typeof playing !== 'number' || !Number.isFinite(playing)) return null;
  return new URLSearchParams({ channel: String(playing) });
}

/** The history state that names `id` as the channel playing. */
export function withPlaying(state: unknown, id: number): Record<string, unknown> {
  return { ...stateObject(state), [PLAYING]: id };
}

/** The link taken out of the address and kept in the history state. */
export function takeDeepLink(href: string, state: unknown, restarted = false): TakenLink | null {
  const found = readDeepLink(href, state, restarted);
  if (!found) return null;
  const params = new URLSearchParams();
  for (const k of LINK_PARAMS) {
    const v = found.get(k);
    if (v !== null) params.set(k, v);
  }
  const url = new URL(href);
  for (const k of LINK_PARAMS) url.searchParams.delete(k);
  return { params, address: url.pathname + url.search + url.hash, state: { ...stateObject(state), [PENDING]: params.toString() } };
}

/** The history state without a kept link; null when it holds none (nothing to replace). */
export function dropPendingLink(state: unknown): Record<string, unknown> | null {
  const s = stateObject(state);
  if (!(PENDING in s)) return null;
  delete s[PENDING];
  return s;
}

export interface LinkedReplay {
  startUtcMs: number;
  stopUtcMs: number;
  title: string;
  catchupId: string | null;
}

/**
 * The replay a link asks for, when the channel's archive still holds its start; null means the
 * channel plays live (no range, a range that is not one, or one outside the archive).
 */
export function linkedReplay(params: URLSearchParams, channel: CatchupChannel, now: number): LinkedReplay | null {
  if (!params.has('cstart') || !params.has('cstop')) return null;
  const start = Number(params.get('cstart'));
  const stop = Number(params.get('cstop'));
  if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) return null;
  if (!isReplayable(channel, start, now)) return null;
  return { startUtcMs: start, stopUtcMs: stop, title: params.get('ctitle') ?? '', catchupId: params.get('cid') };
}
