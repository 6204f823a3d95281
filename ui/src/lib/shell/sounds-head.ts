/**
 * The launch chime of the page head: it starts with the splash, before any module loads.
 *
 * The function must stay self-contained (no imports, no outer names): the page head inlines
 * its source text through `HEAD_LAUNCH_CHIME_SCRIPT`. It follows the same rules as the
 * module's triggers (sounds.ts), and sets "nk_ui_launch_chimed" before it plays, so that the
 * module never plays the chime a second time in the same run. It plays from the first frame
 * after the page's first paint, never before it.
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
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(function () {
      setTimeout(begin, 0);
    });
  } else {
    setTimeout(begin, 0);
  }
}

export const HEAD_LAUNCH_CHIME_SCRIPT = `try{(${headLaunchChime.toString()})();}catch(e){}`;
