/**
 * What the user's Discord activity says. Screens describe what happens in their own terms;
 * this module drops repeats, shapes the backend's arguments and swallows every failure, so
 * presence can never disturb playback or navigation.
 */
import type { NativeBridge } from '../desktop/index';
import { getDiscordClientId, isDiscordPresenceAllowed, logger } from '../shell/index';
import { PRODUCT_NAME } from '../base/index';

export interface PresenceButton {
  label: string;
  url: string;
}

export interface RichPresence {
  playlistId: string;
  details?: string;
  state?: string;
  largeImage?: string;
  largeText?: string;
  smallImage?: string;
  smallText?: string;
  /** Milliseconds since 1970. */
  startTimestamp?: number;
  buttons?: PresenceButton[];
}

export interface IdlePresence {
  playlistId?: string;
  playlistTitle?: string;
  area?: string;
}

type Invoke = NativeBridge['invoke'];

function computeSupported(): boolean {
  if (typeof window === 'undefined' || typeof document === 'undefined') return false;
  const b = window.__NK_BRIDGE__;
  return !!b && typeof b.invoke === 'function' && document.documentElement.hasAttribute('data-desktop-shell');
}

let supported = computeSupported();

/** Whether this page can publish presence at all; fixed when the module loads. */
export function discordRpcSupported(): boolean {
  return supported;
}

let bridge: Promise<Invoke | undefined> | undefined;
let signature = '';
let warned = false;

function loadBridge(): Promise<Invoke | undefined> {
  bridge ??= import('../desktop/index').then(
    (m) => m.invoke,
    (e: unknown) => {
      logger.warn('[nk:discord] bridge unavailable:', e);
      return undefined;
    },
  );
  return bridge;
}

const orNull = (v: string | undefined): string | null => (v ? v : null);

async function send(sig: string, args: Record<string, unknown>, warning: string): Promise<void> {
  if (sig === signature) return;
  // Stored before the send is awaited: an identical call made meanwhile is a repeat.
  signature = sig;
  const invoke = await loadBridge();
  if (!invoke) return;
  try {
    await invoke('discord_set_activity', args);
    warned = false;
  } catch (e) {
    if (!warned) {
      logger.warn(warning, e);
      warned = true;
    }
    signature = '';
  }
}

/** Publishes what is playing, unless presence is off for that playlist. Never rejects. */
export async function setRichPresence(d: RichPresence): Promise<void> {
  try {
    if (!supported || !d?.playlistId || !isDiscordPresenceAllowed(d.playlistId)) return;
    const id = getDiscordClientId();
    if (!id) return;
    const buttons = Array.isArray(d.buttons) && d.buttons.length > 0 ? d.buttons.slice(0, 2) : [];
    const sig = JSON.stringify({
      cid: id,
      d: d.details ?? '',
      s: d.state ?? '',
      li: d.largeImage ?? '',
      lt: d.largeText ?? '',
      si: d.smallImage ?? '',
      st: d.smallText ?? '',
      ts: d.startTimestamp ?? 0,
      btn: buttons,
    });
    const ts = d.startTimestamp ? Math.trunc(d.startTimestamp / 1000) : null;
    await send(
      sig,
      {
        clientId: id,
        details: orNull(d.details),
        stateText: orNull(d.state),
        largeImage: orNull(d.largeImage),
        largeText: orNull(d.largeText),
        smallImage: orNull(d.smallImage),
        smallText: orNull(d.smallText),
        startTimestamp: ts,
        buttons,
      },
      '[nk:discord] set_activity failed:',
    );
  } catch {
    // Presence is decoration.
  }
}

/** The browsing line: which area, under which playlist. Never rejects. */
export async function setIdleRichPresence(d: IdlePresence = {}): Promise<void> {
  try {
    if (!supported) return;
    if (d.playlistId && !isDiscordPresenceAllowed(d.playlistId)) return;
    const id = getDiscordClientId();
    if (!id) return;
    const details = d.area ? `Browsing ${d.area}` : 'Browsing the catalog';
    const state = d.playlistTitle ? d.playlistTitle : 'Idle';
    const sig = JSON.stringify({ cid: id, idle: 1, d: details, s: state, btn: [] });
    await send(
      sig,
      {
        clientId: id,
        details,
        stateText: state,
        largeImage: 'logo',
        largeText: PRODUCT_NAME,
        smallImage: null,
        smallText: null,
        startTimestamp: null,
        buttons: [],
      },
      '[nk:discord] idle set_activity failed:',
    );
  } catch {
    // Presence is decoration.
  }
}

async function sendPlain(cmd: 'discord_clear' | 'discord_disconnect', failure: string): Promise<void> {
  try {
    if (!supported) return;
    const invoke = await loadBridge();
    if (!invoke) return;
    try {
      await invoke(cmd, {});
    } catch (e) {
      logger.debug(failure, e);
    }
    signature = '';
  } catch {
    // Presence is decoration.
  }
}

export function clearRichPresence(): Promise<void> {
  return sendPlain('discord_clear', '[nk:discord] clear failed:');
}

export function disconnectRichPresence(): Promise<void> {
  return sendPlain('discord_disconnect', '[nk:discord] disconnect failed:');
}

/** Starts the module afresh as a new page would; for tests that change the page. */
export function resetPresenceForTests(): void {
  supported = computeSupported();
  bridge = undefined;
  signature = '';
  warned = false;
}
