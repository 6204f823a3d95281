import { describe, expect, it } from 'vitest';
import { DOCS_BASE, DOCS_FRAME_SCRIPT, buildSrc, sanitizePath } from './docs-frame';

describe('documentation path', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['getting-started', 'getting-started/'],
    ['/guide/live_tv/', 'guide/live_tv/'],
    ['///guide', 'guide/'],
    ['../../etc/passwd', 'etc/passwd/'],
    ['guide/a b', 'guide/ab/'],
    ['guide?x=1#top', 'guidex1top/'],
    ['https://evil.example/x', 'https//evilexample/x/'],
    ['//evil.example', 'evilexample/'],
    ['%2e%2e/secret', '2e2e/secret/'],
    ['ﾃスト/guide', 'guide/'],
  ])('%j becomes %j', (raw, path) => {
    expect(sanitizePath(raw)).toBe(path);
  });

  it('always asks for the embedded dark look on the site itself', () => {
    const src = new URL(buildSrc(DOCS_BASE, sanitizePath('../a b/c?d')));
    expect(src.origin).toBe(new URL(DOCS_BASE).origin);
    expect(src.pathname).toBe('/ab/cd/');
    expect(src.searchParams.get('embed')).toBe('1');
    expect(src.searchParams.get('theme')).toBe('dark');
    expect(buildSrc(DOCS_BASE, '')).toBe(`${DOCS_BASE}/?embed=1&theme=dark`);
  });

  it('the inlined script shows the frame once it has loaded', () => {
    // A stand-in element: a real frame here would go and fetch the site.
    document.body.innerHTML = '<p id="nk-docs-skeleton">Loading</p><div id="nk-docs-frame" hidden></div>';
    history.replaceState(null, '', '/docs?p=../guide%20one');
    new Function(DOCS_FRAME_SCRIPT)();
    const frame = document.getElementById('nk-docs-frame') as HTMLElement & { src?: string };
    expect(frame.src).toBe(`${DOCS_BASE}/guideone/?embed=1&theme=dark`);
    const pre = document.head.querySelector('link[rel="preconnect"]')!;
    expect(pre.getAttribute('href')).toBe(new URL(DOCS_BASE).origin);
    expect(pre.getAttribute('crossorigin')).toBe('');
    expect(frame.hidden).toBe(true);
    frame.dispatchEvent(new Event('load'));
    expect(frame.hidden).toBe(false);
    expect(document.getElementById('nk-docs-skeleton')!.hidden).toBe(true);
  });
});
