// The end-to-end tests' window onto the screens: each screen registers its view by name
// (ui/src/lib/base/inspect.ts) and a driver reads it, e.g.
//   const live = window.__nkInspector.view('livetv'); return live && live.tune();
// Only a test's init script defines it; the program never does.
(() => {
  if (window.__nkInspector) return;
  const views = new Map();
  Object.defineProperty(window, '__nkInspector', {
    value: Object.freeze({
      register(name, view) {
        views.set(name, view);
      },
      view(name) {
        return views.get(name) ?? null;
      },
    }),
  });
})();
