/**
 * The viewer talking back to the operator: content requests, problem reports about a title,
 * and the operator's notifications with the unread badge of the navigation. Every text from
 * the operator or the viewer is shown as text, or escaped where markup is built.
 */
import { t } from '../i18n/index';
import { registerDialogFocus, logger, toastError, toastSuccess } from '../shell/index';
import { trackEvent } from './events';
import { PanelError, panelApi } from './panel';
import { appVersion } from '../desktop/index';
import { operatorCatalogue } from './catalogue';

export interface RequestCandidate {
  type: string;
  tmdbId: string | number;
  name: string;
  year?: string | number;
  posterUrl?: string;
}

export interface OwnRequest {
  id: string | number;
  title: string;
  year?: string | number;
  posterUrl?: string;
  requestCount?: number;
  reply?: string;
  status?: string;
  createdAt?: string;
}

export type RequestOutcome =
  | { kind: 'available'; streamId: string | number; name: string }
  | { kind: 'requested'; merged: boolean }
  | { kind: 'dailyLimit' };

export interface OperatorNotification {
  id: string | number;
  type: string;
  title: string;
  body?: string;
  createdAt?: string;
  data?: { streamId?: string | number };
}

export const REPORT_CATEGORIES = ['NO_SOUND', 'WRONG_AUDIO', 'SUBTITLES', 'BUFFERING', 'WRONG_EPISODE', 'MISSING_EPISODE', 'BAD_QUALITY', 'OTHER'] as const;
export const REPORT_TEXT_MAX = 500;
export const POLL_SPACING_MS = 60_000;
export const NOTIFICATIONS_CHANGED_EVENT = 'nk:notifications-changed';

const isDailyLimit = (e: unknown) => e instanceof PanelError && e.status === 400 && e.code === 'DAILY_LIMIT';
const json = (body: unknown): RequestInit => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

// ---------------------------------------------------------------- requests

export async function searchRequestCatalog(query: string): Promise<RequestCandidate[]> {
  const answer = await panelApi(`/requests/search?q=${encodeURIComponent(query)}`);
  return Array.isArray(answer) ? (answer as RequestCandidate[]) : [];
}

export function requestBody(c: RequestCandidate | { type: 'LIVE'; name: string }): Record<string, unknown> {
  if (c.type === 'LIVE') return { type: 'LIVE', name: c.name };
  const r = c as RequestCandidate;
  const body: Record<string, unknown> = { type: r.type, tmdbId: r.tmdbId, name: r.name };
  if (r.year !== undefined && r.year !== null && r.year !== '') body.year = r.year;
  if (r.posterUrl) body.posterUrl = r.posterUrl;
  return body;
}

export async function sendContentRequest(body: Record<string, unknown>): Promise<RequestOutcome> {
  let answer: unknown;
  try {
    answer = await panelApi('/requests', json(body));
  } catch (e) {
    if (isDailyLimit(e)) return { kind: 'dailyLimit' };
    throw e;
  }
  trackEvent('request_sent');
  const a = (answer ?? {}) as { available?: unknown; streamId?: string | number; name?: string; merged?: unknown };
  if (a.available && a.streamId !== undefined) return { kind: 'available', streamId: a.streamId, name: String(a.name ?? '') };
  return { kind: 'requested', merged: a.merged === true };
}

export async function listMyRequests(): Promise<OwnRequest[]> {
  const answer = await panelApi('/requests/mine');
  return Array.isArray(answer) ? (answer as OwnRequest[]) : [];
}

export function requestStatusKey(status: string | null | undefined): string {
  if (status === 'RESOLVED') return 'requests.status.resolved';
  if (status === 'REJECTED') return 'requests.status.rejected';
  return 'requests.status.open';
}

// ---------------------------------------------------------------- reports

export function reportDevice(ua: string = typeof navigator !== 'undefined' ? navigator.userAgent : ''): string {
  const u = ua.toLowerCase();
  if (u.includes('android') && /\btv\b|aft|bravia|googletv/.test(u)) return 'android-tv';
  if (u.includes('android')) return 'android';
  if (/iphone|ipad|ipod/.test(u)) return 'ios';
  if (u.includes('tizen')) return 'tizen';
  if (u.includes('webos') || u.includes('web0s')) return 'webos';
  if (u.includes('windows')) return 'windows';
  if (u.includes('mac os')) return 'macos';
  if (u.includes('linux')) return 'linux';
  return 'web';
}

async function reportContext(): Promise<Record<string, unknown>> {
  const context: Record<string, unknown> = { device: reportDevice() };
  const video = document.querySelector('video');
  if (video) {
    if (typeof video.currentTime === 'number' && video.currentTime > 0) context.positionSec = Math.round(video.currentTime);
    if (video.videoHeight) context.quality = `${video.videoHeight}p`;
  }
  try {
    const version = await appVersion();
    if (version) context.appVersion = version;
  } catch {
    // Sent without a version.
  }
  return context;
}

export async function sendReport(
  category: string,
  text: string,
  options: { streamId?: string | number | null; episodeId?: string | number | null } = {},
): Promise<'sent' | 'blocked' | 'dailyLimit'> {
  const body: Record<string, unknown> = { category };
  const trimmed = (text ?? '').trim().slice(0, REPORT_TEXT_MAX);
  if (trimmed) body.text = trimmed;
  if (options.streamId !== undefined && options.streamId !== null && options.streamId !== '') body.streamId = options.streamId;
  if (options.episodeId !== undefined && options.episodeId !== null && options.episodeId !== '') body.episodeId = options.episodeId;
  body.context = await reportContext();
  try {
    await panelApi('/reports', json(body));
    return 'sent';
  } catch (e) {
    if (e instanceof PanelError && e.status === 403) return 'blocked';
    if (isDailyLimit(e)) return 'dailyLimit';
    throw e;
  }
}

export function escapeMarkup(text: unknown): string {
  return String(text ?? '').replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);
}

const REPORT_ID = 'nk-report-dialog';

export function openReportDialog(options: { streamId?: string | number; episodeId?: string | number } = {}, subtitle?: string): void {
  document.getElementById(REPORT_ID)?.remove();
  const dialog = document.createElement('dialog');
  dialog.id = REPORT_ID;
  dialog.className = 'nk-dialog nk-report';
  dialog.setAttribute('aria-labelledby', `${REPORT_ID}-title`);
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const e = escapeMarkup;
  dialog.innerHTML = `
    <form method="dialog" class="nk-report__form">
      <h2 class="nk-report__title" id="${REPORT_ID}-title">${e(t('report.title'))}</h2>
      ${subtitle ? `<p class="nk-report__sub">${e(subtitle)}</p>` : ''}
      <div class="nk-report__cats" role="radiogroup" aria-labelledby="${REPORT_ID}-title">
        ${REPORT_CATEGORIES.map((c, i) => `<label><input type="radio" name="category" value="${c}"${i === 0 ? ' checked' : ''}> ${e(t(`report.category.${c}`))}</label>`).join('')}
      </div>
      <textarea class="field-input nk-report__text" name="text" rows="3" aria-label="${e(t('report.textPlaceholder'))}" maxlength="${REPORT_TEXT_MAX}" placeholder="${e(t('report.textPlaceholder'))}"></textarea>
      <div class="nk-dialog__actions nk-dialog__actions--end">
        <button type="button" class="btn nk-report__cancel">${e(t('common.cancel'))}</button>
        <button type="button" class="btn btn-primary nk-report__send">${e(t('report.send'))}</button>
      </div>
    </form>`;
  document.body.append(dialog);
  const untrap = registerDialogFocus(dialog);
  const close = () => {
    untrap?.();
    dialog.close?.();
    dialog.remove();
  };
  // Escape closes the dialog natively; it then leaves the page as cancel does, and the
  // focus goes back to what opened it.
  dialog.addEventListener('close', () => {
    if (dialog.isConnected) close();
    if (opener?.isConnected) opener.focus({ preventScroll: true });
  });
  try {
    dialog.showModal();
  } catch {
    close();
    return;
  }
  dialog.addEventListener('click', (ev) => ev.target === dialog && close());
  dialog.querySelector('.nk-report__cancel')!.addEventListener('click', close);
  const send = dialog.querySelector<HTMLButtonElement>('.nk-report__send')!;
  send.addEventListener('click', async () => {
    const category = dialog.querySelector<HTMLInputElement>('input[name="category"]:checked')?.value;
    if (!category) return;
    send.disabled = true;
    try {
      const text = dialog.querySelector<HTMLTextAreaElement>('textarea[name="text"]')!.value;
      const outcome = await sendReport(category, text, options);
      if (outcome === 'sent') {
        toastSuccess(t('report.sent'));
        close();
      } else if (outcome === 'blocked') {
        toastError(t('report.blocked'), { duration: 6_000 });
        close();
      } else toastError(t('report.dailyLimit'), { duration: 6_000 });
    } catch (err) {
      logger.warn('[nk:report] submit failed:', err);
      toastError(t('report.failed'));
    } finally {
      send.disabled = false;
    }
  });
}

// ---------------------------------------------------------------- notifications

export async function listNotifications(unreadOnly = false): Promise<OperatorNotification[]> {
  const answer = await panelApi(unreadOnly ? '/notifications?unread=1' : '/notifications');
  return Array.isArray(answer) ? (answer as OperatorNotification[]) : [];
}

export function markNotificationRead(id: string | number): void {
  void panelApi(`/notifications/${encodeURIComponent(String(id))}/read`, { method: 'POST' }).catch(() => {});
}

const hasId = (rows: unknown, id: string) => Array.isArray(rows) && rows.some((r) => String((r as { id?: unknown })?.id) === id);

export async function notificationTarget(streamId: string | number): Promise<string | null> {
  const { getActiveEntry, getCached } = await operatorCatalogue();
  const entry = await getActiveEntry();
  if (!entry) return null;
  const id = String(streamId);
  if (hasId(getCached(entry._id, 'vod')?.data, id)) return `/movies/detail?id=${encodeURIComponent(id)}`;
  if (hasId(getCached(entry._id, 'series')?.data, id)) return `/series/detail?id=${encodeURIComponent(id)}`;
  if (hasId(getCached(entry._id, 'live')?.data, id) || hasId(getCached(entry._id, 'm3u')?.data, id)) return '/livetv';
  return null;
}

let unread = 0;
let unreadList: OperatorNotification[] = [];
let lastPoll = 0;
let polling = false;

export const unreadCount = () => unread;
export const unreadNotifications = () => unreadList.slice();

export function setUnreadCount(n: number): void {
  unread = Math.max(0, Math.floor(Number(n) || 0));
  repaintBadges();
}

export function badgeText(n: number): string {
  return n > 99 ? '99+' : String(n);
}

export function repaintBadges(root: ParentNode = document): void {
  for (const link of root.querySelectorAll<HTMLAnchorElement>('a[href="/notifications"]')) {
    let badge = link.querySelector<HTMLElement>('[data-notif-badge]');
    if (!badge) {
      badge = document.createElement('span');
      badge.setAttribute('data-notif-badge', '');
      badge.className = 'notif-badge';
      link.append(badge);
    }
    badge.textContent = badgeText(unread);
    badge.hidden = unread === 0;
  }
  for (const link of root.querySelectorAll<HTMLAnchorElement>('a[data-nav-link][href="/my"]')) {
    let dot = link.querySelector<HTMLElement>('[data-notif-dot]');
    if (!dot) {
      dot = document.createElement('span');
      dot.setAttribute('data-notif-dot', '');
      dot.className = 'notif-dot';
      link.append(dot);
    }
    dot.hidden = unread === 0;
  }
}

export async function pollNotifications(force = false): Promise<void> {
  if (!force && Date.now() - lastPoll < POLL_SPACING_MS) return repaintBadges();
  lastPoll = Date.now();
  try {
    const list = await listNotifications(true);
    unreadList = list;
    unread = list.length;
    document.dispatchEvent(new CustomEvent(NOTIFICATIONS_CHANGED_EVENT));
  } catch (e) {
    logger.info('[nk:notif] poll skipped:', e instanceof Error ? e.message : String(e));
  }
  repaintBadges();
}

export async function startNotificationPolling(): Promise<void> {
  if (polling) return;
  polling = true;
  document.addEventListener('astro:page-load', () => void pollNotifications());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void pollNotifications();
  });
  await pollNotifications(true);
}

/** Forgets the page's notification state (tests). */
export function resetRequestsForTests(): void {
  unread = 0;
  unreadList = [];
  lastPoll = 0;
  polling = false;
}
