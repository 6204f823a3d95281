// What the live TV engine benchmark bundles for JavaScriptCore's shell: the channel list's
// filter as the page ships it, a straightforward refilter beside it as the reference, and
// the catalogue generator.
import { chipCounts, filterChannels, queryNarrows } from '../ui/src/lib/livetv/channels.ts';
import { categoryKey } from '../ui/src/lib/catalogue/rows.ts';
import { foldSearchText, matchScore } from '../ui/src/lib/base/text.ts';
import { generateCatalogue } from '../tests/fixtures/catalogue.mjs';

/**
 * The reference: every key scores every row of the category one by one, sorts the matches
 * with a comparator that looks up each row's place, and counts the chips over all rows.
 */
function straightforward(all, query, favorites, allowed) {
  const tokens = foldSearchText(query).split(' ').filter(Boolean);
  const digits = /^\d+$/.test(query.trim()) ? query.trim() : null;
  const at = new Map(all.map((r, i) => [r, i]));
  const scored = [];
  for (const r of all) {
    if (!allowed(categoryKey(r.category))) continue;
    let s = matchScore(r.norm, tokens);
    if (digits !== null) {
      for (const v of [r.id, r.chno]) {
        const t = v === undefined || v === null ? '' : String(v);
        if (t === digits) s = Math.max(s, 1000);
        else if (t && t.startsWith(digits)) s = Math.max(s, 500);
      }
    }
    if (s > 0) scored.push([r, s]);
  }
  scored.sort((a, b) => b[1] - a[1] || at.get(a[0]) - at.get(b[0]));
  const counts = { all: all.filter((r) => allowed(categoryKey(r.category))).length, favorites: all.filter((r) => favorites.has(r.id)).length };
  return { rows: scored.map((x) => x[0]), counts };
}

function channels(n) {
  const c = generateCatalogue({ seed: 3, live: n, vod: 0, series: 0, categories: 40 });
  const names = new Map(c.liveCategories.map((x) => [x.category_id, x.category_name]));
  return c.liveStreams.map((s) => {
    const category = names.get(s.category_id) ?? '';
    return { id: s.stream_id, name: s.name, category, logo: null, chno: s.num, norm: foldSearchText(`${s.name} ${category}`) };
  });
}

globalThis.__nkLiveBench = { chipCounts, filterChannels, queryNarrows, straightforward, channels };
