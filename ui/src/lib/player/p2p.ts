/**
 * Peer-assisted delivery for HLS titles: viewers of the same title share segments over
 * WebRTC, every segment from a peer checked against the hash the stream server published.
 *
 * Peers only ever help. A playback uses them only when the title's swarm configuration is
 * already at hand when it starts (the detail pages ask for it before play), only with
 * segment hashes, and the first long stall, missing first frame or loader failure switches
 * peers off for the rest of the page's life and has the player rebuild over plain HTTP.
 */
import { logger } from '../shell/index';
import { PeerReportTracker, type ChunkEvents } from './p2p-report';
import { playerServices } from '../base/index';

export { p2pPlatform, PeerReportTracker, REPORT_INTERVAL_MS, type PeerReport } from './p2p-report';

export const CONFIG_TIMEOUT_MS = 4_000;
export const ATTACH_WAIT_MS = 0;
export const STALL_NO_PEERS_MS = 3_000;
export const STALL_WITH_PEERS_MS = 10_000;
export const FIRST_FRAME_MS = 10_000;
const CACHE_SIZE = 4;

export interface SwarmConfig {
  swarmId: string;
  trackers: string[];
  reportUrl: string;
  /** Segment key (a path or its tail) -> lower-case SHA-256; absent when the answer had none. */
  segmentHashes?: Readonly<Record<string, string>>;
}

// ---- addresses ---------------------------------------------------------------------------

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** Titles served as files: films, episodes and the operator's HLS titles. Live never. */
function swarmEligible(url: URL): boolean {
  return /^\/(movie|series|hls)\//.test(url.pathname);
}

/** The token of an /hls/ address travels as it came, still encoded, so the server sees it unchanged. */
function rawQueryValue(search: string, name: string): string | null {
  for (const part of search.replace(/^\?/, '').split('&')) {
    const eq = part.indexOf('=');
    const key = eq < 0 ? part : part.slice(0, eq);
    if (key === name) return eq < 0 ? '' : part.slice(eq + 1);
  }
  return null;
}

export function swarmConfigUrl(address: string): string {
  const url = new URL(address);
  let out = `${url.origin}/p2p/config${url.pathname}`;
  if (url.pathname.startsWith('/hls/')) {
    const token = rawQueryValue(url.search, 'token');
    if (token !== null) out += `?token=${token}`;
  }
  return out;
}

// ---- configuration -------------------------------------------------------------------------

const HASH = /^[0-9a-f]{64}$/i;
const TRACKER = /^wss?:\/\//i;

/** The accepted form of a configuration answer, or null when it cannot serve a swarm. */
export function parseSwarmConfig(body: unknown, address: string): SwarmConfig | null {
  if (!body || typeof body !== 'object') return null;
  const o = body as Record<string, unknown>;
  const swarmId = typeof o.swarmId === 'string' ? o.swarmId.trim() : '';
  if (!swarmId) return null;
  const trackers = Array.isArray(o.trackers)
    ? o.trackers.filter((t): t is string => typeof t === 'string' && TRACKER.test(t))
    : [];
  if (trackers.length === 0) return null;
  const config: SwarmConfig = { swarmId, trackers, reportUrl: new URL('/p2p/report', address).href };
  const raw = o.segmentHashes;
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    const hashes: Record<string, string> = {};
    let any = false;
    for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
      if (key && typeof value === 'string' && HASH.test(value)) {
        hashes[key] = value.toLowerCase();
        any = true;
      }
    }
    if (any) config.segmentHashes = hashes;
  }
  return config;
}

interface Lookup {
  config: SwarmConfig | null;
  /** A failure that may pass: the next lookup asks again. */
  transient: boolean;
}

async function fetchSwarmConfig(address: string): Promise<Lookup> {
  const started = Date.now();
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), CONFIG_TIMEOUT_MS) : null;
  try {
    const response = await playerServices().providerFetch(swarmConfigUrl(address), controller ? { signal: controller.signal } : {});
    if (response.status < 200 || response.status > 299) {
      logger.info(`[nk:p2p] node has no swarm for this title (HTTP ${response.status}); staying on HTTP`);
      return { config: null, transient: response.status >= 500 };
    }
    const config = parseSwarmConfig(await response.json(), address);
    if (config) {
      const state = config.segmentHashes ? 'verified' : 'no hashes yet, HTTP for now';
      logger.info(
        `[nk:p2p] swarm ${config.swarmId} via ${config.trackers.length} tracker(s) (${state}) in ${Date.now() - started} ms`,
      );
    }
    return { config, transient: false };
  } catch (e) {
    logger.info(`[nk:p2p] swarm lookup failed after ${Date.now() - started} ms, staying on HTTP:`, errorMessage(e));
    return { config: null, transient: true };
  } finally {
    if (timer !== null) clearTimeout(timer);
  }
}

interface CacheEntry {
  promise: Promise<SwarmConfig | null>;
  settled: boolean;
}

// Keyed by the full title address; insertion order makes the first key the oldest.
const cache = new Map<string, CacheEntry>();

export function lookupSwarmConfig(address: string): Promise<SwarmConfig | null> {
  const url = parse(address);
  if (!url || !swarmEligible(url)) return Promise.resolve(null);
  const cached = cache.get(address);
  if (cached) return cached.promise;
  const entry: CacheEntry = { promise: Promise.resolve(null), settled: false };
  entry.promise = fetchSwarmConfig(address).then(({ config, transient }) => {
    entry.settled = true;
    // Without hashes peers cannot be trusted yet; the server may have them next time.
    if ((transient || (config && !config.segmentHashes)) && cache.get(address) === entry) cache.delete(address);
    return config;
  });
  cache.set(address, entry);
  while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return entry.promise;
}

/** Asks for a title's swarm before the viewer presses play, so that the playback finds it. */
export function prefetchSwarmConfig(address: string): void {
  void lookupSwarmConfig(address).catch(() => {});
}

// ---- the page-wide switch ------------------------------------------------------------------

let disabled = false;

export function peerDeliveryEnabled(): boolean {
  return !disabled;
}

function disablePeerDelivery(): void {
  disabled = true;
}

/** Forgets the switch and the cached configurations (tests). */
export function resetPeerDelivery(): void {
  disabled = false;
  cache.clear();
}

// ---- segment validation --------------------------------------------------------------------

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function toHex(buffer: ArrayBuffer): string {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The published hash for a segment address, or null when none can be matched to it. */
export function expectedSegmentHash(index: Map<string, [string, string][]>, segmentUrl: string): string | null {
  const path = parse(segmentUrl)?.pathname ?? segmentUrl.split(/[?#]/)[0];
  const entries = index.get(lastSegment(path));
  if (!entries) return null;
  if (entries.length === 1) return entries[0][1];
  for (const [key, hash] of entries) {
    if (key === path || path.endsWith(`/${key}`)) return hash;
  }
  return null;
}

export function indexSegmentHashes(hashes: Readonly<Record<string, string>>): Map<string, [string, string][]> {
  const index = new Map<string, [string, string][]>();
  for (const [key, hash] of Object.entries(hashes)) {
    const name = lastSegment(key);
    const list = index.get(name);
    if (list) list.push([key, hash]);
    else index.set(name, [[key, hash]]);
  }
  return index;
}

/** Accepts a peer's segment only when its bytes hash to what the server published for it. */
export function createSegmentValidator(
  hashes: Readonly<Record<string, string>>,
): (url: string, byteRange: unknown, data: ArrayBuffer) => Promise<boolean> {
  const index = indexSegmentHashes(hashes);
  return async (url, _byteRange, data) => {
    const expected = expectedSegmentHash(index, url);
    if (!expected) return false;
    try {
      const subtle = globalThis.crypto?.subtle;
      if (!subtle) return false;
      return toHex(await subtle.digest('SHA-256', data)) === expected;
    } catch {
      return false;
    }
  };
}

// ---- engine settings -----------------------------------------------------------------------

export function isMobileOrTvDevice(ua: string = typeof navigator !== 'undefined' ? navigator.userAgent ?? '' : ''): boolean {
  return /Android|iPhone|iPad|Tizen|Web0S|webOS/i.test(ua);
}

export interface PeerCoreSettings {
  swarmId: string;
  announceTrackers: string[];
  segmentMemoryStorageLimit: number;
  highDemandTimeWindow: number;
  httpDownloadTimeWindow: number;
  p2pDownloadTimeWindow: number;
  simultaneousP2PDownloads: number;
  p2pMaxPeers: number;
  validateP2PSegment: (url: string, byteRange: unknown, data: ArrayBuffer) => Promise<boolean>;
}

export function peerEngineSettings(
  config: SwarmConfig & { segmentHashes: Readonly<Record<string, string>> },
  ua?: string,
): PeerCoreSettings {
  const small = isMobileOrTvDevice(ua);
  return {
    swarmId: config.swarmId,
    announceTrackers: [...config.trackers],
    segmentMemoryStorageLimit: small ? 192 : 512,
    highDemandTimeWindow: 40,
    httpDownloadTimeWindow: 45,
    p2pDownloadTimeWindow: 150,
    simultaneousP2PDownloads: small ? 2 : 3,
    p2pMaxPeers: small ? 8 : 25,
    validateP2PSegment: createSegmentValidator(config.segmentHashes),
  };
}

// ---- the library ---------------------------------------------------------------------------

/** The parts of shaka-player's namespace that the peer plugins replace and teardown restores. */
export interface PeerShakaNamespace {
  media: {
    ManifestParser: {
      registerParserByMime(mime: string, factory: () => unknown): void;
      unregisterParserByMime(mime: string): void;
    };
  };
  hls: { HlsParser: new () => unknown };
  dash: { DashParser: new () => unknown };
  net: {
    NetworkingEngine: {
      registerScheme(scheme: string, plugin: unknown, priority?: number, progressSupport?: boolean): void;
      unregisterScheme(scheme: string): void;
      PluginPriority: { FALLBACK: number; PREFERRED: number };
    };
    HttpFetchPlugin: { parse: unknown; isSupported(): boolean };
    HttpXHRPlugin: { parse: unknown };
    DataUriPlugin: { parse: unknown };
  };
}

/** The shaka-player instance, as far as binding and watching need it. */
export interface PeerShakaPlayer {
  addEventListener(type: string, listener: (e: Event) => void): void;
  removeEventListener(type: string, listener: (e: Event) => void): void;
  getMediaElement(): HTMLMediaElement | null;
}

type Listener = (...args: never[]) => void;
export interface PeerEngine extends ChunkEvents {
  bindShakaPlayer(player: unknown): void;
  destroy(): void;
  addEventListener(name: string, listener: Listener): void;
  removeEventListener(name: string, listener: Listener): void;
}

export interface PeerLibrary {
  ShakaP2PEngine: {
    new (config: { core: object }, shaka: unknown): PeerEngine;
    registerPlugins(shaka: unknown): void;
    unregisterPlugins(shaka: unknown): void;
  };
}

let library: Promise<PeerLibrary> | null = null;

/**
 * The tracker client inside the library asks `process.browser` unguarded, which only a
 * bundler that polyfills Node's globals answers; without it every tracker connection throws
 * "process is not defined". The page gets the one fact it asks, and only when no `process`
 * exists at all.
 */
function answerTrackerClientsQuestion(): void {
  const g = globalThis as { process?: unknown };
  if (typeof g.process === 'undefined') g.process = { browser: true, env: {} };
}

/** Loaded on first use: pages that never play HLS never pay for WebRTC and the tracker client. */
export function loadPeerLibrary(): Promise<PeerLibrary> {
  answerTrackerClientsQuestion();
  library ??= import('p2p-media-loader-shaka')
    .then((m) => m as unknown as PeerLibrary)
    .catch((e) => {
      library = null;
      throw e;
    });
  return library;
}

const HLS_MIMES = ['application/x-mpegurl', 'application/vnd.apple.mpegurl'];
const DASH_MIME = 'application/dash+xml';

/** Puts back shaka-player's own parsers and networking plugins as it registers them itself. */
export function restoreStockShakaPipeline(lib: PeerLibrary, S: PeerShakaNamespace): void {
  try {
    lib.ShakaP2PEngine.unregisterPlugins(S);
    const { ManifestParser } = S.media;
    for (const mime of HLS_MIMES) ManifestParser.registerParserByMime(mime, () => new S.hls.HlsParser());
    ManifestParser.registerParserByMime(DASH_MIME, () => new S.dash.DashParser());
    const { NetworkingEngine, HttpFetchPlugin, HttpXHRPlugin, DataUriPlugin } = S.net;
    const fetchOk = HttpFetchPlugin.isSupported();
    for (const scheme of ['http', 'https']) {
      if (fetchOk) NetworkingEngine.registerScheme(scheme, HttpFetchPlugin.parse, NetworkingEngine.PluginPriority.PREFERRED, true);
      else NetworkingEngine.registerScheme(scheme, HttpXHRPlugin.parse, NetworkingEngine.PluginPriority.FALLBACK, true);
    }
    NetworkingEngine.registerScheme('data', DataUriPlugin.parse);
  } catch (e) {
    logger.error('[nk:p2p] restoring stock shaka pipeline failed:', errorMessage(e));
  }
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// ---- the handle ----------------------------------------------------------------------------

export interface PeerDeliveryHandle {
  /** Binds the engine to the player and starts watching the playback. */
  bind(player: PeerShakaPlayer): void;
  /** Quiet teardown: the next load or the end of the player. */
  destroy(): void;
  /** Fatal teardown: switches peers off for the page and has the player rebuild over HTTP. */
  abandon(reason: string): void;
  /** The byte split of this playback. */
  readonly session: PeerReportTracker;
}

export interface AttachOptions {
  onFatal(): void;
}

class PeerDelivery implements PeerDeliveryHandle {
  private player: PeerShakaPlayer | null = null;
  private media: HTMLMediaElement | null = null;
  private peers = 0;
  private buffering = false;
  private firstFrame = false;
  private firstFrameTimer: ReturnType<typeof setTimeout> | null = null;
  private stallTimer: ReturnType<typeof setTimeout> | null = null;
  private stallFired = false;
  private torn = false;
  readonly session: PeerReportTracker;

  private readonly onPeerConnect = () => this.peerCount(this.peers + 1);
  private readonly onPeerClose = () => this.peerCount(Math.max(0, this.peers - 1));
  private readonly onBuffering = (e: Event) => {
    const buffering = (e as Event & { buffering?: boolean }).buffering === true;
    if (!this.firstFrame) {
      if (buffering) return;
      this.firstFrame = true;
      this.stopFirstFrameTimer();
      return;
    }
    this.stall(buffering);
  };
  private readonly onSeeking = () => {
    if (!this.firstFrame) return;
    this.firstFrame = false;
    this.stall(false);
    this.startFirstFrameTimer();
  };

  constructor(
    private readonly lib: PeerLibrary,
    private readonly shaka: PeerShakaNamespace,
    private readonly engine: PeerEngine,
    private readonly config: SwarmConfig,
    private readonly options: AttachOptions,
  ) {
    this.session = new PeerReportTracker(engine, config.swarmId, config.reportUrl);
    engine.addEventListener('onPeerConnect', this.onPeerConnect);
    engine.addEventListener('onPeerClose', this.onPeerClose);
  }

  bind(player: PeerShakaPlayer): void {
    if (this.torn || this.player) return;
    this.player = player;
    this.engine.bindShakaPlayer(player);
    player.addEventListener('buffering', this.onBuffering);
    this.media = player.getMediaElement();
    this.media?.addEventListener('seeking', this.onSeeking);
    this.startFirstFrameTimer();
  }

  private peerCount(n: number): void {
    this.peers = n;
    this.session.notePeers(n);
    if (this.buffering) this.armStall();
  }

  private startFirstFrameTimer(): void {
    this.stopFirstFrameTimer();
    this.firstFrameTimer = setTimeout(() => {
      this.firstFrameTimer = null;
      if (this.firstFrame || this.torn) return;
      this.fatal(`no first frame after ${FIRST_FRAME_MS / 1000}s`);
    }, FIRST_FRAME_MS);
  }

  private stopFirstFrameTimer(): void {
    if (this.firstFrameTimer !== null) clearTimeout(this.firstFrameTimer);
    this.firstFrameTimer = null;
  }

  private stall(buffering: boolean): void {
    this.buffering = buffering;
    if (buffering) this.armStall();
    else this.stopStall();
  }

  private armStall(): void {
    if (this.stallFired || this.torn) return;
    this.stopStall();
    const limit = this.peers > 0 ? STALL_WITH_PEERS_MS : STALL_NO_PEERS_MS;
    this.stallTimer = setTimeout(() => {
      this.stallTimer = null;
      if (this.stallFired || this.torn) return;
      this.stallFired = true;
      const who = this.peers > 0 ? `${this.peers} peer(s) connected` : 'no peers connected';
      this.fatal(`buffering too long with ${who}`);
    }, limit);
  }

  private stopStall(): void {
    if (this.stallTimer !== null) clearTimeout(this.stallTimer);
    this.stallTimer = null;
  }

  private fatal(reason: string): void {
    if (this.torn) return;
    logger.warn(`[nk:p2p] ${reason}; disabling P2P for this session`);
    disablePeerDelivery();
    this.teardown();
    this.options.onFatal();
  }

  abandon(reason: string): void {
    this.fatal(reason);
  }

  destroy(): void {
    this.teardown();
  }

  private teardown(): void {
    if (this.torn) return;
    this.torn = true;
    this.stopFirstFrameTimer();
    this.stopStall();
    this.player?.removeEventListener('buffering', this.onBuffering);
    this.media?.removeEventListener('seeking', this.onSeeking);
    this.engine.removeEventListener('onPeerConnect', this.onPeerConnect);
    this.engine.removeEventListener('onPeerClose', this.onPeerClose);
    this.session.finish();
    try {
      this.engine.destroy();
    } catch (e) {
      logger.warn('[nk:p2p] engine teardown failed:', errorMessage(e));
    }
    restoreStockShakaPipeline(this.lib, this.shaka);
  }
}

function settledWithin(promise: Promise<SwarmConfig | null>, ms: number): Promise<SwarmConfig | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/**
 * Peer delivery for one HLS load, or null for plain HTTP. Never throws: every failure here
 * only means the playback goes without peers.
 */
export async function attachPeerDelivery(
  shaka: PeerShakaNamespace,
  address: string,
  options: AttachOptions,
): Promise<PeerDeliveryHandle | null> {
  if (disabled) return null;
  // Only what is already at hand: a playback never waits for the swarm.
  const config = await settledWithin(lookupSwarmConfig(address).catch(() => null), ATTACH_WAIT_MS);
  if (!config || disabled) return null;
  if (!config.segmentHashes) {
    logger.warn(`[nk:p2p] swarm ${config.swarmId} sent no segment hashes; staying on HTTP (cannot verify peers)`);
    return null;
  }
  let lib: PeerLibrary | null = null;
  let registered = false;
  try {
    // Without WebRTC there are no peers to meet, and the tracker client only spins.
    if (typeof (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection !== 'function') {
      throw new Error('this webview has no WebRTC (RTCPeerConnection)');
    }
    lib = await loadPeerLibrary();
    lib.ShakaP2PEngine.registerPlugins(shaka);
    registered = true;
    const settings = peerEngineSettings({ ...config, segmentHashes: config.segmentHashes });
    const engine = new lib.ShakaP2PEngine({ core: settings }, shaka);
    return new PeerDelivery(lib, shaka, engine, config, options);
  } catch (e) {
    logger.warn('[nk:p2p] shaka engine unavailable, staying on HTTP:', errorMessage(e));
    if (lib && registered) restoreStockShakaPipeline(lib, shaka);
    return null;
  }
}
