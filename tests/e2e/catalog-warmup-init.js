// Records what a page shows of a catalogue warm-up: the document events of the warm-up, whether
// the warming strip appeared, and the backend job's "kind done" events (which only a warm-up
// through the backend job sends). Whether the strip appeared is kept across the page loads of
// one run: the sign-in's profile move reloads the page, and when the job ended before that the
// next page reads the staged lists at once, too soon for a strip of its own.
(() => {
  const SEEN = "nk_test_warming_strip_seen";
  const rec = { events: [], stripShown: sessionStorage.getItem(SEEN) === "1", kindDone: [] };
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
  window.__NK_BRIDGE__?.listen("nk:warmup-kind-done", (p) => rec.kindDone.push(p && p.kind)).catch(() => {});
})();
