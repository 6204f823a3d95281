// Times each refilter of the live TV list as the search box's typing delay runs it: from the
// call to its return (the search, sort, chips and the list's new rows), and to the first
// turn after the frame that follows it (the list's redraw: a timer set from that frame's
// animation callback runs once the frame is drawn). Also how long after the key the call
// came, which holds the typing delay and any lateness of its timer.
(() => {
  const keys = (window.__nkSearchKeys = []);
  let typedAt = 0;
  document.addEventListener("input", (e) => {
    if (e.target && e.target.id === "search") typedAt = performance.now();
  }, true);
  const hook = (page) => {
    if (!page || page.__nkTimed) return;
    page.__nkTimed = true;
    const apply = page.applyChannelFilter;
    page.applyChannelFilter = function (...args) {
      const t0 = performance.now();
      const out = apply.apply(this, args);
      const rec = { query: this.nodes.search.value, shown: this.visible.length, afterKey: t0 - typedAt, work: performance.now() - t0 };
      requestAnimationFrame(() => setTimeout(() => {
        rec.drawn = performance.now() - t0;
        keys.push(rec);
      }, 0));
      return out;
    };
  };
  let page;
  Object.defineProperty(window, "__nkLiveTv", { configurable: true, get: () => page, set: (p) => { page = p; hook(p); } });
})();
