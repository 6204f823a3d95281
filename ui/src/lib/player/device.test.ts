import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildLiveStreamUrl, providePlayerServices, resetPlayerServices } from '../base/index';
import { appVersion } from '../desktop/index';
import { deviceId, randomUuid } from './device';

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  localStorage.clear();
  resetPlayerServices();
  document.head.innerHTML = '';
  delete (window as { __NK_BRIDGE__?: unknown }).__NK_BRIDGE__;
});

describe('device identity', () => {
  it('is a version-4 UUID made once and kept', () => {
    const id = deviceId();
    expect(id).toMatch(UUID4);
    expect(deviceId()).toBe(id);
    expect(localStorage.getItem('nk_device_id')).toBe(id);
  });

  it('the fallback generator sets the version and variant bits', () => {
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', { getRandomValues: (b: Uint8Array) => real.getRandomValues(b) });
    for (let i = 0; i < 20; i++) expect(randomUuid()).toMatch(UUID4);
  });

  it('one id per page when local storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const id = deviceId();
    expect(id).toMatch(UUID4);
    expect(deviceId()).toBe(id);
  });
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
