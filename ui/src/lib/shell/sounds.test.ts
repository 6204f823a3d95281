import { EVENTS } from '../base/index';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LAUNCH_CHIMED_KEY,
  UI_SOUND_FILES,
  getUiAudioContext,
  initUiSounds,
  keepAudioContextFor,
  playUiSound,
  resetUiSounds,
  type UiSoundName,
} from './sounds';
import { HEAD_LAUNCH_CHIME_SCRIPT, headLaunchChime } from './sounds-head';

// ---------------------------------------------------------------- a small audio context

interface Started {
  name: string;
  source: FakeSource;
}

let started: Started[] = [];
let contexts: FakeContext[] = [];
let initialState: AudioContextState = 'running';
let resumeFails = false;

class FakeSource extends EventTarget {
  buffer: { name: string } | null = null;
  connect() {}
  start() {
    started.push({ name: this.buffer!.name, source: this });
  }
  end() {
    this.dispatchEvent(new Event('ended'));
    this.onended?.();
  }
  onended: (() => void) | null = null;
}

class FakeContext {
  state: AudioContextState = initialState;
  destination = {};
  closed = false;
  constructor() {
    contexts.push(this);
  }
  async resume() {
    if (resumeFails) throw new Error('not allowed');
    this.state = 'running';
  }
  async suspend() {
    this.state = 'suspended';
  }
  async close() {
    this.closed = true;
    this.state = 'closed';
  }
  decodeAudioData(data: ArrayBuffer & { name?: string }) {
    return Promise.resolve({ name: data.name ?? '?' });
  }
  createBufferSource() {
    return new FakeSource();
  }
}

let fetched: string[] = [];
let failing = new Set<string>();

function installFakes(): void {
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      fetched.push(url);
      if (failing.has(url)) return { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) };
      const data = Object.assign(new ArrayBuffer(4), { name: url.replace('/sounds/', '') });
      return { ok: true, status: 200, arrayBuffer: async () => data };
    }),
  );
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  started = [];
  contexts = [];
  fetched = [];
  failing = new Set();
  initialState = 'running';
  resumeFails = false;
  localStorage.setItem('nk_ui_sounds', '1');
  sessionStorage.clear();
  installFakes();
  document.body.innerHTML = '<button id="b">B</button><button id="c">C</button><a id="l" href="/x">L</a>';
});

afterEach(() => {
  resetUiSounds();
  vi.useRealTimers();
  localStorage.clear();
  sessionStorage.clear();
});

function key(type: 'keydown' | 'keyup', k: string): void {
  document.dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true }));
}

function keyboardClick(el: Element): void {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }));
}

function mouseClick(el: Element): void {
  const down = new Event('pointerdown', { bubbles: true });
  Object.defineProperty(down, 'isTrusted', { value: true });
  el.dispatchEvent(down);
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
}

const names = () => started.map((s) => s.name);

// ---------------------------------------------------------------- the files

describe('sound files', () => {
  const dir = resolve(__dirname, '../../../public/sounds') + '/';

  function peakOf(samples: Int16Array): number {
    let peak = 0;
    for (const s of samples) peak = Math.max(peak, Math.abs(s));
    return peak / 32768;
  }

  it.each([
    ['nav', 2880, 0.16],
    ['select', 6720, 0.18],
    ['confirm', 12480, 0.18],
  ] as const)('%s is 16-bit mono 48 kHz PCM of %i samples peaking at %f', (name, samples, peak) => {
    const buf = readFileSync(dir + UI_SOUND_FILES[name]);
    const view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
    expect(buf.toString('ascii', 0, 4)).toBe('RIFF');
    expect(buf.toString('ascii', 8, 12)).toBe('WAVE');
    // Walk the chunks: "fmt " then "data".
    let off = 12;
    let fmt: { format: number; channels: number; rate: number; bits: number } | undefined;
    let data: Int16Array | undefined;
    while (off + 8 <= buf.length) {
      const id = buf.toString('ascii', off, off + 4);
      const size = view.getUint32(off + 4, true);
      if (id === 'fmt ') {
        fmt = {
          format: view.getUint16(off + 8, true),
          channels: view.getUint16(off + 10, true),
          rate: view.getUint32(off + 12, true),
          bits: view.getUint16(off + 22, true),
        };
      } else if (id === 'data') {
        data = new Int16Array(buf.buffer.slice(buf.byteOffset + off + 8, buf.byteOffset + off + 8 + size));
      }
      off += 8 + size + (size % 2);
    }
    expect(fmt).toEqual({ format: 1, channels: 1, rate: 48000, bits: 16 });
    expect(data!.length).toBe(samples);
    expect(peakOf(data!)).toBeGreaterThan(peak - 0.005);
    expect(peakOf(data!)).toBeLessThanOrEqual(peak + 0.0005);
  });

  it('launch is MPEG-1 Layer III at 160 kbit/s, 44.1 kHz, stereo', () => {
    const buf = readFileSync(dir + UI_SOUND_FILES.launch);
    let off = 0;
    if (buf.toString('ascii', 0, 3) === 'ID3') {
      const size = ((buf[6] & 0x7f) << 21) | ((buf[7] & 0x7f) << 14) | ((buf[8] & 0x7f) << 7) | (buf[9] & 0x7f);
      off = 10 + size;
    }
    const h = buf.readUInt32BE(off);
    expect(h >>> 21).toBe(0x7ff); // frame sync
    expect((h >>> 19) & 3).toBe(3); // MPEG-1
    expect((h >>> 17) & 3).toBe(1); // Layer III
    expect((h >>> 12) & 15).toBe(10); // 160 kbit/s
    expect((h >>> 10) & 3).toBe(0); // 44,100 Hz
    expect((h >>> 6) & 3).not.toBe(3); // not mono
    // About 2 s at 160 kbit/s.
    expect(buf.length).toBeGreaterThan(36_000);
    expect(buf.length).toBeLessThan(46_000);
  });
});

// ---------------------------------------------------------------- playUiSound

describe('playUiSound', () => {
  it.each(['nav', 'select', 'confirm', 'launch'] as UiSoundName[])('with sounds off, %s resolves false and fetches nothing', async (name) => {
    localStorage.setItem('nk_ui_sounds', '0');
    await expect(playUiSound(name)).resolves.toBe(false);
    expect(fetched).toEqual([]);
  });

  it('plays the named file and decodes it once per page', async () => {
    await expect(playUiSound('confirm')).resolves.toBe(true);
    await expect(playUiSound('confirm')).resolves.toBe(true);
    expect(names()).toEqual(['ui-confirm.wav', 'ui-confirm.wav']);
    expect(fetched).toEqual(['/sounds/ui-confirm.wav']);
  });

  it('sounds "nav" at most once per 45 ms', async () => {
    await expect(playUiSound('nav')).resolves.toBe(true);
    vi.advanceTimersByTime(44);
    await expect(playUiSound('nav')).resolves.toBe(false);
    vi.advanceTimersByTime(1);
    await expect(playUiSound('nav')).resolves.toBe(true);
  });

  it('resolves false without an error when the context cannot resume', async () => {
    initialState = 'suspended';
    resumeFails = true;
    await expect(playUiSound('select')).resolves.toBe(false);
    expect(started).toEqual([]);
  });

  it('resolves false without an audio context', async () => {
    vi.stubGlobal('AudioContext', undefined);
    await expect(playUiSound('select')).resolves.toBe(false);
  });

  it('skips a sound that cannot be fetched, and fetches it again next time', async () => {
    failing.add('/sounds/ui-select.wav');
    await expect(playUiSound('select')).resolves.toBe(false);
    failing.clear();
    await expect(playUiSound('select')).resolves.toBe(true);
    expect(fetched).toEqual(['/sounds/ui-select.wav', '/sounds/ui-select.wav']);
  });
});

describe('shared audio context', () => {
  it('is suspended 2 s after the last sound ends, not while a kept media element plays', async () => {
    await playUiSound('confirm');
    const ctx = contexts[0];
    started[0].source.end();
    vi.advanceTimersByTime(1999);
    expect(ctx.state).toBe('running');
    vi.advanceTimersByTime(1);
    await flush();
    expect(ctx.state).toBe('suspended');

    const video = document.createElement('video');
    document.body.appendChild(video);
    Object.defineProperty(video, 'paused', { configurable: true, get: () => false });
    keepAudioContextFor(video);
    keepAudioContextFor(video);
    await flush();
    expect(ctx.state).toBe('running');
    video.dispatchEvent(new Event('pause'));
    vi.advanceTimersByTime(2000);
    await flush();
    // Still reported playing: the context stays up.
    expect(ctx.state).toBe('running');

    // Once the element has left the document it no longer counts.
    video.remove();
    video.dispatchEvent(new Event('pause'));
    vi.advanceTimersByTime(2000);
    await flush();
    expect(ctx.state).toBe('suspended');
  });

  it('is one context per page', () => {
    expect(getUiAudioContext()).toBe(getUiAudioContext());
    expect(contexts).toHaveLength(1);
  });
});

// ---------------------------------------------------------------- triggers

describe('sound triggers', () => {
  beforeEach(() => {
    localStorage.setItem('nk_ui_sounds', '1');
    sessionStorage.setItem(LAUNCH_CHIMED_KEY, '1');
    initUiSounds();
  });

  it('an arrow key that moves the focus sounds "nav"; a focus move without a key is silent', async () => {
    document.getElementById('b')!.focus();
    await flush();
    expect(names()).toEqual([]);
    key('keydown', 'ArrowDown');
    document.getElementById('c')!.focus();
    await flush();
    expect(names()).toEqual(['ui-nav.wav']);
    vi.advanceTimersByTime(250);
    document.getElementById('b')!.focus();
    await flush();
    expect(names()).toEqual(['ui-nav.wav']);
  });

  it.each([
    ['Enter', 'keydown'],
    [' ', 'keyup'],
  ] as const)('a keyboard click after %s (%s) sounds "select" 20 ms later; a mouse click is silent', async (k, type) => {
    const b = document.getElementById('b')!;
    key(type, k);
    keyboardClick(b);
    await vi.advanceTimersByTimeAsync(19);
    expect(names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(names()).toEqual(['ui-select.wav']);

    vi.advanceTimersByTime(500);
    mouseClick(b);
    await vi.advanceTimersByTimeAsync(100);
    expect(names()).toEqual(['ui-select.wav']);
  });

  it('a keyboard click outside any control is silent', async () => {
    key('keydown', 'Enter');
    keyboardClick(document.body);
    await vi.advanceTimersByTimeAsync(50);
    expect(names()).toEqual([]);
  });

  it.each([
    [EVENTS.favoritesChanged, { isFav: true }],
    [EVENTS.watchlistChanged, { onWatchlist: true }],
  ])('adding a title with Enter (%s) sounds "confirm" alone', async (event, detail) => {
    key('keydown', 'Enter');
    keyboardClick(document.getElementById('b')!);
    document.dispatchEvent(new CustomEvent(event, { detail }));
    await vi.advanceTimersByTimeAsync(100);
    expect(names()).toEqual(['ui-confirm.wav']);
  });

  it.each([
    ['removing with Enter', () => key('keydown', 'Enter'), { isFav: false }],
    ['adding with the mouse after an earlier key', () => (key('keydown', 'Enter'), vi.advanceTimersByTime(5), mouseClick(document.getElementById('b')!)), { isFav: true }],
    ['adding with no key at all', () => {}, { isFav: true }],
  ])('%s is silent', async (_name, act, detail) => {
    act();
    document.dispatchEvent(new CustomEvent(EVENTS.favoritesChanged, { detail }));
    await vi.advanceTimersByTimeAsync(100);
    expect(names()).toEqual([]);
  });
});

describe('launch chime', () => {
  // The page head waits for the first contentful paint, then for the next frame: paint
  // timing is faked here, and frames are faked too.
  const firstFrame = () => vi.advanceTimersByTimeAsync(20);
  let paints: { name: string }[] = [];
  let observers: { notify: () => void; connected: boolean }[] = [];
  class FakePaintObserver {
    static supportedEntryTypes = ['paint'];
    connected = false;
    constructor(private readonly callback: () => void) {}
    observe(options: { type: string }): void {
      if (options.type !== 'paint') throw new TypeError('unsupported');
      this.connected = true;
      observers.push(this);
    }
    disconnect(): void {
      this.connected = false;
    }
    notify(): void {
      if (this.connected) this.callback();
    }
  }
  const paint = (name: string) => {
    paints.push({ name });
    for (const o of observers) o.notify();
  };
  const contentfulPaint = async () => {
    paint('first-paint');
    paint('first-contentful-paint');
    await firstFrame();
  };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    paints = [];
    observers = [];
    vi.stubGlobal('PerformanceObserver', FakePaintObserver);
    vi.spyOn(performance, 'getEntriesByType').mockImplementation(((type: string) =>
      type === 'paint' ? [...paints] : []) as typeof performance.getEntriesByType);
  });

  it('initUiSounds plays it when the page head did not, and marks the run', async () => {
    getUiAudioContext();
    initUiSounds();
    await flush();
    expect(names()).toEqual(['ui-launch.mp3']);
    expect(sessionStorage.getItem(LAUNCH_CHIMED_KEY)).toBe('1');
  });

  it('initUiSounds leaves it alone once the run has chimed', async () => {
    sessionStorage.setItem(LAUNCH_CHIMED_KEY, '1');
    getUiAudioContext();
    initUiSounds();
    await flush();
    expect(names()).toEqual([]);
  });

  it('the page head plays it with its own context and marks the run before playing', async () => {
    headLaunchChime();
    expect(sessionStorage.getItem(LAUNCH_CHIMED_KEY)).toBe('1');
    // No audio context before the first contentful paint: the first one starts the media
    // framework, whose first start scans its plugins. Frames and a paint without content
    // are not enough.
    await firstFrame();
    paint('first-paint');
    await firstFrame();
    expect(contexts).toHaveLength(0);
    paint('first-contentful-paint');
    expect(contexts).toHaveLength(0);
    await firstFrame();
    expect(names()).toEqual(['ui-launch.mp3']);
    started[0].source.end();
    expect(contexts[0].closed).toBe(true);
  });

  it.each([
    ['the first contentful paint came before the head ran', () => paints.push({ name: 'first-contentful-paint' })],
    ['the webview reports no paints', () => (FakePaintObserver.supportedEntryTypes = [])],
    ['the webview has no performance observer', () => vi.stubGlobal('PerformanceObserver', undefined)],
  ])('the page head plays it in the next frame when %s', async (_name, arrange) => {
    const supported = FakePaintObserver.supportedEntryTypes;
    arrange();
    try {
      headLaunchChime();
      expect(contexts).toHaveLength(0);
      await firstFrame();
      expect(names()).toEqual(['ui-launch.mp3']);
    } finally {
      FakePaintObserver.supportedEntryTypes = supported;
    }
  });

  it.each([
    ['a context that needs a gesture', () => (initialState = 'suspended'), true],
    ['sounds switched off', () => localStorage.setItem('nk_ui_sounds', '0'), false],
    ['the run already chimed', () => sessionStorage.setItem(LAUNCH_CHIMED_KEY, '1'), false],
  ])('the page head stays silent with %s', async (_name, arrange, closesContext) => {
    arrange();
    const marked = sessionStorage.getItem(LAUNCH_CHIMED_KEY);
    headLaunchChime();
    await contentfulPaint();
    expect(names()).toEqual([]);
    if (closesContext) expect(contexts[0].closed).toBe(true);
    else expect(contexts).toHaveLength(0);
    // A chime that did not play leaves the run as it found it, so the module may still play it.
    expect(sessionStorage.getItem(LAUNCH_CHIMED_KEY)).toBe(marked);
  });

  it('a failed fetch in the page head unmarks the run', async () => {
    failing.add('/sounds/ui-launch.mp3');
    headLaunchChime();
    await contentfulPaint();
    expect(sessionStorage.getItem(LAUNCH_CHIMED_KEY)).toBeNull();
    expect(contexts[0].closed).toBe(true);
  });

  it('its inline form is a self-contained script', () => {
    // Runs as page-head text, with no module around it.
    new Function(HEAD_LAUNCH_CHIME_SCRIPT)();
    expect(sessionStorage.getItem(LAUNCH_CHIMED_KEY)).toBe('1');
  });
});
