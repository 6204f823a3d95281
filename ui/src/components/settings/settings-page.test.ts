// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { setLocale } from '../../lib/i18n/index';
import { accountExpiryLine } from './settings-page';

const NOW = Date.UTC(2026, 5, 15, 12);
const HOUR = 3_600_000;

describe('accountExpiryLine', () => {
  it.each([
    ['36 hours ahead counts 2 days', NOW + 36 * HOUR, true, /· 2 days left$/],
    ['one hour ahead counts 1 day', NOW + HOUR, true, /· 1 day left$/],
    ['past reads expired', NOW - HOUR, true, /^Expired on /],
    ['no expiry, known status', null, true, /^No expiry date$/],
    ['no expiry, unknown status', null, false, /^—$/],
  ])('%s', (_name, expiresAt, known, text) => {
    expect(accountExpiryLine(expiresAt, known, NOW)).toMatch(text);
  });
});

describe('the expiry line in the interface language, not the system\'s', () => {
  const now = new Date(2026, 5, 15, 12).getTime();
  const at = new Date(2026, 6, 1, 12).getTime();
  it.each([
    ['en', 'Expires Jul 1, 2026 · 16 days left', 'Expired on Jul 1, 2026'],
    ['fr', 'Expire le 1 juil. 2026 · encore 16 jours', 'Expiré le 1 juil. 2026'],
    ['ar', 'ينتهي في 01\u200f/07\u200f/2026 · يتبقى 16 يومًا', 'انتهى في 01\u200f/07\u200f/2026'],
  ])('%s', async (locale, ahead, past) => {
    await setLocale(locale);
    expect(accountExpiryLine(at, true, now).replace(/\s/g, ' ')).toContain(ahead);
    expect(accountExpiryLine(at, true, at + 3_600_000).replace(/\s/g, ' ')).toContain(past);
  });
});
