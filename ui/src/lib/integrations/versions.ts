/** Version texts: their order, and the settings page's build-number form. */

function leadingInt(text: string): number {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? 0 : n;
}

function normalise(v: string): { core: number[]; pre: string } {
  let text = String(v ?? '');
  if (text.startsWith('v') || text.startsWith('V')) text = text.slice(1);
  const plus = text.indexOf('+');
  if (plus >= 0) text = text.slice(0, plus);
  const dash = text.indexOf('-');
  const core = dash >= 0 ? text.slice(0, dash) : text;
  const pre = dash >= 0 ? text.slice(dash + 1) : '';
  return { core: core.split('.').map(leadingInt), pre };
}

const LETTERS_THEN_DIGITS = /^([A-Za-z]+)([0-9]+)$/;
const ALL_DIGITS = /^[0-9]+$/;

function preIdentifiers(pre: string): string[] {
  const out: string[] = [];
  for (const part of pre.split('.')) {
    const m = LETTERS_THEN_DIGITS.exec(part);
    if (m) out.push(m[1], m[2]);
    else out.push(part);
  }
  return out;
}

function sign(n: number): -1 | 0 | 1 {
  return n > 0 ? 1 : n < 0 ? -1 : 0;
}

function comparePre(a: string, b: string): -1 | 0 | 1 {
  const x = preIdentifiers(a);
  const y = preIdentifiers(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) {
    const p = x[i];
    const q = y[i];
    const pd = ALL_DIGITS.test(p);
    const qd = ALL_DIGITS.test(q);
    if (pd && qd) {
      const c = sign(Number(p) - Number(q));
      if (c !== 0) return c;
    } else if (pd) return -1;
    else if (qd) return 1;
    else if (p !== q) return p < q ? -1 : 1;
  }
  return sign(x.length - y.length);
}

/** -1, 0 or 1 as version a is lower than, equal to or higher than version b. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = normalise(a);
  const y = normalise(b);
  const n = Math.max(x.core.length, y.core.length);
  for (let i = 0; i < n; i++) {
    const c = sign((x.core[i] ?? 0) - (y.core[i] ?? 0));
    if (c !== 0) return c;
  }
  if (!x.pre && !y.pre) return 0;
  if (!x.pre) return 1;
  if (!y.pre) return -1;
  return comparePre(x.pre, y.pre);
}

const PLAIN_TRIPLE = /^(\d+)\.(\d+)\.(\d+)$/;

/** The settings page's version value: "1.8.0 (10800)", any other text as it is, "—" for none. */
export function versionWithBuildNumber(version: string | null | undefined): string {
  if (!version) return '—';
  const m = PLAIN_TRIPLE.exec(version);
  if (!m) return version;
  const n = Number(m[1]) * 10000 + Number(m[2]) * 100 + Number(m[3]);
  return `${version} (${n})`;
}
