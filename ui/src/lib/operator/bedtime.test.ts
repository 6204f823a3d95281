import { afterEach, describe, expect, it } from 'vitest';
import { formatBedtime, getBedtime, isBedtime, setBedtime } from './bedtime';

const at = (h: number, m: number) => new Date(2026, 5, 15, h, m);

afterEach(() => localStorage.clear());

describe('isBedtime', () => {
  it.each([
    ['21:30', 21, 29, false],
    ['21:30', 21, 30, true],
    ['21:30', 23, 59, true],
    ['21:30', 0, 0, true],
    ['21:30', 2, 0, true],
    ['21:30', 5, 59, true],
    ['21:30', 6, 0, false],
    ['21:30', 12, 0, false],
    ['19:00', 18, 59, false],
    ['22:00', 22, 0, true],
    [null, 2, 0, false],
    ['23:00', 23, 30, false],
  ])('%s at %i:%i -> %s', (choice, h, m, locked) => {
    expect(isBedtime(choice, at(h, m))).toBe(locked);
  });
});

describe('stored bedtime', () => {
  it('keeps only the fixed choices, per profile', () => {
    setBedtime('kid', '20:30');
    expect(getBedtime('kid')).toBe('20:30');
    expect(getBedtime('other')).toBeNull();
    localStorage.setItem('nk_kids_bedtime:kid', '23:00');
    expect(getBedtime('kid')).toBeNull();
    setBedtime('kid', '20:30');
    setBedtime('kid', 'late');
    expect(localStorage.getItem('nk_kids_bedtime:kid')).toBeNull();
  });

  it('formats by locale: 12-hour in en-US, 24-hour in French', () => {
    expect(formatBedtime('19:30', 'en-US')).toMatch(/^7:30\s?PM$/);
    expect(formatBedtime('19:30', 'fr')).toBe('19:30');
  });
});
