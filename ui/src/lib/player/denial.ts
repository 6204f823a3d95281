/**
 * Access denials of IPTV stream servers: on a 401 or 403 they say why in a response header
 * named by the operator's endpoint map, in a JSON body, or only in words. The code decides
 * between asking for a new token, waiting for a free connection, and giving up with a message.
 */
import { CATEGORY_NETWORK, httpFailure } from './errors';
import { playerServices } from '../base/index';

export type DenialCode = string;

const PATTERNS: [RegExp, DenialCode][] = [
  [/ip connection limit/i, 'ip_limit'],
  [/max\s*connection|too many connection|connection limit/i, 'max_connections'],
  [/account expired/i, 'account_expired'],
  [/account banned/i, 'account_banned'],
  [/account disabled/i, 'account_disabled'],
  [/geo-?blocked/i, 'geo_blocked'],
  [/vpn|proxy not allowed/i, 'vpn_blocked'],
  [/not included in your package/i, 'not_in_package'],
  [/device locked/i, 'device_locked'],
  [/temporarily blocked/i, 'ip_blocked'],
  [/token invalid or expired/i, 'token_expired'],
  [/connection terminated/i, 'terminated'],
];

function headerValue(headers: Record<string, string>, name: string): string {
  if (!name) return '';
  const v = headers[name.toLowerCase()] ?? headers[name];
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

function jsonCode(text: string): string {
  try {
    const body = JSON.parse(text) as unknown;
    const code = body && typeof body === 'object' ? (body as { code?: unknown }).code : undefined;
    return typeof code === 'string' ? code.trim().toLowerCase() : '';
  } catch {
    return '';
  }
}

/** The denial code of a 401 or 403 answer, else null. */
export function accessDenialCode(err: unknown): DenialCode | null {
  const http = httpFailure(err);
  if (!http || (http.status !== 401 && http.status !== 403)) return null;
  const fromHeader = headerValue(http.headers, playerServices().denyHeader());
  if (fromHeader) return fromHeader;
  const fromJson = jsonCode(http.text);
  if (fromJson) return fromJson;
  for (const [pattern, code] of PATTERNS) if (pattern.test(http.text)) return code;
  return http.status === 401 ? 'token_expired' : 'forbidden';
}

export interface DenialMessage {
  key: string;
  retry: boolean;
}

export const denialMessages: Readonly<Record<string, DenialMessage>> = Object.freeze({
  account_expired: { key: 'detail.denied.accountExpired', retry: false },
  account_banned: { key: 'detail.denied.accountDisabled', retry: false },
  account_disabled: { key: 'detail.denied.accountDisabled', retry: false },
  account_inactive: { key: 'detail.denied.accountDisabled', retry: false },
  not_in_package: { key: 'detail.denied.notInPackage', retry: false },
  geo_blocked: { key: 'detail.denied.geoBlocked', retry: false },
  vpn_blocked: { key: 'detail.denied.vpnBlocked', retry: false },
  device_locked: { key: 'detail.denied.deviceLocked', retry: false },
  ip_blocked: { key: 'detail.denied.ipBlocked', retry: true },
  terminated: { key: 'detail.denied.terminated', retry: true },
});

const NETWORK_DETAIL = /^shaka:network:(\d+) (.+)$/s;

/** The denial inside a give-up detail of the form "shaka:network:{code} {data JSON}". */
export function denialFromErrorText(detail: string | null | undefined): DenialCode | null {
  const m = NETWORK_DETAIL.exec(detail ?? '');
  if (!m) return null;
  let data: unknown;
  try {
    data = JSON.parse(m[2]);
  } catch {
    return null;
  }
  if (!Array.isArray(data)) return null;
  return accessDenialCode({ category: CATEGORY_NETWORK, code: Number(m[1]), data });
}

/** The message key and retry offer for a give-up detail, when it was a known denial. */
export function denialVerdict(detail: string | null | undefined): DenialMessage | null {
  const code = denialFromErrorText(detail);
  return code ? (denialMessages[code] ?? null) : null;
}
