import { afterEach, describe, expect, it, vi } from 'vitest';
import { deviceId, randomUuid } from './device';

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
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
