/**
 * The page side of the native bridge.
 *
 * The desktop program injects `window.__NK_BRIDGE__` before any page script runs. Pages are
 * also opened in plain browsers (previews, tests), so nothing here may assume the global
 * exists at import time: it is looked up on every call.
 */

import { listenNative, nativeBridge, type NativeBridge, type Unlisten } from '../base/index';

export type { NativeBridge, Unlisten };

export const NOT_IN_DESKTOP_SHELL = 'OTHER:not in desktop shell';

const bridge = nativeBridge;

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

/** Errors always travel as texts; normalise whatever the native side rejected with. */
function toError(e: unknown): Error {
  if (e instanceof Error) return e;
  if (typeof e === 'string') return new Error(e);
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return new Error((e as { message: string }).message);
  }
  return new Error(`OTHER:${String(e)}`);
}

export async function invoke(cmd: string, args?: object): Promise<unknown> {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_DESKTOP_SHELL);
  try {
    return await b.invoke(cmd, args ?? {});
  } catch (e) {
    throw toError(e);
  }
}

/** A backend event by any name; names the page knows are in the events table (base). */
export const listen = listenNative;
