// The end-to-end tests' window onto the screens: each screen registers its view by name
// (ui/src/lib/base/test-views.ts) and a driver reads it, e.g.
//   const live = window.__nkInspector.view('livetv'); return live && live.tune();
// A screen also notes steps a view cannot show (a list refiltered), which a test's own init
// script may listen to: window.__nkInspector.listen('livetv.refilter', (facts) => ...).
// Only a test's init script defines it; the program never does.
(() => {
  if (window.__nkInspector) return;
  const views = new Map();
  const listeners = new Map();
  Object.defineProperty(window, '__nkInspector', {
    value: Object.freeze({
      register(name, view) {
        views.set(name, view);
      },
      view(name) {
        return views.get(name) ?? null;
      },
      note(name, facts) {
        for (const fn of listeners.get(name) ?? []) fn(facts);
      },
      listen(name, fn) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
      },
    }),
  });
})();
