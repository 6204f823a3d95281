/**
 * What the player needs of the operator and provider modules, handed in by whoever wires the
 * interface together (`providePlayerServices`). The player depends on these few functions
 * rather than on the modules themselves, so it can be mounted by any screen, and by tests,
 * without the sign-in and catalogue machinery behind it.
 *
 * The stand-ins below are the least that keeps playback correct when nothing was provided:
 * the page's own fetch, the standard split of user information into a Basic header, no
 * signed addresses, and the endpoint map read from the page global.
 */
import { stripTrailingSlashes } from './text';

export interface Credentials {
  /** The address without its user information. */
  url: string;
  /** "Basic ..." for the removed user and password, or null when there were none. */
  authorization: string | null;
}

/** The connection view of an Xtream-style account, as far as stream addresses need it. */
export interface StreamAccount {
  host: string;
  port?: string;
  user: string;
  pass: string;
  /** The host the provider announced for playback, when it differs from the API host. */
  playbackHost?: string;
}

export interface PlayerServices {
  /** The one road to a provider: user agent, time-out and credentials applied. */
  providerFetch(url: string, init?: RequestInit): Promise<Response>;
  /** Moves user and password out of an address. */
  splitUrlCredentials(url: string): Credentials;
  /** Name of the response header in which stream servers put their access-denial code. */
  denyHeader(): string;
  /** Base address (scheme, host, port) for the stream addresses of an account. */
  playbackBase(account: StreamAccount): string;
  /** Whether an address is a short-lived signed one that must be released after use. */
  isSignedPlayUrl(url: string): boolean;
  /** Hands a signed address back once the player stops using it. */
  releasePlayUrl(url: string): void;
  /** Sends the queued releases; the mount waits for it, briefly. */
  flushPlayReleases(): Promise<void>;
  /**
   * The host names of the operator's own stream servers: those of its endpoint map and the
   * playback hosts it announced. Only these hear of the device and its playback quality.
   */
  operatorStreamHosts(): string[];
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function decodeOrKeep(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The standard split: only addresses the URL parser accepts lose their user information. */
export function basicSplitUrlCredentials(address: string): Credentials {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { url: address, authorization: null };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || (!url.username && !url.password)) {
    return { url: address, authorization: null };
  }
  const pair = `${decodeOrKeep(url.username)}:${decodeOrKeep(url.password)}`;
  url.username = '';
  url.password = '';
  return { url: url.href, authorization: `Basic ${bytesToBase64(new TextEncoder().encode(pair))}` };
}

/** The host names of the endpoint map's addresses (the page global). */
export function endpointMapHosts(): string[] {
  const map = (globalThis as { __nkE?: Record<string, unknown> }).__nkE;
  const hosts: string[] = [];
  for (const value of Object.values(map ?? {})) {
    if (typeof value !== 'string' || !/^https?:\/\//i.test(value)) continue;
    try {
      hosts.push(new URL(value).hostname);
    } catch {
      // not an address
    }
  }
  return hosts;
}

function withScheme(host: string): string {
  return /^https?:\/\//i.test(host) ? host : `http://${host}`;
}

const fallbacks: PlayerServices = {
  providerFetch(url, init = {}) {
    const { url: bare, authorization } = basicSplitUrlCredentials(url);
    const headers = new Headers(init.headers);
    if (authorization && !headers.has('authorization')) headers.set('authorization', authorization);
    return fetch(bare, { ...init, headers });
  },
  splitUrlCredentials: basicSplitUrlCredentials,
  denyHeader() {
    const map = (globalThis as { __nkE?: Record<string, unknown> }).__nkE;
    const v = map?.denyHeader;
    return typeof v === 'string' ? v : '';
  },
  playbackBase(account) {
    if (account.playbackHost) return stripTrailingSlashes(withScheme(account.playbackHost.trim()));
    const host = stripTrailingSlashes(withScheme(account.host.trim()));
    const port = (account.port ?? '').trim();
    return port && !/:\d+$/.test(host) ? `${host}:${port}` : host;
  },
  isSignedPlayUrl: () => false,
  releasePlayUrl: () => {},
  flushPlayReleases: () => Promise.resolve(),
  operatorStreamHosts: endpointMapHosts,
};

let current: PlayerServices = { ...fallbacks };

/** Replaces some or all of the services; the rest keep their current implementation. */
export function providePlayerServices(services: Partial<PlayerServices>): void {
  current = { ...current, ...services };
}

/** Back to the stand-ins (tests). */
export function resetPlayerServices(): void {
  current = { ...fallbacks };
}

export function playerServices(): PlayerServices {
  return current;
}

/** "{base}/live/{user}/{password}/{id}.ts", or ".m3u8" for any other container. */
export function buildLiveStreamUrl(account: StreamAccount, streamId: string | number, container: string): string {
  const ext = container === 'ts' ? 'ts' : 'm3u8';
  const base = playerServices().playbackBase(account);
  const part = encodeURIComponent;
  return `${base}/live/${part(account.user)}/${part(account.pass)}/${part(String(streamId))}.${ext}`;
}
