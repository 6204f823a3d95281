/**
 * The personal page's summary lines: the downloads in progress and ready, and the unread
 * notifications with the newest one a kids profile may see.
 */
import { plural, t } from '../i18n/index';
import type { OperatorNotification } from '../operator/index';
import { isActiveState, type DownloadRecord } from './downloads';

export function downloadsLine(records: readonly Pick<DownloadRecord, 'state'>[]): string {
  const busy = records.filter((r) => isActiveState(r.state)).length;
  const ready = records.filter((r) => r.state === 'done').length;
  return busy > 0 ? t('my.downloadsBusy', { busy, ready }) : plural('strip.itemCount', ready);
}

/**
 * The newest unread notification the profile may see: on a kids profile one about a title
 * only when the title is in the kids catalogue (`opens` tells), as the notifications page shows them.
 */
export async function newestShown(
  unread: readonly OperatorNotification[],
  kids: boolean,
  opens: (streamId: string | number) => Promise<unknown>,
): Promise<OperatorNotification | null> {
  for (const n of unread) {
    const id = n?.data?.streamId;
    if (!kids || id === undefined || id === null || (await opens(id))) return n;
  }
  return null;
}

export function unreadLine(count: number, newest: OperatorNotification | null): string {
  if (count <= 0) return t('my.allRead');
  const body = newest ? String(newest.title ?? '').trim() : '';
  // Nothing the profile may read in full: the count alone, under the page's own name.
  return t('my.unread', { n: count, body: body || t('common.notifications') });
}
