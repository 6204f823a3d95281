import { afterAll, describe, expect, it, vi } from 'vitest';

// The real peer library, bundled as the interface's build bundles it (browser resolution:
// the tracker client without its Node server and socket parts), then run against the real
// shaka-player. A library update that no longer fits this shaka-player fails here.
const created = vi.hoisted(() => [] as { getConfig(): { core: Record<string, unknown> & { mainStream: Record<string, unknown> } } }[]);
vi.mock('p2p-media-loader-shaka', async () => {
  const { build } = await import('vite');
  const entry = 'virtual:peer-library';
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [
      {
        name: 'peer-library-entry',
        resolveId: (id: string) => (id === entry ? `\0${entry}` : null),
        load: (id: string) => (id === `\0${entry}` ? "export * from 'p2p-media-loader-shaka';" : null),
      },
    ],
    build: {
      write: false,
      minify: false,
      rollupOptions: { input: entry, preserveEntrySignatures: 'strict', output: { format: 'cjs', inlineDynamicImports: true } },
    },
  });
  type Chunk = { type: string; code?: string };
  const chunks = (Array.isArray(out) ? out : [out]).flatMap((o) => (o as { output: Chunk[] }).output).filter((c) => c.type === 'chunk');
  if (chunks.length !== 1) throw new Error(`expected one self-contained chunk, got ${chunks.length}`);
  const module = { exports: {} as Record<string, unknown> };
  new Function('module', 'exports', chunks[0].code!)(module, module.exports);
  const Real = module.exports.ShakaP2PEngine as new (...args: unknown[]) => (typeof created)[number];
  class Recorded extends Real {
    constructor(...args: unknown[]) {
      super(...args);
      created.push(this);
    }
  }
  return { ShakaP2PEngine: Recorded };
});
vi.mock('../shell/index', () => ({ logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));

import shaka from 'shaka-player/dist/shaka-player.ui';
import { logger } from '../shell/index';
import { attachPeerDelivery } from './p2p';
import { providePlayerServices, resetPlayerServices } from '../base/index';

const FILM = 'http://cdn.example/movie/u/p/77.m3u8';
const HASH_ABC = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';

afterAll(() => resetPlayerServices());

describe('the real peer library with the real shaka-player', () => {
  it('registers, takes the settings, binds, and hands the stock pipeline back', async () => {
    const parsers = new Map<string, () => unknown>();
    const schemes = new Map<string, unknown[]>();
    const { ManifestParser } = shaka.media;
    const { NetworkingEngine } = shaka.net;
    const registerParser = ManifestParser.registerParserByMime.bind(ManifestParser);
    const registerScheme = NetworkingEngine.registerScheme.bind(NetworkingEngine);
    vi.spyOn(ManifestParser, 'registerParserByMime').mockImplementation((mime, factory) => {
      parsers.set(mime, factory);
      registerParser(mime, factory);
    });
    vi.spyOn(NetworkingEngine, 'registerScheme').mockImplementation((scheme, plugin, ...rest) => {
      schemes.set(scheme, [plugin, ...rest]);
      registerScheme(scheme, plugin, ...rest);
    });
    providePlayerServices({
      providerFetch: async () =>
        ({
          status: 200,
          json: async () => ({ swarmId: 'swarm-77', trackers: ['wss://127.0.0.1:9/announce'], segmentHashes: { 'seg1.ts': HASH_ABC } }),
        }) as Response,
    });

    vi.stubGlobal('RTCPeerConnection', class {});
    const onFatal = vi.fn();
    const handle = await attachPeerDelivery(shaka, FILM, { onFatal });
    expect(vi.mocked(logger.warn)).not.toHaveBeenCalled();
    expect(handle).not.toBeNull();

    // the library's parsers wrap shaka-player's own, and its loader takes over http
    const hls = parsers.get('application/x-mpegurl')?.() as { originalManifestParser?: unknown };
    expect(hls).not.toBeInstanceOf(shaka.hls.HlsParser);
    expect(hls.originalManifestParser).toBeInstanceOf(shaka.hls.HlsParser);
    expect(schemes.get('https')?.[0]).not.toBe(shaka.net.HttpFetchPlugin.parse);

    // the settings reach the core; the validator is ours and checks real bytes
    const config = created[0].getConfig().core;
    expect(config.segmentMemoryStorageLimit).toBe(512);
    expect(config.mainStream).toMatchObject({ swarmId: 'swarm-77', announceTrackers: ['wss://127.0.0.1:9/announce'], simultaneousP2PDownloads: 3 });
    const validate = config.mainStream.validateP2PSegment as (u: string, r: unknown, d: ArrayBuffer) => Promise<boolean>;
    const abc = new TextEncoder().encode('abc').buffer as ArrayBuffer;
    expect(await validate('http://cdn.example/movie/u/p/77/seg1.ts', undefined, abc)).toBe(true);
    expect(await validate('http://cdn.example/movie/u/p/77/seg1.ts', undefined, new ArrayBuffer(3))).toBe(false);

    const player = new shaka.Player();
    handle!.bind(player);
    handle!.destroy();
    expect(vi.mocked(logger.error)).not.toHaveBeenCalled();
    expect(parsers.get('application/x-mpegurl')?.()).toBeInstanceOf(shaka.hls.HlsParser);
    expect(parsers.get('application/vnd.apple.mpegurl')?.()).toBeInstanceOf(shaka.hls.HlsParser);
    expect(parsers.get('application/dash+xml')?.()).toBeInstanceOf(shaka.dash.DashParser);
    const stock = shaka.net.HttpFetchPlugin.isSupported() ? shaka.net.HttpFetchPlugin.parse : shaka.net.HttpXHRPlugin.parse;
    expect(schemes.get('https')?.[0]).toBe(stock);
    expect(schemes.get('data')?.[0]).toBe(shaka.net.DataUriPlugin.parse);
    expect(onFatal).not.toHaveBeenCalled();
    await player.destroy();
  });
});
