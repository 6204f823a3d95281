/**
 * The download buttons of the detail pages: a film's button shows where its download
 * stands and starts it, the series page's button downloads the shown season's episodes.
 * Downloads live in the desktop application's vault; elsewhere the buttons stay hidden.
 */
import { isDesktopShell } from '../desktop/bridge';
import { t } from '../i18n/index';
import { trackEvent } from '../operator/index';
import { DownloadBusyError, requestSignedDownloadUrl } from '../player/index';
import { logger, toastError } from '../shell/index';
import { DownloadError, getDownload, onDownloadsChanged, startDownload, type DownloadRecord, type StartDownloadInput } from './downloads';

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
}

export const realDownloadDeps: DownloadDeps = {
  available: isDesktopShell,
  start: startDownload,
  get: getDownload,
  onChanged: (cb) => onDownloadsChanged(() => cb()),
  signedUrl: async (kind, id) => (await requestSignedDownloadUrl(kind, id))?.url ?? null,
  fail: (key) => void toastError(t(key)),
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
      location.assign('/downloads');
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

/** Downloads every episode of a season that is not downloaded or downloading yet, one after another. */
export async function downloadSeason(episodes: readonly DownloadTitle[], operator: boolean, deps: DownloadDeps = realDownloadDeps): Promise<number> {
  let started = 0;
  for (const ep of episodes) {
    const record = deps.get(downloadIdFor('episode', ep.streamId));
    if (record && record.state !== 'error') continue;
    if (!(await downloadTitle(ep, operator, deps))) break;
    started++;
  }
  if (started) trackEvent('download_start', { scope: 'season' });
  return started;
}
