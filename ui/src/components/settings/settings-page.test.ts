// @vitest-environment node
import { describe, expect, it } from 'vitest';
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
