import { afterEach, describe, expect, it } from 'vitest';
import { fillExpirationLabels } from './expiry';

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

function page() {
  document.body.innerHTML = `
    <p data-account-expiration="banner"></p>
    <p data-account-expiration="hub-banner"></p>
    <span data-account-expiration="raw"></span>
    <span data-account-expiration="" hidden></span>
    <a data-account-expiration="banner" hidden><svg></svg><span class="label"></span></a>`;
  const [banner, hub, raw, sentence, rail] = document.body.querySelectorAll<HTMLElement>('[data-account-expiration]');
  return { banner, hub, raw, sentence, rail };
}

afterEach(() => document.body.replaceChildren());

describe('fillExpirationLabels', () => {
  it.each([
    ['36 hours ahead', NOW + 36 * HOUR, 'critical', 'Expires in 2 days', 'Expires in 2 days'],
    ['one hour ahead', NOW + HOUR, 'critical', 'Expires in 1 day', 'Expires in 1 day'],
    ['exactly 7 days ahead', NOW + 7 * DAY, 'warning', 'Expires in 7 days', 'Expires in 7 days'],
    ['3 days ahead', NOW + 3 * DAY, 'warning', 'Expires in 3 days', 'Expires in 3 days'],
    ['at this very moment', NOW, 'expired', 'Account expired', 'Account expired on D. Contact your provider to renew.'],
    ['yesterday', NOW - DAY, 'expired', 'Account expired', 'Account expired on D. Contact your provider to renew.'],
  ])('%s', (_name, expiresAtMs, state, bannerText, hubText) => {
    const { banner, hub, raw, sentence, rail } = page();
    fillExpirationLabels({ dateText: 'D', expiresAtMs }, NOW);
    expect(rail.querySelector('svg')).not.toBeNull();
    expect(rail.querySelector('.label')?.textContent).toBe(bannerText);
    expect(sentence.hidden).toBe(false);
    expect(banner.getAttribute('data-state')).toBe(state);
    expect(banner.hidden).toBe(false);
    expect(banner.textContent).toBe(bannerText);
    expect(hub.textContent).toBe(hubText);
    expect(raw.textContent).toBe('D');
    expect(sentence.textContent).toBe('Account expires D');
  });

  it.each([
    ['10 days ahead', { dateText: 'D', expiresAtMs: NOW + 10 * DAY }, 'D', 'Account expires D'],
    ['7 days and a minute ahead', { dateText: 'D', expiresAtMs: NOW + 7 * DAY + 60_000 }, 'D', 'Account expires D'],
    ['no expiry', { dateText: null, expiresAtMs: null }, '-', ''],
  ])('%s hides the banners', (_name, info, rawText, sentenceText) => {
    const { banner, hub, raw, sentence } = page();
    banner.setAttribute('data-state', 'warning');
    banner.textContent = 'old';
    fillExpirationLabels(info, NOW);
    for (const el of [banner, hub]) {
      expect(el.hidden).toBe(true);
      expect(el.textContent).toBe('');
      expect(el.hasAttribute('data-state')).toBe(false);
    }
    expect(raw.textContent).toBe(rawText);
    expect(sentence.textContent).toBe(sentenceText);
    expect(sentence.hidden).toBe(!sentenceText);
  });
});
