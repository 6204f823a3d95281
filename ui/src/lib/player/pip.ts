/**
 * Picture-in-picture and the pause when a phone or tablet sends the app to the background.
 * The desktop uses the webview's standard picture-in-picture; a host that injects its own
 * bridge (`AndroidPip`) is asked instead, and without one the host-only parts do nothing.
 */
import { logger } from '../shell/index';
import type { PlayerHandle } from './types';

export const BACKGROUND_PAUSE_MS = 400;
export const FOREGROUND_GRACE_MS = 1_500;

interface PipBridge {
  toggle?: () => void;
  isInPip?: () => boolean;
  setAutoEnter?: (on: boolean) => void;
}

function bridge(): PipBridge | undefined {
  return (window as { AndroidPip?: PipBridge }).AndroidPip;
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

export function isInPictureInPicture(): boolean {
  try {
    if (bridge()?.isInPip?.()) return true;
  } catch {
    // a host that cannot answer is not in picture-in-picture
  }
  return document.documentElement.classList.contains('nk-pip-active') || !!document.pictureInPictureElement;
}

/**
 * Whether this webview can put a video in a window of its own: a host bridge, or the
 * standard API. WebKitGTK offers neither (no `requestPictureInPicture`, and its
 * `pictureInPictureEnabled` is absent), so the entry stays hidden there.
 */
export function pictureInPictureAvailable(): boolean {
  if (typeof bridge()?.toggle === 'function') return true;
  return (
    typeof document !== 'undefined' &&
    document.pictureInPictureEnabled === true &&
    typeof HTMLVideoElement !== 'undefined' &&
    typeof HTMLVideoElement.prototype.requestPictureInPicture === 'function'
  );
}

export async function togglePictureInPicture(handle: PlayerHandle): Promise<void> {
  const video = handle.el().querySelector('video');
  if (!video) return;
  const host = bridge();
  if (host?.toggle) {
    if (host.isInPip?.()) {
      host.toggle();
      return;
    }
    if (!document.fullscreenElement) {
      try {
        handle.requestFullscreen();
      } catch {
        // the host's own window still shrinks without it
      }
      await nextFrame();
      await nextFrame();
    }
    host.toggle();
    return;
  }
  if (!document.pictureInPictureEnabled || video.disablePictureInPicture) return;
  try {
    if (document.pictureInPictureElement === video) {
      await document.exitPictureInPicture();
      return;
    }
    if (video.readyState < 2) await video.play().catch(() => {});
    await video.requestPictureInPicture();
  } catch (e) {
    logger.warn('[nk:pip] picture-in-picture toggle failed:', e);
  }
}

let unbindCurrent: (() => void) | null = null;

/** Lets a host enter picture-in-picture on its own while the player plays. */
export function bindAutoPip(handle: PlayerHandle): () => void {
  const host = bridge();
  if (!host?.setAutoEnter) return () => {};
  unbindCurrent?.();
  let state: boolean | null = null;
  const set = (on: boolean) => {
    if (state === on) return;
    state = on;
    try {
      host.setAutoEnter?.(on);
    } catch {
      // the host keeps its previous choice
    }
  };
  const on = () => set(true);
  const off = () => set(false);
  const events: [string, () => void][] = [['play', on], ['playing', on], ['pause', off], ['ended', off], ['emptied', off]];
  for (const [name, fn] of events) handle.on(name, fn);
  if (!handle.paused()) set(true);
  const unbind = () => {
    set(false);
    for (const [name, fn] of events) handle.off(name, fn);
    window.removeEventListener('pagehide', unbind);
    if (unbindCurrent === unbind) unbindCurrent = null;
  };
  window.addEventListener('pagehide', unbind);
  unbindCurrent = unbind;
  return unbind;
}

export function isHandheld(userAgent: string): boolean {
  return /Android|iPhone|iPad/.test(userAgent);
}

/**
 * On phones and tablets a backgrounded app keeps playing sound nobody asked for: the current
 * handle pauses 400 ms after the page hides, and a play that comes within 1.5 s of returning
 * (the webview resuming media by itself) is paused again.
 */
export function pauseWhenBackgrounded(current: () => PlayerHandle | null, userAgent = navigator.userAgent, now = () => Date.now()): () => void {
  if (!isHandheld(userAgent)) return () => {};
  let visibleAt = 0;
  const onVisibility = () => {
    if (document.visibilityState === 'visible') {
      visibleAt = now();
      return;
    }
    const handle = current();
    if (!handle) return;
    setTimeout(() => {
      if (document.visibilityState === 'hidden' && !isInPictureInPicture() && current() === handle) handle.pause();
    }, BACKGROUND_PAUSE_MS);
  };
  const onPlay = (e: Event) => {
    const handle = current();
    if (!handle || e.target !== handle.getMediaElement() || isInPictureInPicture()) return;
    if (document.visibilityState === 'hidden' || now() - visibleAt < FOREGROUND_GRACE_MS) handle.pause();
  };
  document.addEventListener('visibilitychange', onVisibility);
  document.addEventListener('play', onPlay, true);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    document.removeEventListener('play', onPlay, true);
  };
}
