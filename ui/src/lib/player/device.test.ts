import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildLiveStreamUrl, providePlayerServices, resetPlayerServices } from '../base/index';
import { appVersion } from '../desktop/index';

afterEach(() => {
  localStorage.clear();
  resetPlayerServices();
  document.head.innerHTML = '';
  delete (window as { __NK_BRIDGE__?: unknown }).__NK_BRIDGE__;
});

describe('application version', () => {
  it('asks the program inside the desktop shell', async () => {
    const invoke = vi.fn(async () => '1.8.0');
    (window as { __NK_BRIDGE__?: unknown }).__NK_BRIDGE__ = { invoke, listen: async () => () => {} };
    expect(await appVersion()).toBe('1.8.0');
    expect(invoke).toHaveBeenCalledWith('plugin:app|version', {});
  });

  it('falls back to the page stamp, else null', async () => {
    (window as { __NK_BRIDGE__?: unknown }).__NK_BRIDGE__ = {
      invoke: async () => Promise.reject(new Error('no')),
      listen: async () => () => {},
    };
    document.head.innerHTML = '<meta name="x-app-version" content="1.7.9">';
    expect(await appVersion()).toBe('1.7.9');
    document.head.innerHTML = '';
    expect(await appVersion()).toBeNull();
  });
});

describe('buildLiveStreamUrl', () => {
  const account = { host: 'http://prov.example', port: '8080', user: 'u s', pass: 'p/#?', playbackHost: '' };

  it.each([
    ['ts', 'http://prov.example:8080/live/u%20s/p%2F%23%3F/42.ts'],
    ['m3u8', 'http://prov.example:8080/live/u%20s/p%2F%23%3F/42.m3u8'],
    ['', 'http://prov.example:8080/live/u%20s/p%2F%23%3F/42.m3u8'],
  ])('container %s', (container, want) => {
    expect(buildLiveStreamUrl(account, 42, container)).toBe(want);
  });

  it('uses the provided playback base', () => {
    providePlayerServices({ playbackBase: () => 'https://edge.example' });
    expect(buildLiveStreamUrl(account, '7', 'ts')).toBe('https://edge.example/live/u%20s/p%2F%23%3F/7.ts');
  });
});
