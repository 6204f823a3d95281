import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The page's markup as the document holds it before its script runs (the components are
// unknown elements here, which is enough to see where the links stand).
function template(page: string): Document {
  const source = readFileSync(resolve(__dirname, '../pages', page), 'utf8');
  const body = source.replace(/^---[\s\S]*?\n---\n/, '').replace(/<script[^>]*\/>/g, '').replace(/<script[\s\S]*?<\/script>/g, '');
  const doc = document.implementation.createHTMLDocument('');
  doc.body.innerHTML = body;
  return doc;
}

describe('the way to the guide', () => {
  it('the live screen links the whole guide outside the side guide, which hides without programmes', () => {
    const doc = template('livetv.astro');
    const links = Array.from(doc.querySelectorAll<HTMLAnchorElement>('a[href="/epg"]'));
    // The side guide starts hidden and stays so for a channel without programmes of its own.
    expect(links.some((a) => a.closest('#epg'))).toBe(true);
    const open = links.filter((a) => !a.closest('[hidden]'));
    expect(open.map((a) => a.id)).toEqual(['livetv-guide-link']);
    expect(open[0].querySelector('[data-i18n]')?.getAttribute('data-i18n')).toBe('livetv.fullGuide');
  });

  it('only an empty guide hides the links to it', () => {
    const css = ['../styles/global.css', '../styles/pages/livetv.css'].map((f) => readFileSync(resolve(__dirname, f), 'utf8')).join('\n');
    for (const rule of css.match(/[^{}]*(?:epg|guide-link)[^{}]*\{[^}]*display:\s*none[^}]*\}/g) ?? []) {
      const selector = rule.slice(0, rule.indexOf('{'));
      // Hidden under an empty guide, or where the side guide's own link stands shown.
      expect(/data-epg-empty|#epg:not\(\[hidden\]\)/.test(selector), selector.trim()).toBe(true);
    }
  });
});
