/**
 * The page side of the native bridge.
 *
 * The desktop program injects `window.__NK_BRIDGE__` before any page script runs. Pages are
 * also opened in plain browsers (previews, tests), so nothing here may assume the global
 * exists at import time: it is looked up on every call.
 */

export type Unlisten = () => void;

export interface NativeBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __NK_BRIDGE__?: NativeBridge;
  }
}

export const NOT_IN_DESKTOP_SHELL = 'OTHER:not in desktop shell';

function bridge(): NativeBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const b = window.__NK_BRIDGE__;
  return b && typeof b.invoke === 'function' && typeof b.listen === 'function' ? b : undefined;
}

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

export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return () => {};
  const unlisten = await b.listen(event, handler);
  let done = false;
  // Callers tend to unlisten from several clean-up paths; make the second call harmless.
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}
