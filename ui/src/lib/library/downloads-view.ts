/** The words and figures of the downloads page, apart from its markup. */
import { cachedForLocale, fmtBytes, plural, t } from '../i18n/index';
import { type DownloadRecord, FINAL_STATES } from './downloads';

/** The message naming where a download stands. */
export function stateLabelKey(r: DownloadRecord): string {
  if (r.state === 'error') {
    if (r.error === 'disk') return 'downloads.state.noSpace';
    if (r.error === 'network') return 'downloads.state.serverTrouble';
    if (r.error === 'unavailable' || r.error === 'format') return 'downloads.state.unavailable';
    return 'downloads.error.stopped';
  }
  return (
    {
      queued: 'downloads.state.queued',
      downloading: 'downloads.state.running',
      paused: 'downloads.state.paused',
      retrying: 'downloads.state.retrying',
      offline: 'downloads.state.offline',
      stopped: 'downloads.state.stoppedByYou',
      done: 'downloads.state.done',
    } as const
  )[r.state];
}

/** The sentence that says what to do about a failure, or null. */
export function errorTextKey(r: DownloadRecord): string | null {
  if (r.state !== 'error') return null;
  if (r.error === 'disk') return 'downloads.error.noSpace';
  if (r.error === 'network') return 'downloads.error.serverTrouble';
  if (r.error === 'unavailable') return 'downloads.error.notAvailable';
  if (r.error === 'format') return 'downloads.error.notDownloadable';
  if (r.error === 'unreadable') return 'downloads.keyring.unreadable';
  return 'downloads.error.stopped';
}

export const canStop = (r: DownloadRecord): boolean => !FINAL_STATES.has(r.state);
export const canResume = (r: DownloadRecord): boolean =>
  r.state === 'stopped' || (r.state === 'error' && r.error !== 'format' && r.error !== 'unreadable');

export function displayTitle(r: DownloadRecord): string {
  return r.title || t('downloads.unknownTitle');
}

export function episodeCode(r: DownloadRecord): string | null {
  if (r.kind !== 'episode' || r.season === null || r.episode === null) return null;
  return t('downloads.episodeCode', { s: r.season, e: r.episode });
}

/** Whole percent done, or null while the size is not known. */
export function percentDone(r: DownloadRecord): number | null {
  if (r.total <= 0) return null;
  return Math.min(100, Math.floor((r.bytes / r.total) * 100));
}

export function progressText(r: DownloadRecord): string {
  const percent = percentDone(r);
  return percent === null ? fmtBytes(r.bytes) : t('downloads.progressPercent', { percent, bytes: fmtBytes(r.bytes) });
}

function unit(name: 'second' | 'minute' | 'hour'): Intl.NumberFormat {
  return cachedForLocale(`eta:${name}`, (code) => new Intl.NumberFormat(code, { style: 'unit', unit: name, unitDisplay: 'short' }));
}

/** The time left in the active locale's short units: seconds, minutes, or hours and minutes. */
export function fmtTimeLeft(seconds: number): string {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return unit('second').format(s);
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return unit('minute').format(minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${unit('hour').format(hours)} ${unit('minute').format(rest)}` : unit('hour').format(hours);
}

export function etaText(seconds: number | null): string | null {
  return seconds === null ? null : t('downloads.eta', { time: fmtTimeLeft(seconds) });
}

/** The line under the heading: titles ready, space they use and, when known, space free. */
export function summaryText(list: readonly DownloadRecord[], free: number | null): string {
  const ready = list.filter((r) => r.state === 'done');
  const used = list.reduce((sum, r) => sum + r.bytes, 0);
  const parts = [plural('downloads.summary.titles', ready.length), t('downloads.summary.used', { size: fmtBytes(used) })];
  if (free !== null) parts.push(t('downloads.summary.free', { size: fmtBytes(free) }));
  return parts.join(' · ');
}
