// Times each refilter of the live TV list as the search box's typing delay runs it: from the
// call to its return (the search, sort, chips and the list's new rows), and to the first
// turn after the frame that follows it (the list's redraw: a timer set from that frame's
// animation callback runs once the frame is drawn). Also how long after the key the call
// came, which holds the typing delay and any lateness of its timer.
// The screen notes each refilter to the test inspector (tests/e2e/test-views-init.js, which
// WebDriver.start puts before this script) as it returns, with when it began.
(() => {
  const keys = (window.__nkSearchKeys = []);
  let typedAt = 0;
  document.addEventListener("input", (e) => {
    if (e.target && e.target.id === "search") typedAt = performance.now();
  }, true);
  window.__nkInspector.listen("livetv.refilter", ({ query, shown, startedAt, filter, chips, rows }) => {
    const rec = { query, shown, afterKey: startedAt - typedAt, work: performance.now() - startedAt, filter, chips, rows };
    requestAnimationFrame(() => {
      // The frame that draws the new list begins: the time to here past the call is the wait
      // for the display, the rest the frame's own style, layout and paint.
      rec.frame = performance.now() - startedAt;
      setTimeout(() => {
        rec.drawn = performance.now() - startedAt;
        keys.push(rec);
      }, 0);
    });
  });
})();
