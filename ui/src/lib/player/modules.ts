/**
 * The playback libraries are large and most pages never play: they load on first use, and
 * `warmPlayerModules` fetches them while the browser is idle before a screen needs them.
 */
import type shakaNamespace from 'shaka-player/dist/shaka-player.ui';
import type MpegtsNamespace from 'mpegts.js';

export type Shaka = typeof shakaNamespace;
export type Mpegts = typeof MpegtsNamespace;

let shaka: Promise<Shaka> | null = null;
let mpegts: Promise<Mpegts> | null = null;

export function loadShaka(): Promise<Shaka> {
  shaka ??= Promise.all([import('shaka-player/dist/shaka-player.ui'), import('shaka-player/dist/controls.css')])
    .then(([m]) => m.default)
    .catch((e) => {
      shaka = null;
      throw e;
    });
  return shaka;
}

export function loadMpegts(): Promise<Mpegts> {
  mpegts ??= import('mpegts.js')
    .then((m) => m.default)
    .catch((e) => {
      mpegts = null;
      throw e;
    });
  return mpegts;
}

/**
 * Preloads shaka-player, mpegts.js and the peer library when the browser is idle; failures
 * only mean a later load tries again. mpegts.js is the engine of every raw MPEG-TS channel:
 * loaded on the first tune instead, its import sat between the click and the stream's first
 * request.
 */
export function warmPlayerModules(): void {
  const warm = () => {
    void loadShaka().catch(() => {});
    void loadMpegts().catch(() => {});
    void import('./p2p').then((m) => m.loadPeerLibrary()).catch(() => {});
  };
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
  if (typeof idle === 'function') idle(warm, { timeout: 2_000 });
  else setTimeout(warm, 200);
}
