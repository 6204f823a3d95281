/**
 * The download buttons of the detail pages: a film's button shows where its download
 * stands and starts it, the series page's button downloads the shown season's episodes.
 * Downloads live in the desktop application's vault; elsewhere the buttons stay hidden.
 */
import { isDesktopShell } from '../desktop/index';
import { fmtBytes, plural, t } from '../i18n/index';
import { trackEvent } from '../operator/index';
import { DownloadBusyError, requestSignedDownloadUrl } from '../player/index';
import { logger, toastError, toastSuccess } from '../shell/index';
import {
  cancelDownload,
  DownloadError,
  getDownload,
  isActiveState,
  onDownloadsChanged,
  startDownload,
  type DownloadRecord,
  type StartDownloadInput,
} from './downloads';
import { errorTextKey, progressText, stateLabelKey } from './downloads-view';

export const downloadIdFor = (kind: 'movie' | 'episode', id: string | number) => `${kind}-${id}`;

/** The message of a film's button for its download's state. */
export function downloadLabelKey(record: DownloadRecord | null): string {
  if (!record || record.state === 'error') return 'detail.action.download';
  if (record.state === 'done') return 'detail.action.downloaded';
  if (record.state === 'paused' || record.state === 'stopped' || record.state === 'offline') return 'detail.action.downloadPaused';
  return 'detail.action.downloading';
}

export interface DownloadDeps {
  available(): boolean;
  start(input: StartDownloadInput): Promise<void>;
  get(id: string): DownloadRecord | null;
  onChanged(cb: () => void): () => void;
  /** The operator's signed download address of a title, or null to use the account's own. */
  signedUrl(kind: 'movie' | 'episode', id: string): Promise<string | null>;
  fail(key: string): void;
  cancel(id: string): Promise<void>;
  /** Says that a batch of downloads has started. */
  started(text: string): void;
  /** Opens the downloads page. */
  openDownloads(): void;
}

export const realDownloadDeps: DownloadDeps = {
  available: isDesktopShell,
  start: startDownload,
  get: getDownload,
  onChanged: (cb) => onDownloadsChanged(() => cb()),
  signedUrl: async (kind, id) => (await requestSignedDownloadUrl(kind, id))?.url ?? null,
  fail: (key) => void toastError(t(key)),
  cancel: cancelDownload,
  started: (text) => void toastSuccess(text),
  openDownloads: () => location.assign('/downloads'),
};

/** What one title needs to be downloaded; `url` is the account's own address. */
export interface DownloadTitle extends Omit<StartDownloadInput, 'id' | 'url'> {
  streamId: string;
  url: () => Promise<string>;
}

export async function downloadTitle(title: DownloadTitle, operator: boolean, deps: DownloadDeps): Promise<boolean> {
  const kind = title.kind;
  try {
    const signed = operator ? await deps.signedUrl(kind, title.streamId) : null;
    const url = signed || (await title.url());
    const { streamId: _s, url: _u, ...rest } = title;
    await deps.start({ ...rest, id: downloadIdFor(kind, title.streamId), url });
    return true;
  } catch (e) {
    logger.warn('[nk:detail] download not started:', e);
    deps.fail(e instanceof DownloadBusyError ? 'downloads.error.notAvailable' : e instanceof DownloadError ? e.key : 'downloads.error.startFailed');
    return false;
  }
}

/** A film's button: hidden outside the app, labelled by its download's state. */
export function bindFilmDownload(
  button: HTMLElement | null,
  label: HTMLElement | null,
  title: () => DownloadTitle | null,
  operator: () => boolean,
  deps: DownloadDeps = realDownloadDeps,
): () => void {
  if (!button || !deps.available()) return () => {};
  const paint = () => {
    const tt = title();
    button.hidden = !tt;
    if (!tt) return;
    const key = downloadLabelKey(deps.get(downloadIdFor('movie', tt.streamId)));
    button.setAttribute('data-download-state', key.replace('detail.action.', ''));
    if (label) {
      label.setAttribute('data-i18n', key);
      label.textContent = t(key);
    }
  };
  const onClick = async () => {
    const tt = title();
    if (!tt) return;
    const record = deps.get(downloadIdFor('movie', tt.streamId));
    if (record && record.state !== 'error') {
      // Started already: the downloads page follows it (and plays it once done).
      deps.openDownloads();
      return;
    }
    if (await downloadTitle(tt, operator(), deps)) trackEvent('download_start', { scope: 'title' });
    paint();
  };
  button.addEventListener('click', onClick);
  const unsubscribe = deps.onChanged(paint);
  paint();
  return () => {
    button.removeEventListener('click', onClick);
    unsubscribe();
  };
}

const needsStart = (record: DownloadRecord | null): boolean => !record || record.state === 'error' || record.state === 'stopped';

/**
 * Downloads every episode of a season that is not downloaded or downloading yet, one after
 * another, until `stop` says so.
 */
export async function downloadSeason(
  episodes: readonly DownloadTitle[],
  operator: boolean,
  deps: DownloadDeps = realDownloadDeps,
  stop: () => boolean = () => false,
): Promise<number> {
  let started = 0;
  for (const ep of episodes) {
    if (stop()) break;
    const record = deps.get(downloadIdFor('episode', ep.streamId));
    if (!needsStart(record)) continue;
    if (!(await downloadTitle(ep, operator, deps))) break;
    started++;
  }
  if (started) trackEvent('download_start', { scope: 'season' });
  return started;
}

/** What the season's button and the line beside it say. */
export interface SeasonDownloadView {
  /** "running" while any episode waits or downloads; "done" once every one is saved. */
  phase: 'idle' | 'running' | 'done' | 'failed';
  labelKey: string;
  status: string;
}

/**
 * The season's download as a whole, from its episodes' records (null: never downloaded);
 * `starting` while a press is still handing the episodes to the vault.
 */
export function seasonDownloadView(records: readonly (DownloadRecord | null)[], starting = false): SeasonDownloadView {
  const n = records.length;
  const done = records.filter((r) => r?.state === 'done').length;
  const active = records.filter((r): r is DownloadRecord => !!r && isActiveState(r.state));
  if (n > 0 && done === n) return { phase: 'done', labelKey: 'downloads.season.done', status: '' };
  const ready = done ? plural('downloads.summary.titles', done) : '';
  if (active.length || starting) {
    // Every episode counts for its share, so the figure only grows while the season runs.
    const share = records.reduce((sum, r) => sum + (r?.state === 'done' ? 1 : r && isActiveState(r.state) && r.total > 0 ? Math.min(1, r.bytes / r.total) : 0), 0);
    const bytes = records.reduce((sum, r) => sum + (r ? r.bytes : 0), 0);
    // A hold or a lost network says so rather than "Downloading…".
    const held = active.find((r) => r.state !== 'downloading' && r.state !== 'queued');
    const running = active.find((r) => r.state === 'downloading');
    const word = t(held ? stateLabelKey(held) : running ? 'downloads.state.running' : 'downloads.state.queued');
    const percent = Math.floor((share / Math.max(1, n)) * 100);
    const status = [word, t('downloads.progressPercent', { percent, bytes: fmtBytes(bytes) }), ready].filter(Boolean).join(' · ');
    return { phase: 'running', labelKey: 'downloads.season.stop', status };
  }
  const failed = records.find((r): r is DownloadRecord => r?.state === 'error');
  if (failed) return { phase: 'failed', labelKey: 'detail.action.download', status: [t(errorTextKey(failed) ?? 'downloads.error.stopped'), ready].filter(Boolean).join(' · ') };
  return { phase: 'idle', labelKey: 'detail.action.download', status: ready };
}

/** An episode row's download mark: where its download stands, or '' when it has none. */
export function episodeDownloadText(record: DownloadRecord | null): string {
  if (!record) return '';
  if (record.state === 'downloading') return `${t(stateLabelKey(record))} ${progressText(record)}`;
  return t(stateLabelKey(record));
}

export interface SeasonDownloadParts {
  button: HTMLButtonElement;
  label: HTMLElement | null;
  status: HTMLElement | null;
}

/**
 * The series page's season button: it starts the shown season's download and says so, then
 * shows how the season's download goes and stops it when pressed again, and once every
 * episode is saved opens the downloads page.
 */
export class SeasonDownload {
  private starting = false;
  private stopAsked = false;
  private readonly unsubscribe: () => void;

  constructor(
    private readonly parts: SeasonDownloadParts,
    private readonly episodes: () => readonly DownloadTitle[],
    private readonly operator: () => boolean,
    private readonly deps: DownloadDeps = realDownloadDeps,
    private readonly onChange: () => void = () => {},
  ) {
    this.unsubscribe = deps.onChanged(() => {
      this.paint();
      this.onChange();
    });
  }

  record(ep: DownloadTitle): DownloadRecord | null {
    return this.deps.get(downloadIdFor('episode', ep.streamId));
  }

  view(): SeasonDownloadView {
    return seasonDownloadView(this.episodes().map((ep) => this.record(ep)), this.starting);
  }

  paint(): void {
    const v = this.view();
    const { button, label, status } = this.parts;
    button.dataset.downloadPhase = v.phase;
    if (label) {
      label.setAttribute('data-i18n', v.labelKey);
      label.textContent = t(v.labelKey);
    }
    if (status) {
      status.textContent = v.status;
      status.hidden = !v.status;
    }
  }

  async press(): Promise<void> {
    const phase = this.view().phase;
    if (phase === 'done') return this.deps.openDownloads();
    if (phase === 'running') return this.stop();
    const episodes = this.episodes();
    const count = episodes.filter((ep) => needsStart(this.record(ep))).length;
    if (!count) return;
    this.starting = true;
    this.stopAsked = false;
    this.deps.started(t('downloads.batch.started', { count }));
    this.paint();
    try {
      await downloadSeason(episodes, this.operator(), this.deps, () => this.stopAsked);
    } finally {
      this.starting = false;
      this.paint();
    }
  }

  private async stop(): Promise<void> {
    this.stopAsked = true;
    const running = this.episodes().filter((ep) => {
      const r = this.record(ep);
      return !!r && isActiveState(r.state);
    });
    for (const ep of running) {
      await this.deps.cancel(downloadIdFor('episode', ep.streamId)).catch((e) => logger.warn('[nk:detail] download not stopped:', e));
    }
  }

  dispose(): void {
    this.unsubscribe();
  }
}
