import { afterEach, expect, it, vi } from 'vitest';
import { load } from './store';

afterEach(() => {
  delete window.__NK_BRIDGE__;
});

it('tells a missing key from a stored null and speaks the wire protocol', async () => {
  const calls: [string, unknown][] = [];
  const data = new Map<string, unknown>([['nk_prefs', null]]);
  window.__NK_BRIDGE__ = {
    listen: vi.fn(),
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args]);
      const a = args as { key: string; value?: unknown };
      switch (cmd) {
        case 'plugin:store|load':
          return 3;
        case 'plugin:store|get':
          return data.has(a.key) ? [data.get(a.key), true] : [null, false];
        case 'plugin:store|set':
          data.set(a.key, a.value);
          return null;
        default:
          return null;
      }
    }),
  };
  const store = await load('.xtream.creds.json');
  expect(await store.get('nk_prefs')).toBeNull();
  expect(await store.get('nk_playlists')).toBeUndefined();
  await store.set('nk_playlists', undefined);
  await store.save();
  expect(calls).toEqual([
    ['plugin:store|load', { path: '.xtream.creds.json', options: {} }],
    ['plugin:store|get', { rid: 3, key: 'nk_prefs' }],
    ['plugin:store|get', { rid: 3, key: 'nk_playlists' }],
    ['plugin:store|set', { rid: 3, key: 'nk_playlists', value: null }],
    ['plugin:store|save', { rid: 3 }],
  ]);
});
