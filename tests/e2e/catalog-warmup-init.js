// Records what a page shows of a catalogue warm-up: the document events of the warm-up, whether
// the warming strip appeared, and the backend job's "kind done" events (which only a warm-up
// through the backend job sends). Whether the strip appeared and the kinds done are kept across
// the page loads of one run: the sign-in's profile move reloads the page, and when the job ended
// before that the next page reads the staged lists at once, too soon for a strip of its own;
// a kind the job finished before the reload was told to the page that was there then.
(() => {
  const SEEN = "nk_test_warming_strip_seen";
  const KINDS = "nk_test_warmup_kinds_done";
  const rec = { events: [], stripShown: sessionStorage.getItem(SEEN) === "1", kindDone: JSON.parse(sessionStorage.getItem(KINDS) || "[]") };
  window.__nkWarmRec = rec;
  for (const name of ["nk:catalog-warming-start", "nk:catalog-warming-progress", "nk:catalog-warmed"]) {
    document.addEventListener(name, (e) => rec.events.push({ type: e.type, detail: e.detail }));
  }
  new MutationObserver(() => {
    if (!rec.stripShown && document.querySelector(".warming-strip")) {
      rec.stripShown = true;
      sessionStorage.setItem(SEEN, "1");
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
  const kindDone = (p) => {
    rec.kindDone.push(p && p.kind);
    sessionStorage.setItem(KINDS, JSON.stringify(rec.kindDone));
  };
  window.__NK_BRIDGE__?.listen("nk:warmup-kind-done", kindDone).catch(() => {});
})();
