// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { compareVersions, versionWithBuildNumber } from './versions';

describe('compareVersions', () => {
  // [lower, higher] or [a, b] that are equal; each pair is checked both ways round.
  it.each([
    ['1.8.0', '1.8.1', -1],
    ['v1.9', '1.9.0', 0],
    ['V1.9.0', '1.9', 0],
    ['1.9.0+5', '1.9.0', 0],
    ['1.9.0-rc1', '1.9.0', -1],
    ['1.9.0-beta2', '1.9.0-beta10', -1],
    ['1.9.0-alpha', '1.9.0-beta', -1],
    ['1.9.0-1', '1.9.0-alpha', -1],
    ['1.9.0-beta', '1.9.0-beta.1', -1],
    ['1.x', '1.0', 0],
    ['1.10.0', '1.9.9', 1],
    ['2', '1.99.99', 1],
    [' 3.1', '3.1.0', 0],
    ['1.2.3abc', '1.2.3', 0],
    ['1.9.0-rc.2', '1.9.0-rc.10', -1],
    ['1.9.0-B', '1.9.0-a', -1],
    ['', '0.0.0', 0],
  ] as const)('%s against %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(expected === 0 ? 0 : -expected);
  });
});

describe('versionWithBuildNumber', () => {
  it.each([
    ['1.8.0', '1.8.0 (10800)'],
    ['2.10.3', '2.10.3 (21003)'],
    ['1.8.0-rc1', '1.8.0-rc1'],
    ['1.8', '1.8'],
    [null, '—'],
    ['', '—'],
  ])('%s shows as %s', (v, shown) => {
    expect(versionWithBuildNumber(v)).toBe(shown);
  });
});
