// Records what a page shows of a catalogue warm-up: the document events of the warm-up, whether
// the warming strip appeared, and the backend job's "kind done" events (which only a warm-up
// through the backend job sends).
(() => {
  const rec = { events: [], stripShown: false, kindDone: [] };
  window.__nkWarmRec = rec;
  for (const name of ["nk:catalog-warming-start", "nk:catalog-warming-progress", "nk:catalog-warmed"]) {
    document.addEventListener(name, (e) => rec.events.push({ type: e.type, detail: e.detail }));
  }
  new MutationObserver(() => {
    if (document.querySelector(".warming-strip")) rec.stripShown = true;
  }).observe(document.documentElement, { childList: true, subtree: true });
  window.__NK_BRIDGE__?.listen("nk:warmup-kind-done", (p) => rec.kindDone.push(p && p.kind)).catch(() => {});
})();
