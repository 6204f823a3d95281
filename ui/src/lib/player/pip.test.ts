import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindAutoPip, pauseWhenBackgrounded, togglePictureInPicture } from './pip';
import type { PlayerHandle } from './types';

function player(readyState = 4) {
  const container = document.createElement('div');
  const video = document.createElement('video');
  container.appendChild(video);
  document.body.appendChild(container);
  Object.defineProperty(video, 'readyState', { value: readyState });
  const calls: string[] = [];
  video.play = vi.fn(async () => void calls.push('play'));
  (video as { requestPictureInPicture?: () => Promise<unknown> }).requestPictureInPicture = vi.fn(async () => {
    calls.push('enter');
    pipElement = video;
  });
  const handle = {
    el: () => container,
    getMediaElement: () => video,
    requestFullscreen: vi.fn(),
    pause: vi.fn(),
    paused: () => true,
    on: (n: string, l: EventListener) => video.addEventListener(n, l),
    off: (n: string, l: EventListener) => video.removeEventListener(n, l),
  };
  return { video, calls, handle: handle as unknown as PlayerHandle & typeof handle };
}

let pipElement: Element | null = null;
let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  pipElement = null;
  visibility = 'visible';
  Object.defineProperty(document, 'pictureInPictureEnabled', { configurable: true, value: true });
  Object.defineProperty(document, 'pictureInPictureElement', { configurable: true, get: () => pipElement });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  (document as { exitPictureInPicture?: () => Promise<void> }).exitPictureInPicture = vi.fn(async () => void (pipElement = null));
});
afterEach(() => {
  delete (window as { AndroidPip?: unknown }).AndroidPip;
  vi.useRealTimers();
});

describe('picture-in-picture on the desktop', () => {
  it('enters, and leaves when pressed again', async () => {
    const p = player();
    await togglePictureInPicture(p.handle);
    expect(pipElement).toBe(p.video);
    await togglePictureInPicture(p.handle);
    expect(pipElement).toBeNull();
    expect(p.calls).toEqual(['enter']);
  });

  it('asks an element without data yet to play first', async () => {
    const p = player(1);
    await togglePictureInPicture(p.handle);
    expect(p.calls).toEqual(['play', 'enter']);
  });

  it('auto entry is a no-op without a host bridge, and passes only changes to one', () => {
    const p = player();
    expect(() => bindAutoPip(p.handle)()).not.toThrow();
    const setAutoEnter = vi.fn();
    (window as { AndroidPip?: unknown }).AndroidPip = { setAutoEnter };
    const unbind = bindAutoPip(p.handle);
    p.video.dispatchEvent(new Event('play'));
    p.video.dispatchEvent(new Event('playing'));
    p.video.dispatchEvent(new Event('pause'));
    unbind();
    expect(setAutoEnter.mock.calls).toEqual([[true], [false]]);
  });
});

describe('background pause on handhelds', () => {
  const phoneUa = 'Mozilla/5.0 (Linux; Android 14)';
  it('pauses 400 ms after hiding unless picture-in-picture is on; a play right after returning is paused', () => {
    vi.useFakeTimers();
    let clock = 10_000;
    const p = player();
    const stop = pauseWhenBackgrounded(() => p.handle, phoneUa, () => clock);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(399);
    expect(p.handle.pause).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(p.handle.pause).toHaveBeenCalledTimes(1);

    pipElement = p.video;
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(400);
    expect(p.handle.pause).toHaveBeenCalledTimes(1);
    pipElement = null;

    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    clock += 1_000;
    p.video.dispatchEvent(new Event('play'));
    expect(p.handle.pause).toHaveBeenCalledTimes(2);
    clock += 1_000;
    p.video.dispatchEvent(new Event('play'));
    expect(p.handle.pause).toHaveBeenCalledTimes(2);
    stop();
  });

  it('does nothing on the desktop', () => {
    vi.useFakeTimers();
    const p = player();
    pauseWhenBackgrounded(() => p.handle, 'Mozilla/5.0 (X11; Linux x86_64)');
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(1_000);
    expect(p.handle.pause).not.toHaveBeenCalled();
  });
});
