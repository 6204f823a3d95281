/**
 * What a peer-assisted playback tells its stream server: every minute, how many bytes came
 * from peers and how many from the server, and the most peers connected at once. The server
 * uses the split to judge whether a swarm pays off; a viewer's playback never waits on it.
 */
import { logger } from '../shell/index';
import { appVersion } from '../desktop/index';
import { playerServices } from '../base/index';

export const REPORT_INTERVAL_MS = 60_000;

/** The platform name of this device as stream servers and problem reports know it. */
export function p2pPlatform(ua: string = typeof navigator !== 'undefined' ? navigator.userAgent ?? '' : ''): string {
  if (/Android/i.test(ua)) return /\bTV\b|BRAVIA|AFT[A-Z]|SHIELD|Google ?TV/.test(ua) ? 'android-tv' : 'android';
  if (/iPhone|iPad|iPod/.test(ua)) return 'ios';
  if (/Tizen/.test(ua)) return 'tizen';
  if (/Web0S|webOS/.test(ua)) return 'webos';
  if (/Windows/.test(ua)) return 'windows';
  if (/Mac OS X|Macintosh/.test(ua)) return 'macos';
  if (/Linux|X11/.test(ua)) return 'linux';
  return 'web';
}

export interface PeerReport {
  swarmId: string;
  platform: string;
  appVersion?: string;
  bytesPeer: number;
  bytesOrigin: number;
  peersMax: number;
}

/** The engine's byte events, as far as the tracker listens to them. */
export interface ChunkEvents {
  addEventListener(name: 'onChunkDownloaded', listener: (bytes: number, source: string) => void): void;
  removeEventListener(name: 'onChunkDownloaded', listener: (bytes: number, source: string) => void): void;
}

// The version is read once per page; reports sent before it is known go without it.
let version: string | null = null;
let versionAsked = false;
function askVersion(): void {
  if (versionAsked) return;
  versionAsked = true;
  void appVersion()
    .then((v) => {
      version = v;
    })
    .catch(() => {});
}

export function sendPeerReport(url: string, report: PeerReport): void {
  const body = JSON.stringify(report);
  try {
    if (typeof navigator.sendBeacon === 'function' && navigator.sendBeacon(url, body)) return;
  } catch {
    // the POST below
  }
  try {
    void playerServices()
      .providerFetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
      .catch(() => {});
  } catch {
    // a report is never worth a failure
  }
}

const open = new Set<PeerReportTracker>();
let pageHideBound = false;
function bindPageHide(): void {
  if (pageHideBound || typeof window === 'undefined') return;
  pageHideBound = true;
  window.addEventListener('pagehide', () => {
    for (const tracker of [...open]) tracker.finish();
  });
}

/** The byte split of one peer-assisted playback, reported every minute and at its end. */
export class PeerReportTracker {
  private peers = 0;
  private peersMax = 0;
  private intervalPeer = 0;
  private intervalOrigin = 0;
  private totalPeer = 0;
  private totalOrigin = 0;
  private finished = false;
  private readonly timer: ReturnType<typeof setInterval>;
  private readonly onChunk = (bytes: number, source: string) => {
    if (!(bytes > 0)) return;
    if (source === 'p2p') {
      this.intervalPeer += bytes;
      this.totalPeer += bytes;
    } else {
      this.intervalOrigin += bytes;
      this.totalOrigin += bytes;
    }
  };

  constructor(
    private readonly events: ChunkEvents,
    readonly swarmId: string,
    readonly reportUrl: string,
  ) {
    askVersion();
    events.addEventListener('onChunkDownloaded', this.onChunk);
    this.timer = setInterval(() => this.flush(), REPORT_INTERVAL_MS);
    open.add(this);
    bindPageHide();
  }

  /** The number of peers connected now; the interval keeps its highest. */
  notePeers(count: number): void {
    this.peers = count;
    if (count > this.peersMax) this.peersMax = count;
  }

  totals(): { bytesPeer: number; bytesOrigin: number } {
    return { bytesPeer: this.totalPeer, bytesOrigin: this.totalOrigin };
  }

  private flush(): void {
    if (this.intervalPeer + this.intervalOrigin === 0) return;
    const report: PeerReport = {
      swarmId: this.swarmId,
      platform: p2pPlatform(),
      ...(version ? { appVersion: version } : {}),
      bytesPeer: this.intervalPeer,
      bytesOrigin: this.intervalOrigin,
      peersMax: this.peersMax,
    };
    this.intervalPeer = 0;
    this.intervalOrigin = 0;
    this.peersMax = this.peers;
    sendPeerReport(this.reportUrl, report);
  }

  finish(): void {
    if (this.finished) return;
    this.finished = true;
    clearInterval(this.timer);
    this.events.removeEventListener('onChunkDownloaded', this.onChunk);
    open.delete(this);
    this.flush();
    const total = this.totalPeer + this.totalOrigin;
    if (total > 0) {
      logger.info(`[nk:p2p] session ${this.swarmId}: ${Math.round((this.totalPeer * 100) / total)}% from peers`);
    }
  }
}
