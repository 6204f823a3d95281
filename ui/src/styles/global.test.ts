// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { compile } from 'tailwindcss';
import { beforeAll, describe, expect, it } from 'vitest';

const require = createRequire(__filename);
const stylesDir = __dirname;
const source = readFileSync(resolve(stylesDir, 'global.css'), 'utf8');

async function build(candidates: string[]): Promise<string> {
  const compiler = await compile(source, {
    base: stylesDir,
    loadStylesheet: async (id: string, base: string) => {
      if (id === 'tailwindcss') {
        const path = require.resolve('tailwindcss/index.css');
        return { path, base: dirname(path), content: readFileSync(path, 'utf8') };
      }
      // The sheet's own parts, and nothing from elsewhere.
      if (!id.startsWith('./')) throw new Error(`unexpected import ${id}`);
      const path = resolve(base, id);
      return { path, base: dirname(path), content: readFileSync(path, 'utf8') };
    },
  });
  return compiler.build(candidates);
}

/** The rules generated for one class alone (its declarations and wrapping at-rules). */
async function rulesFor(candidate: string): Promise<string> {
  const [without, withIt] = await Promise.all([build([]), build([candidate])]);
  return withIt.length > without.length ? withIt : '';
}

let sheet = '';
beforeAll(async () => {
  sheet = await build([]);
});

describe('utility classes from the tokens', () => {
  it.each([
    ['bg-surface-2', 'background-color: var(--color-surface-2)'],
    ['text-fg-3', 'color: var(--color-fg-3)'],
    ['border-line', 'border-color: var(--color-line)'],
    ['bg-accent-soft', 'background-color: var(--color-accent-soft)'],
    ['bg-bg/75', 'var(--color-bg) 75%'],
    ['text-2xs', 'font-size: var(--text-2xs)'],
    ['text-label', 'letter-spacing: var(--tw-tracking, var(--text-label--letter-spacing))'],
    ['text-eyebrow', 'letter-spacing: var(--tw-tracking, var(--text-eyebrow--letter-spacing))'],
    ['max-w-480', 'max-width: calc(var(--spacing) * 480)'],
    ['rounded-2xl', 'border-radius: var(--radius-2xl)'],
    ['pointer-coarse:hidden', '@media (pointer: coarse)'],
    ['landscape-phone:hidden', '@media (orientation: landscape) and (max-height: 500px)'],
    ['rtl:-scale-x-100', 'rtl'],
    ['sm:flex', '40rem'],
    ['md:flex', '48rem'],
    ['lg:flex', '64rem'],
    ['xl:flex', '80rem'],
    ['2xl:flex', '96rem'],
  ])('%s', async (candidate, expected) => {
    expect(await rulesFor(candidate)).toContain(expected);
  });

  it.each(['bg-red-500', 'text-slate-400', 'border-zinc-700'])('%s does not exist: there is one palette', async (candidate) => {
    expect(await rulesFor(candidate)).toBe('');
  });

  it('the theme carries the design values, with sRGB fallbacks', async () => {
    const css = await build(['bg-bg', 'text-fg', 'text-2xs']);
    expect(css).toContain('--color-bg: oklch(16.5% 0.013 255)');
    expect(css).toContain('--color-fg: oklch(97% 0.005 250)');
    expect(css).toContain('--text-2xs--line-height: 1.3');
    expect(css).toMatch(/@supports not \(color: oklch\(0% 0 0\)\)[\s\S]*--color-bg: #0b0f14/);
  });
});

describe('the start-up splash', () => {
  /** Each rule whose selector names the splash, with its whole body (nested blocks included). */
  function splashRules(css: string): Array<[string, string]> {
    const out: Array<[string, string]> = [];
    for (const m of css.matchAll(/([^{};]*\.nk-app-splash[^{};]*)\{/g)) {
      const from = m.index! + m[0].length;
      let depth = 1;
      let i = from;
      for (; i < css.length && depth > 0; i++) {
        if (css[i] === '{') depth++;
        else if (css[i] === '}') depth--;
      }
      out.push([m[1].trim(), css.slice(from, i - 1)]);
    }
    return out;
  }

  it('draws its layers without filters, whose buffers outlive the splash', () => {
    const rules = splashRules(sheet);
    expect(rules.some(([selector]) => selector.endsWith('.nk-app-splash__nebula'))).toBe(true);
    for (const [selector, body] of rules) expect(body, selector).not.toMatch(/(^|[\s;{])(backdrop-)?filter\s*:/);
  });
});

describe('embedded fonts', () => {
  const faces = () => sheet.match(/@font-face\s*{[^}]*}/g) ?? [];

  it('every url in the sheet is a file shipped with the interface, never the network', () => {
    const urls = Array.from(sheet.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g), (m) => m[1]);
    expect(urls.length).toBeGreaterThan(10);
    for (const url of urls) {
      if (url.startsWith('data:')) continue;
      expect(url).not.toMatch(/^[a-z]+:/i);
      expect(existsSync(resolve(stylesDir, url)), url).toBe(true);
    }
  });

  it.each([
    ['Geist Variable', 5, ['100 900']],
    ['Instrument Serif', 2, ['400']],
    ['Pelu Arabic', 4, ['400', '600']],
    ['Pelu Text', 6, ['400', '600']],
  ])('%s: %i faces, weights %j, all swapping', (family, count, weights) => {
    const own = faces().filter((f) => f.includes(`font-family: '${family}'`));
    expect(own).toHaveLength(count);
    for (const f of own) expect(f).toContain('font-display: swap');
    for (const w of weights) expect(own.some((f) => f.includes(`font-weight: ${w};`))).toBe(true);
  });

  // Every other name costs the webview a fontconfig search per size and weight on the first
  // layout, before anything is painted.
  it.each([
    ['--font-sans', 'sans-serif'],
    ['--font-text', 'sans-serif'],
    ['--font-serif', 'serif'],
  ])('%s names the shipped faces, then only %s', (token, generic) => {
    const stack = new RegExp(`${token}:\\s*([^;]+);`).exec(sheet)?.[1];
    expect(stack, token).toBeDefined();
    const names = stack!.split(',').map((n) => n.trim().replace(/^['"]|['"]$/g, ''));
    const shipped = new Set(faces().map((f) => /font-family:\s*'([^']+)'/.exec(f)?.[1]));
    expect(names.at(-1)).toBe(generic);
    for (const name of names.slice(0, -1)) expect(shipped.has(name), `${token}: ${name}`).toBe(true);
  });

  it('the Arabic face lends the sans stack its script, joiners and spaces only', () => {
    const arabic = faces().filter((f) => f.includes("font-family: 'Pelu Arabic'"));
    const ranges = arabic.map((f) => /unicode-range:([^;]*);/.exec(f)?.[1] ?? '').join(',');
    for (const r of ['U+0600-06FF', 'U+0750-077F', 'U+0870-08FF', 'U+FB50-FDFF', 'U+FE70-FEFF', 'U+200C-200F', 'U+0020', 'U+00A0']) {
      expect(ranges).toContain(r);
    }
    expect(ranges).not.toContain('U+0000-00FF');
  });
});
