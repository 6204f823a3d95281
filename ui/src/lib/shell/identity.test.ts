// @vitest-environment node
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import appConfig from '../../../../config/app.json';
import { APP_VERSION, PRODUCT_NAME } from '../base/index';
import { brandParts, documentTitle, versionText } from './identity';

describe('the configured identity', () => {
  it('is the application configuration', () => {
    expect([PRODUCT_NAME, APP_VERSION]).toEqual([appConfig.productName, appConfig.version]);
  });

  it.each<[string, string, string]>([
    ['Pelu TV', 'Pelu', 'TV'],
    ['Some Long Name', 'Some Long', 'Name'],
    ['Solo', 'Solo', ''],
    ['  Padded  Name ', 'Padded ', 'Name'],
  ])('brand parts of %j', (name, lead, accent) => {
    expect(brandParts(name)).toEqual({ lead, accent });
  });

  it('names the documents and the version badge', () => {
    expect(documentTitle('Live TV', 'Other')).toBe('Live TV | Other');
    expect(documentTitle(undefined, 'Other')).toBe('Other');
    expect(versionText('2.0.1', 'Other')).toBe('Other v2.0.1');
  });

  // The shell's markup and scripts name the product only through the identity, so a build
  // with another name shows it everywhere. Font family names and comments do not count.
  it('is written nowhere else in the shell, pages and islands', () => {
    const root = resolve(__dirname, '../..');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(astro|svelte|ts)$/.test(name) && !/\.test\.ts$/.test(name)) files.push(path);
      }
    };
    for (const dir of ['components', 'layouts', 'pages', 'lib']) walk(join(root, dir));
    const word = new RegExp(`\\b${brandParts().lead}\\b`);
    const offenders = files.filter((path) => {
      const code = readFileSync(path, 'utf8')
        .replace(/\/\*[\s\S]*?\*\//g, '')
        .replace(/<!--[\s\S]*?-->/g, '')
        .replace(/^\s*\/\/.*$/gm, '');
      return code.includes(PRODUCT_NAME) || word.test(code);
    });
    expect(offenders).toEqual([]);
  });
});
