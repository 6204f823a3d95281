/**
 * Account-expiry labels: every element of a page that carries `data-account-expiration`
 * gets the expiry date, a sentence with it, or a warning banner once the end is near.
 * The page layout calls `injectExpirationDate` on every page but the sign-in page, and again
 * whenever the active account changes.
 */
import { fmtDateTime, initI18n, t } from '../i18n/index';
import { logger } from '../shell/index';
import { ensureUserInfo, getExpirationMsSync } from './account';
import { entryToCreds, getActiveEntry } from './playlists';

export const EXPIRY_ATTR = 'data-account-expiration';
const DAY_MS = 86_400_000;
const WARN_DAYS = 7;
const CRITICAL_DAYS = 2;

export interface ExpiryInfo {
  /** The expiry in the local format, or null without a known expiry. */
  dateText: string | null;
  expiresAtMs: number | null;
}

export function formatExpiryDate(expiresAtMs: number): string | null {
  return fmtDateTime(expiresAtMs) || null;
}

/** A label with an icon keeps it: the text goes into its text span. */
function textTarget(el: HTMLElement): HTMLElement {
  return el.querySelector<HTMLElement>('[data-expiration-text], span') ?? el;
}

function setText(el: HTMLElement, text: string): void {
  textTarget(el).textContent = text;
}

function fillBanner(el: HTMLElement, hub: boolean, info: ExpiryInfo, now: number): void {
  const clear = () => {
    setText(el, '');
    el.removeAttribute('data-state');
    el.hidden = true;
  };
  if (info.expiresAtMs === null) return clear();
  const remaining = info.expiresAtMs - now;
  const expired = remaining <= 0;
  const days = Math.max(0, Math.ceil(remaining / DAY_MS));
  if (!expired && days > WARN_DAYS) return clear();
  el.hidden = false;
  el.setAttribute('data-state', expired ? 'expired' : days <= CRITICAL_DAYS ? 'critical' : 'warning');
  if (expired) setText(el, hub && info.dateText ? t('expiration.expiredOn', { date: info.dateText }) : t('expiration.expired'));
  else setText(el, days === 1 ? t('expiration.daysOne') : t('expiration.daysOther', { n: days }));
}

/** Fills the labels under `root` from what is known of the expiry. */
export function fillExpirationLabels(info: ExpiryInfo, now: number = Date.now(), root: ParentNode = document): void {
  for (const el of root.querySelectorAll<HTMLElement>(`[${EXPIRY_ATTR}]`)) {
    const kind = el.getAttribute(EXPIRY_ATTR) ?? '';
    if (kind === 'banner' || kind === 'hub-banner') fillBanner(el, kind === 'hub-banner', info, now);
    else {
      const text = kind === 'raw' ? (info.dateText ?? '-') : info.dateText ? t('settings.about.expiresOn', { date: info.dateText }) : '';
      setText(el, text);
      el.hidden = !text;
    }
  }
}

const NO_DATE: ExpiryInfo = { dateText: null, expiresAtMs: null };

export async function injectExpirationDate(): Promise<void> {
  if (typeof document === 'undefined' || !document.querySelector(`[${EXPIRY_ATTR}]`)) return;
  try {
    await initI18n();
  } catch {
    // The English texts stand in.
  }
  const entry = await getActiveEntry();
  const creds = entryToCreds(entry);
  if (!entry || !creds.host || !creds.user || !creds.pass) return fillExpirationLabels(NO_DATE);
  try {
    await ensureUserInfo(creds, entry._id);
  } catch (e) {
    logger.warn('[nk:account-info] expiry lookup failed:', e);
  }
  const expiresAtMs = getExpirationMsSync(entry._id);
  if (expiresAtMs === null) return fillExpirationLabels(NO_DATE);
  fillExpirationLabels({ dateText: formatExpiryDate(expiresAtMs), expiresAtMs });
}
