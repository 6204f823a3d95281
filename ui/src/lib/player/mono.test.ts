import { beforeEach, describe, expect, it, vi } from 'vitest';

const audio = vi.hoisted(() => {
  class Node {
    channelCount = 2;
    channelCountMode = 'max';
    channelInterpretation = 'speakers';
    connected: unknown[] = [];
    connect(n: unknown) {
      this.connected.push(n);
    }
    disconnect() {
      this.connected = [];
    }
  }
  const made: { sources: Node[]; gains: Node[] } = { sources: [], gains: [] };
  const context = {
    destination: new Node(),
    createMediaElementSource: () => {
      const n = new Node();
      made.sources.push(n);
      return n;
    },
    createGain: () => {
      const n = new Node();
      made.gains.push(n);
      return n;
    },
  };
  return { made, context, warn: vi.fn() };
});

// The settings are the real ones, as the player reads them.
vi.mock('../shell/index', async () => ({
  ...(await vi.importActual<typeof import('../shell/settings')>('../shell/settings')),
  logger: { warn: audio.warn, info: vi.fn(), error: vi.fn() },
  getUiAudioContext: () => audio.context,
  keepAudioContextFor: vi.fn(),
}));

import { setMonoAudio } from '../shell/settings';
import { applyMono, attachMonoDownmix, checkMonoSource } from './mono';
import type { PlayerHandle } from './types';

function handleFor(src: string) {
  const video = document.createElement('video');
  Object.defineProperty(video, 'currentSrc', { value: src });
  const handle = {
    getMediaElement: () => video,
    on: (n: string, l: EventListener) => video.addEventListener(n, l),
    off: (n: string, l: EventListener) => video.removeEventListener(n, l),
  } as unknown as PlayerHandle;
  return { video, handle };
}

describe('mono down-mix', () => {
  beforeEach(() => {
    localStorage.clear();
    audio.made.sources.length = 0;
    audio.made.gains.length = 0;
    audio.warn.mockClear();
  });

  it('builds the graph for an MSE source, mixes to one channel, and goes back to stereo without reloading', () => {
    setMonoAudio(true);
    const { video, handle } = handleFor('blob:http://localhost/abc');
    const detach = attachMonoDownmix(handle);
    video.dispatchEvent(new Event('playing'));
    expect(audio.made.gains).toHaveLength(1);
    const gain = audio.made.gains[0];
    expect([gain.channelCount, gain.channelCountMode, gain.channelInterpretation]).toEqual([1, 'explicit', 'speakers']);
    setMonoAudio(false);
    expect([gain.channelCount, gain.channelCountMode]).toEqual([2, 'max']);
    video.dispatchEvent(new Event('loadedmetadata'));
    expect(audio.made.gains).toHaveLength(1);
    detach();
    expect(gain.connected).toEqual([]);
  });

  it.each([
    ['mono off builds nothing', false, 'blob:http://localhost/abc'],
    ['a cross-origin source builds nothing (Web Audio would silence it)', true, 'https://cdn.example/a.mp4'],
  ])('%s', (_name, mono, src) => {
    setMonoAudio(mono);
    applyMono(handleFor(src).video);
    expect(audio.made.gains).toHaveLength(0);
  });

  it('warns once per element when a built graph meets a cross-origin source', () => {
    setMonoAudio(true);
    const { video } = handleFor('blob:http://localhost/abc');
    applyMono(video);
    checkMonoSource(video, 'https://cdn.example/a.mp4');
    checkMonoSource(video, 'https://cdn.example/b.mp4');
    checkMonoSource(video, 'blob:http://localhost/c');
    expect(audio.warn).toHaveBeenCalledTimes(1);
    expect(audio.warn.mock.calls[0][0]).toMatch(/cross-origin - mono downmix is inactive/);
  });
});
