/**
 * The documentation page frames the product's documentation site. The page is left out of
 * the client router and its script is inlined, so these functions stay self-contained:
 * the page inlines their source text.
 */

export const DOCS_BASE = 'https://docs.pelutv.app';

/** Only a plain site path survives: no "..", blanks, query, fragment or scheme. */
export function sanitizePath(raw: string | null | undefined): string {
  var p = String(raw == null ? '' : raw)
    .replace(/[^A-Za-z0-9/_-]/g, '')
    .replace(/^\/+/, '');
  if (p !== '' && p.charAt(p.length - 1) !== '/') p += '/';
  return p;
}

export function buildSrc(base: string, path: string): string {
  var url = new URL(base.replace(/\/+$/, '') + '/' + path);
  url.searchParams.set('embed', '1');
  url.searchParams.set('theme', 'dark');
  return url.toString();
}

export function docsFrameStep(base: string, sanitize: typeof sanitizePath, build: typeof buildSrc): void {
  var doc = document;
  var origin = new URL(base).origin;
  var pre = doc.createElement('link');
  pre.rel = 'preconnect';
  pre.href = origin;
  pre.crossOrigin = '';
  doc.head.appendChild(pre);

  var frame = doc.getElementById('nk-docs-frame') as HTMLIFrameElement | null;
  var skeleton = doc.getElementById('nk-docs-skeleton');
  if (!frame) return;
  var path = sanitize(new URLSearchParams(location.search).get('p'));
  frame.addEventListener('load', function () {
    if (skeleton) skeleton.hidden = true;
    frame!.hidden = false;
  });
  // The address goes last, once the load listener is in place.
  frame.src = build(base, path);
}

export const DOCS_FRAME_SCRIPT =
  `(${docsFrameStep.toString()})(${JSON.stringify(DOCS_BASE)},${sanitizePath.toString()},${buildSrc.toString()});`;
