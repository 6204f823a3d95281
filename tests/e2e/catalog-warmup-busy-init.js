// A busy page, as on a loaded machine: work that waits for idle time without a limit of its
// own (the islands that wake when the page is idle) comes only after the warm-up, which waits
// with a limit, has begun. Goes after catalog-warmup-init.js, whose record it notes this in.
(() => {
  const idle = window.requestIdleCallback ? window.requestIdleCallback.bind(window) : (fn) => setTimeout(fn, 0);
  const held = [];
  let released = null;
  const release = (why) => {
    if (released) return;
    released = why;
    if (window.__nkWarmRec) window.__nkWarmRec.idleHeldUntil = why;
    for (const fn of held.splice(0)) idle(fn);
  };
  document.addEventListener("nk:catalog-warming-start", () => setTimeout(() => release("the warm-up began"), 1000), { once: true });
  // A page that starts no warm-up (the sign-in page) is not held for long.
  setTimeout(() => release("no warm-up"), 8000);
  window.requestIdleCallback = (fn, opts) => {
    if ((opts && opts.timeout) || released) return idle(fn, opts);
    held.push(fn);
    return 0;
  };
})();
