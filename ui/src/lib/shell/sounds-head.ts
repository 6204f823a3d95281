/**
 * The launch chime of the page head: it starts with the splash, before any module loads.
 *
 * The function must stay self-contained (no imports, no outer names): the page head inlines
 * its source text through `HEAD_LAUNCH_CHIME_SCRIPT`. It follows the same rules as the
 * module's triggers (sounds.ts), and sets "nk_ui_launch_chimed" before it plays, so that the
 * module never plays the chime a second time in the same run. It plays from the first frame
 * after the page's first contentful paint, never before it.
 */
export function headLaunchChime(): void {
  var KEY = 'nk_ui_launch_chimed';
  var session: Storage | null = null;
  var local: Storage | null = null;
  try {
    session = window.sessionStorage;
  } catch (e) {
    session = null;
  }
  try {
    local = window.localStorage;
  } catch (e) {
    local = null;
  }
  function get(s: Storage | null, k: string): string | null {
    try {
      return s ? s.getItem(k) : null;
    } catch (e) {
      return null;
    }
  }
  var stored = get(local, 'nk_ui_sounds');
  var reduced = false;
  try {
    reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch (e) {
    reduced = false;
  }
  if (!(stored === '1' || (stored !== '0' && !reduced))) return;
  var w = window as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  var Ctor = w.AudioContext || w.webkitAudioContext;
  if (!Ctor || get(session, KEY) !== null) return;
  var AudioCtor = Ctor;
  // Marked up front, so that the module, which may start before the chime does, never plays it
  // a second time; every way the chime does not play removes the mark again.
  try {
    if (session) session.setItem(KEY, '1');
  } catch (e) {
    // Without session storage the module may chime again; nothing worse.
  }
  function unmark(): void {
    try {
      if (session) session.removeItem(KEY);
    } catch (e) {
      // Nothing to undo.
    }
  }
  // The first audio context of a page starts the webview's media framework, which holds the
  // page while it loads (on the first start of an installation it scans all its plugins, a
  // second or more): the chime starts in the first frame after the splash has painted.
  function begin(): void {
    var ctx: AudioContext;
    try {
      ctx = new AudioCtor();
    } catch (e) {
      unmark();
      return;
    }
    function close(): void {
      try {
        ctx.close().catch(function () {});
      } catch (e) {
        // Already closed.
      }
    }
    function fail(): void {
      unmark();
      close();
    }
    // A context that needs a user gesture stays suspended: no chime on this page then.
    if (ctx.state !== 'running') {
      fail();
      return;
    }
    fetch('/sounds/ui-launch.mp3')
      .then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.arrayBuffer();
      })
      .then(function (data) {
        return new Promise<AudioBuffer>(function (resolve, reject) {
          var p = ctx.decodeAudioData(data, resolve, reject) as Promise<AudioBuffer> | undefined;
          if (p && typeof p.then === 'function') p.then(resolve, reject);
        });
      })
      .then(function (buffer) {
        var source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(ctx.destination);
        source.onended = close;
        source.start();
      })
      .catch(fail);
  }
  function nextFrame(): void {
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(function () {
        setTimeout(begin, 0);
      });
    } else {
      setTimeout(begin, 0);
    }
  }
  // The first frame alone may come before the page has painted any content (the style
  // sheets and fonts still loading), and a plugin scan started then holds that first paint
  // back by its whole length: where the webview reports paints, the chime waits for the
  // first contentful one.
  function contentPainted(): boolean {
    try {
      var entries = performance.getEntriesByType('paint');
      for (var i = 0; i < entries.length; i++) if (entries[i].name === 'first-contentful-paint') return true;
    } catch (e) {
      // No paint timing: nothing to wait for.
    }
    return false;
  }
  var Observer = (window as unknown as { PerformanceObserver?: typeof PerformanceObserver }).PerformanceObserver;
  var types: readonly string[] = [];
  try {
    types = (Observer && Observer.supportedEntryTypes) || [];
  } catch (e) {
    types = [];
  }
  if (!Observer || types.indexOf('paint') < 0 || contentPainted()) {
    nextFrame();
    return;
  }
  var waiting = true;
  try {
    var observer = new Observer(function () {
      if (!waiting || !contentPainted()) return;
      waiting = false;
      observer.disconnect();
      nextFrame();
    });
    observer.observe({ type: 'paint', buffered: true });
  } catch (e) {
    waiting = false;
    nextFrame();
  }
}

export const HEAD_LAUNCH_CHIME_SCRIPT = `try{(${headLaunchChime.toString()})();}catch(e){}`;
