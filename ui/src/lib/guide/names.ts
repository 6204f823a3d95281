/**
 * Guide channels and playlist channels are named by different parties: names are compared
 * after folding case, accents, quality tags and punctuation. A folded name that two guide
 * channels share matches neither, rather than the wrong one.
 */

export const AMBIGUOUS: unique symbol = Symbol('ambiguous guide channel name');
export type NameIndex = Map<string, string | typeof AMBIGUOUS>;

const QUALITY = /(^|[^a-z0-9_]|[ _.-])(?:fhd|uhd|hevc|h\.264|h264|h\.265|h265|sd1|hd1|hd|sd|4k|hq)(?=$|[^a-z0-9_]|[ _.-])/g;

export function normalizeChannelName(name: string | null | undefined): string {
  if (!name) return '';
  let s = String(name).toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
  s = s.replace(QUALITY, ' ');
  return s.replace(/[^\p{L}\p{N}+]/gu, '');
}

export function buildNameIndex(names: Map<string, string> | null | undefined): NameIndex {
  const index: NameIndex = new Map();
  for (const [id, name] of names ?? []) {
    const key = normalizeChannelName(name);
    if (!key) continue;
    const held = index.get(key);
    if (held === undefined) index.set(key, id);
    else if (held !== id) index.set(key, AMBIGUOUS);
  }
  return index;
}

export function lookupNameIndex(name: string | null | undefined, index: NameIndex | null | undefined): string {
  if (!index || index.size === 0) return '';
  const key = normalizeChannelName(name);
  if (!key) return '';
  const id = index.get(key);
  return typeof id === 'string' ? id : '';
}
