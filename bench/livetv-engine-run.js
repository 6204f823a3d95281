// The side of the live TV engine benchmark that runs inside JavaScriptCore's shell, after the
// bundle (which sets globalThis.__nkLiveBench). The task, as JSON in the first argument, names
// the list's size, the rounds and the typing; the answer is one JSON line per key with its
// times, ours and the reference's, and the time the list's first paint took.
(function (argv) {
  const task = JSON.parse(argv[0]);
  const B = globalThis.__nkLiveBench;
  const now = () => preciseTime() * 1000;
  const all = B.channels(task.channels);
  const favorites = new Set(all.filter((_, i) => i % 997 === 0).map((r) => r.id));
  // One category hidden by the user, as the filter of the list's chips and search sees it.
  const hidden = String(all[0].category).trim();
  const allowed = (key) => key !== hidden;
  const input = (query, sort, within) => ({ all, category: '', query, sort, favorites, recents: [], categoryAllowed: allowed, within });

  // The paint of the list, as the page does it on load: every channel, the chips' counts,
  // then once per sort the user picks.
  let t0 = now();
  B.filterChannels(input('', 'default', null));
  B.chipCounts(all, favorites, allowed);
  const paintMs = now() - t0;
  for (const s of task.sorts) if (s !== 'default') B.filterChannels(input('', s, null));

  const keys = [];
  for (const { sort, typed } of task.typing) {
    typed.forEach((query, k) => keys.push({ sort, query, first: k === 0, ours: [], reference: [] }));
  }
  for (let r = 0; r < task.rounds; r++) {
    let previous = null;
    for (const key of keys) {
      if (key.first) previous = null;
      const within = previous && B.queryNarrows(previous.query, key.query) ? previous.rows : null;
      t0 = now();
      const rows = B.filterChannels(input(key.query, key.sort, within));
      // The page counts again only when the favourites or filters changed; a key asks anyway.
      B.chipCounts(all, favorites, allowed);
      key.ours.push(now() - t0);
      previous = { query: key.query, rows };
      key.count = rows.length;
      if (key.sort === 'default') {
        t0 = now();
        const ref = B.straightforward(all, key.query, favorites, allowed);
        key.reference.push(now() - t0);
        key.agrees = ref.rows.length === rows.length && ref.rows.every((row, i) => row === rows[i]);
      }
    }
  }
  print(JSON.stringify({ paintMs, keys }));
})(arguments);
