// @vitest-environment node
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import en from '../locales/en.json';

// Every message key that static markup names must exist: a missing one shows the raw key
// to the user as soon as another language is active.
const ROOTS = ['src/pages', 'src/layouts', 'src/components'];
const SOURCE = /\.(astro|svelte)$/;

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : SOURCE.test(name) ? [p] : [];
  });
}

function keysIn(text: string): string[] {
  const keys: string[] = [];
  for (const m of text.matchAll(/data-i18n(?:-key|-html)?="([^"{}]+)"/g)) keys.push(m[1]);
  for (const m of text.matchAll(/data-i18n-attr=\{?[`"]([^"`]+)[`"]/g)) {
    for (const pair of m[1].split(';')) {
      const k = pair.split(':')[1]?.trim();
      if (k && !k.includes('$')) keys.push(k);
    }
  }
  for (const m of text.matchAll(/\b(?:key|t)\(?\s*[:(]\s*'([a-z][\w.]+)'/g)) keys.push(m[1]);
  return keys;
}

describe('message keys named by the markup', () => {
  const sources = ROOTS.flatMap(files);
  const catalogue = en as Record<string, unknown>;

  it('finds the markup', () => {
    expect(sources.length).toBeGreaterThan(40);
  });

  it.each(sources)('%s names only known keys', (file) => {
    const missing = keysIn(readFileSync(file, 'utf8')).filter((k) => typeof catalogue[k] !== 'string');
    expect(missing).toEqual([]);
  });
});
