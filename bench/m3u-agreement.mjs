// The check that ours and both M3U peers read a playlist alike, before any of them is timed:
// a parser that got faster by reading less would fail here. Shared by the Node and the
// JavaScriptCore benchmarks.

/** Every field that ours and the peers all give, with how each of them spells it. */
export const AGREED_FIELDS = [
  ['name', (e) => e.name, (i) => i.name, (c) => c.name],
  ['url', (e) => e.url, (i) => i.url, (c) => c.url],
  ['tvg-id', (e) => e.tvgId ?? '', (i) => i.tvg.id, (c) => c.tvgId],
  ['tvg-name', (e) => e.tvgName ?? '', (i) => i.tvg.name, (c) => c.tvgName],
  ['tvg-logo', (e) => e.logo ?? '', (i) => i.tvg.logo, (c) => c.tvgLogo],
  ['group-title', (e) => e.category ?? '', (i) => i.group.title, (c) => c.groupTitle],
  ['user agent', (e) => e.userAgent ?? '', (i) => i.http['user-agent'], null],
];

/** Where our entries and the peers' items (iptv-playlist-parser) and channels (@iptv/playlist) differ first, or null. */
export function disagreement(mine, items, channels) {
  if (items.length !== mine.length || channels.length !== mine.length)
    return `entries: ours ${mine.length}, iptv-playlist-parser ${items.length}, @iptv/playlist ${channels.length}`;
  for (let k = 0; k < mine.length; k++) {
    for (const [what, a, b, c] of AGREED_FIELDS) {
      const want = a(mine[k]);
      if (b(items[k]) !== want || (c && (c(channels[k]) ?? '') !== want))
        return `entry ${k}: ${what} is ${JSON.stringify(want)} in ours, ${JSON.stringify(b(items[k]))} and ${JSON.stringify(c?.(channels[k]))} in the peers`;
    }
  }
  return null;
}
