/** The current tune and the view the screen's playback logic drives. */
import type { LiveChannelRow } from '../catalogue/index';
import type { PlayerHandle } from '../player/index';
import type { TranscodeClient } from './transcode-client';
import type { TunePhase } from './tune-phase';

export type TuneReason =
  | 'user'
  | 'channel-key'
  | 'reconnect'
  | 'auto:audio-fix'
  | 'auto:proxy-stall-retune'
  | 'auto:proxy-error-fallback'
  | 'auto:native-audio-fallback'
  | 'auto:gdr-relatch'
  | 'auto:give-up-retry'
  | 'auto:token'
  | 'auto:resume'
  | 'auto:catchup-failed'
  | `auto:${RetuneTrigger}`;

export type RetuneTrigger = 'start-timeout' | 'stall-sentinel' | 'progress-watch';

export interface LiveTuneContext {
  streamId: number;
  name: string;
  /** The channel's own address (src may be the local transcoder's). */
  sourceUrl?: string;
  src: string;
  tunedAt: number;
  seq: number;
  retried: boolean;
  /** It has played since this tune (a later failure does not undo that). */
  started: boolean;
  phase: TunePhase;
  nativeFallbackTried: boolean;
  mime: string;
  isLive: boolean;
  audioProxied: boolean;
  audioProxySessionId: string | null;
  signed: boolean;
  recentScheduled?: boolean;
}

export type HeaderState = 'tuning' | 'playing' | 'failed';

export interface PanelButton {
  /** Message key of the label. */
  label: string;
  primary: boolean;
  run: () => void;
}

export interface FailurePanel {
  title: string;
  /** Message key and its parameters. */
  reason: string;
  reasonParams?: Record<string, string | number>;
  channelName: string;
  buttons: PanelButton[];
}

export interface ToastRequest {
  variant: 'error' | 'warn' | 'default';
  title: string;
  titleParams?: Record<string, string | number>;
  description?: string;
  descriptionParams?: Record<string, string | number>;
  /** A description given as it is (a diagnostic reason), not a message key. */
  rawDescription?: string;
  duration?: number;
  action?: { label: string; run: () => void };
}

/** What the page's elements do; the playback logic only names message keys. */
export interface LiveView {
  /** The header and the tuning overlay, shown for overlayMs (8 s unless given). */
  showTuning(channel: LiveChannelRow, overlayMs?: number): void;
  headerState(state: HeaderState): void;
  hideOverlay(): void;
  showBuffering(): void;
  hideBuffering(): void;
  liveBadge(on: boolean): void;
  showFailurePanel(panel: FailurePanel): void;
  removeFailurePanel(): void;
  showReleasePanel(channelName: string, resume: () => void): void;
  toast(request: ToastRequest): () => void;
  setOffline(on: boolean): void;
  enterRadio(channel: LiveChannelRow, probeIcy: boolean): void;
  leaveRadio(): void;
  inRadio(): boolean;
  closeMoreMenu(): void;
  pageVisible(): boolean;
  /** Puts a text (the stream diagnostic's reason) in place of the failure panel's reason. */
  replaceFailureReason(text: string): void;
}

export interface ResolvedSource {
  url: string;
  signed: boolean;
  fallbackUrl?: string | null;
}

export interface LiveDeps {
  view: LiveView;
  channel(id: number): LiveChannelRow | null;
  playlistId(): string;
  isOperator(): boolean;
  /** The address is served by the operator's own hosts (its service, its playback or account host). */
  isOperatorHost(url: string): boolean;
  /** The signed, M3U or Xtream address of a channel; null when none can be built. */
  resolveSource(channel: LiveChannelRow): Promise<ResolvedSource | null>;
  /** Mounts a player into the page; the screen serialises the calls. */
  mountPlayer(liveUi: boolean): Promise<PlayerHandle | null>;
  transcoder: Pick<
    TranscodeClient,
    'registerTranscode' | 'unregisterTranscode' | 'rememberTranscodeChannel' | 'forgetTranscodeChannel' | 'channelNeedsTranscode'
  >;
  transcoderAvailable(): boolean;
  autoTranscode(): boolean;
  userAgent(channel: LiveChannelRow): string | null;
  audioOnly(channel: LiveChannelRow): boolean;
  pushRecent(channel: LiveChannelRow): void;
  holdDownloads(seconds: number): void;
  releaseDownloadHold(): void;
  online(): boolean;
  deviceHevc(): boolean;
  publishPresence(channel: LiveChannelRow): void;
  /** Drops the signed address (signed) or the playback token, so the next tune gets a fresh one. */
  dropPlayCredential(channel: LiveChannelRow, signed: boolean): void;
  /** Tells the operator a signed address is no longer played (queued until it is sent). */
  releasePlayAddress(address: string): void;
  maxConnections(): number;
  canInstallHevc(): boolean;
  ensureHevcDecodable(): Promise<boolean>;
  /** The stream diagnostic of an address, summed up: its verdict and a reason to show. */
  diagnose(url: string): Promise<{ verdict: string; reason: string }>;
  onTune?(channel: LiveChannelRow): void;
  /** The tuned stream plays (its first "playing" since the tune). */
  onStarted?(streamId: number): void;
  /**
   * A replay in trouble carries on from its playhead; false when none runs for the context or
   * (automatic) the continuations of this healthy period are used up.
   */
  continueReplay?(ctx: LiveTuneContext, automatic: boolean): boolean;
  /** The stream has played for the healthy period: the replay's continuation budget is full again. */
  onHealthy?(): void;
  log: { info(...a: unknown[]): void; warn(...a: unknown[]): void };
}
