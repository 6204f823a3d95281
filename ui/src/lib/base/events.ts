/**
 * The interface's events in one table: each name with the detail it carries.
 *
 * Two kinds travel here. Page events ("nk:..." on the document, or on the element a player
 * owns) are CustomEvents the page sends itself; `emit` sends one and `on` listens. Backend
 * events come from the desktop program through the bridge; `on` listens to them through the
 * bridge's listen, and only the backend sends them. Names are the system's own texts and stay
 * exactly as they are; a name used anywhere else is taken from here.
 *
 * The floor imports no area, so the few detail shapes that belong to an area (a match, an
 * active playlist entry) are kept loose here and narrowed by their area.
 */

// Types only: no value carries these keys; they tie each name to what travels with it.
declare const pageDetail: unique symbol;
declare const backendPayload: unique symbol;

/** A page event's name; `D` is its detail (undefined for events that carry none). */
export type PageEvent<D = undefined> = string & { readonly [pageDetail]: D };
/** A backend event's name; `P` is the payload the program sends with it. */
export type BackendEvent<P = null> = string & { readonly [backendPayload]: P };

const page = <D = undefined>(name: string) => name as PageEvent<D>;
const backend = <P = null>(name: string) => name as BackendEvent<P>;

type PlaylistId = string | number;

/**
 * The playlist and list kind a profile's change was made for, as its caller named them (the
 * preferences store passes them on unchecked where it keeps nothing per kind).
 */
interface PlaylistKind {
  playlistId: unknown;
  kind: unknown;
}
interface SettingValue<T> {
  value: T;
}

export interface WarmingProgress {
  playlistId: string;
  kind: string;
  status: string;
  count?: number;
  error?: string;
  [more: string]: unknown;
}

export interface ProgressChange extends PlaylistKind {
  id: unknown;
  completed?: boolean;
  position?: number;
  duration?: number;
  removed?: boolean;
}

export interface EpgSourceStatus {
  playlistId: string;
  sources: unknown[];
}

/** The page's own events. */
export const PAGE_EVENTS = {
  // Playlists and the active entry (the entry's shape belongs to the catalogue).
  activeChanged: page<unknown>('nk:active-changed'),
  entriesUpdated: page('nk:entries-updated'),
  userInfoLoaded: page<{ playlistId: string }>('nk:user-info-loaded'),
  cacheRevalidated: page<{ entryId: string; kind: string }>('nk:cache-revalidated'),
  catalogWarmingStart: page<{ playlistId: string; kinds: string[] }>('nk:catalog-warming-start'),
  catalogWarmingProgress: page<WarmingProgress>('nk:catalog-warming-progress'),
  catalogWarmingBytes: page<{ playlistId: string; kind: string; bytes: number | undefined; total: number | undefined }>('nk:catalog-warming-bytes'),
  catalogWarmed: page<{ playlistId: string; errors: Record<string, string> }>('nk:catalog-warmed'),

  // What a profile keeps per playlist.
  favoritesChanged: page<PlaylistKind & { id: number; isFav: boolean }>('nk:favorites-changed'),
  favoritesOrderChanged: page<PlaylistKind>('nk:favorites-order-changed'),
  watchlistChanged: page<PlaylistKind & { id: number; onWatchlist: boolean }>('nk:watchlist-changed'),
  recentsChanged: page<PlaylistKind>('nk:recents-changed'),
  /** Undefined when the profile's progress came from elsewhere as a whole. */
  progressChanged: page<ProgressChange | undefined>('nk:progress-changed'),
  hiddenCategoriesChanged: page<PlaylistKind & { categoryId?: string; hidden?: boolean }>('nk:hidden-categories-changed'),
  allowedCategoriesChanged: page<PlaylistKind & { categoryId?: string; allowed?: boolean }>('nk:allowed-categories-changed'),
  categoryModeChanged: page<PlaylistKind & { mode: string }>('nk:category-mode-changed'),
  categorySortChanged: page<PlaylistKind & { mode: string }>('nk:category-sort-changed'),
  viewPrefsChanged: page<PlaylistKind & { mode: string }>('nk:view-prefs-changed'),
  epgSyncChanged: page<{ playlistId: PlaylistId; on: boolean }>('nk:epg-sync-changed'),
  channelEpgChanged: page<{ playlistId: PlaylistId; channelId: number; tvgId: string | null }>('nk:channel-epg-changed'),
  channelVideoScaleChanged: page<PlaylistKind & { itemId: number | null; mode: string | null }>('nk:channel-video-scale-changed'),

  // The category a list shows (its key), one event per list.
  liveCategoryPicked: page<string>('nk:cat-changed'),
  movieCategoryPicked: page<string>('nk:movie-cat-changed'),
  seriesCategoryPicked: page<string>('nk:series-cat-changed'),
  guideCategoryPicked: page<string>('nk:epg-cat-changed'),

  // The guide.
  epgSourceStatus: page<EpgSourceStatus>('nk:epg-source-status'),
  epgLoaded: page<{ playlistId: string; offsetMin: number; offsetIsAuto: boolean }>('nk:epg-loaded'),
  epgOffsetChanged: page<{ playlistId: string; value: number }>('nk:epg-offset-changed'),
  epgNow: page('nk:epg-now'),

  // Settings of the device.
  perfModeChanged: page<SettingValue<boolean>>('nk:perf-mode-changed'),
  tvOverscanChanged: page<SettingValue<number>>('nk:tv-overscan-changed'),
  progressRetentionChanged: page<SettingValue<number>>('nk:progress-retention-changed'),
  settingsChanged: page<{ key: string }>('nk:settings-changed'),
  videoScaleChanged: page<SettingValue<string>>('nk:video-scale-changed'),
  androidNativePlayerChanged: page<SettingValue<boolean>>('nk:android-native-player-changed'),
  monoAudioChanged: page<SettingValue<boolean>>('nk:mono-audio-changed'),
  hapticsChanged: page<SettingValue<boolean>>('nk:haptics-changed'),
  uiSoundsChanged: page<SettingValue<boolean>>('nk:ui-sounds-changed'),
  audioTranscodeAutoChanged: page<SettingValue<boolean>>('nk:audio-transcode-auto-changed'),
  closeToTrayChanged: page<SettingValue<boolean>>('nk:close-to-tray-changed'),
  profileSettingsChanged: page('nk:profile-settings-changed'),
  localeChanged: page<{ code: string }>('nk:locale-changed'),

  // Profiles, the operator's panel and the network.
  profilesChanged: page('nk:profiles-changed'),
  openProfiles: page<{ mode: string }>('nk:open-profiles'),
  notificationsChanged: page('nk:notifications-changed'),
  matchesChanged: page('nk:matches-changed'),
  /** The match a reminder was set for (its shape belongs to the operator area). */
  matchReminderSet: page<unknown>('nk:match-reminder-set'),
  reconnected: page('nk:reconnected'),

  // Sent on the player's video element, not on the document.
  connectionLimit: page('nk:connection-limit'),
  playTokenExpired: page<{ signed: boolean }>('nk:play-token-expired'),
} as const;

export interface WindowSize {
  width: number;
  height: number;
}
export interface WindowPosition {
  x: number;
  y: number;
}
export interface WarmupStagedFile {
  step: string;
  [more: string]: unknown;
}

/** The desktop program's events; each is declared where the program sends it. */
export const BACKEND_EVENTS = {
  // The window the page is shown in (sent to that window's page only).
  windowResized: backend<WindowSize>('nk://resize'),
  windowMoved: backend<WindowPosition>('nk://move'),
  windowFocused: backend('nk://focus'),
  windowBlurred: backend('nk://blur'),

  trayNavigate: backend<string>('nk:tray:navigate'),
  trayHiddenToTray: backend('nk:tray:hidden-to-tray'),

  warmupProgress: backend<{ jobId: string; playlistId: string; kind: string; bytes: number; totalBytes: number }>(
    'nk:warmup-progress',
  ),
  warmupKindDone: backend<{ jobId: string; playlistId: string; kind: string; winningMirrorIndex: number; stagedFiles: WarmupStagedFile[] }>(
    'nk:warmup-kind-done',
  ),
  warmupKindError: backend<{ jobId: string; playlistId: string; kind: string; error: string }>('nk:warmup-kind-error'),
  warmupDone: backend<{ jobId: string; playlistId: string }>('nk:warmup-done'),

  vaultState: backend<{ id: string; state: string }>('nk:vault-state'),
  vaultProgress: backend<{ id: string; bytes: number; total: number | null }>('nk:vault-progress'),
  vaultDone: backend<{ id: string; bytes: number }>('nk:vault-done'),
  vaultError: backend<{ id: string; message: string; reason: string }>('nk:vault-error'),

  audioProxyError: backend<{ sessionId: string; detail: string }>('nk:audioproxy-error'),
  vodAudioError: backend<{ sessionId: string; detail: string }>('nk:vodaudio-error'),
  vodProxyTracks: backend<{ sessionId: string; tracks: unknown[]; audioTracks: unknown[] }>('nk:vodproxy-tracks'),
  vodProxyCues: backend<{ sessionId: string; [more: string]: unknown }>('nk:vodproxy-cues'),

  externalPlayerExited: backend<{ kind: string }>('nk:external-player-exited'),
  updaterProgress: backend<{ event: 'Started' | 'Progress' | 'Finished'; data?: Record<string, unknown> }>('nk:updater-progress'),
  sniffCandidate: backend<{ url: string; referer: string | null; userAgent: string | null }>('nk:sniff-candidate'),
  sniffDrm: backend('nk:sniff-drm'),
  sniffDone: backend<{ favicon: string | null }>('nk:sniff-done'),
} as const;

/** Every event of the interface by its short name. */
export const EVENTS = { ...PAGE_EVENTS, ...BACKEND_EVENTS } as const;

const backendNames: ReadonlySet<string> = new Set(Object.values(BACKEND_EVENTS));

export type Unlisten = () => void;

/** What the desktop program injects before any page script runs (see the bridge). */
export interface NativeBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __NK_BRIDGE__?: NativeBridge;
  }
}

/** The bridge if this page runs in the desktop program; looked up on every call. */
export function nativeBridge(): NativeBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const b = window.__NK_BRIDGE__;
  return b && typeof b.invoke === 'function' && typeof b.listen === 'function' ? b : undefined;
}

/** Listens to a backend event by any name; outside the desktop program nothing arrives. */
export async function listenNative(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const b = nativeBridge();
  if (!b) return () => {};
  const unlisten = await b.listen(event, handler);
  let done = false;
  // Callers tend to unlisten from several clean-up paths; make the second call harmless.
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

function defaultTarget(): EventTarget | undefined {
  return typeof document === 'undefined' ? undefined : document;
}

/**
 * Listens to a page event (on the document unless a target is given) and returns its
 * cleanup; a backend event is listened to through the bridge and the cleanup comes once the
 * program has taken the listener.
 */
export function on<D>(name: PageEvent<D>, fn: (e: CustomEvent<D>) => void, target?: EventTarget): Unlisten;
export function on<P>(name: BackendEvent<P>, fn: (payload: P) => void): Promise<Unlisten>;
export function on(name: string, fn: (arg: never) => void, target?: EventTarget): Unlisten | Promise<Unlisten> {
  if (backendNames.has(name)) return listenNative(name, fn as (payload: unknown) => void);
  const t = target ?? defaultTarget();
  if (!t) return () => {};
  const listener = fn as unknown as EventListener;
  t.addEventListener(name, listener);
  return () => t.removeEventListener(name, listener);
}

/** What follows a page event's name when it is sent: its detail (unless it carries none), then a target. */
export type EmitRest<D> = undefined extends D ? [detail?: D, target?: EventTarget] : [detail: D, target?: EventTarget];

/** Sends a page event (on the document unless a target is given). */
export function emit<D>(name: PageEvent<D>, ...rest: EmitRest<D>): void {
  const [detail, target] = rest;
  const t = target ?? defaultTarget();
  if (!t) return;
  t.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}
