// Notes how long the page's main thread went without giving a timer its turn: a timer asks
// to run every 4 ms, and every turn that came more than 50 ms late was held up by a task
// that long. (WebKit has no "longtask" entries for a PerformanceObserver.)
(() => {
  const gaps = { max: 0, over50: 0, worst: [], since: performance.now() };
  window.__nkGaps = gaps;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const late = now - last;
    if (late > 50) {
      gaps.over50++;
      gaps.worst.push([Math.round(last), Math.round(late)]);
      gaps.worst.sort((a, b) => b[1] - a[1]);
      gaps.worst.length = Math.min(gaps.worst.length, 8);
    }
    if (late > gaps.max) gaps.max = late;
    last = now;
    setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
})();
// When the catalogue's steps came, on the wall clock the driver reads too: the backend's
// download of a kind, the page's rows of it, the warm-up's end; and each page's start. They
// are kept across the page loads of the run: the sign-in reloads the page it is on, and what
// the pages before the live TV screen did is where part of the time went.
(() => {
  const KEPT = "nk_bench_signin_marks";
  const marks = (window.__nkMarks = JSON.parse(sessionStorage.getItem(KEPT) || "[]"));
  const mark = (what) => {
    marks.push([what, Date.now()]);
    sessionStorage.setItem(KEPT, JSON.stringify(marks));
  };
  mark(`page ${location.pathname}`);
  for (const name of ["nk:catalog-warming-start", "nk:catalog-warming-progress", "nk:catalog-warmed"]) {
    document.addEventListener(name, (e) => mark(`${name.slice(11)} ${(e.detail && e.detail.kind) || ""} ${(e.detail && e.detail.status) || ""}`.trim()));
  }
  window.__NK_BRIDGE__?.listen("nk:warmup-kind-done", (p) => mark(`staged ${p && p.kind}`)).catch(() => {});
})();
