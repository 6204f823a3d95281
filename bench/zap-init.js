// Notes, on the wall clock the driver and the stream server read too, when the viewer
// pressed or clicked, when the page's video element reached each step of its start, and
// when its picture first moved (its clock past where it began, with a frame to show).
(() => {
  const zap = (window.__nkZap = { input: null, media: [], moving: null, trail: [] });
  const now = () => performance.timeOrigin + performance.now();
  const input = () => {
    zap.input = now();
    zap.media = [];
    zap.moving = null;
    zap.trail = [];
  };
  addEventListener('pointerdown', input, true);
  addEventListener('keydown', input, true);
  for (const name of ['loadstart', 'loadedmetadata', 'canplay', 'playing']) {
    document.addEventListener(name, (e) => {
      if (zap.input !== null && e.target instanceof HTMLVideoElement) zap.media.push([name, now()]);
    }, true);
  }
  // What the element went through, with its clock and state at each step: the account of a
  // tune that never showed picture.
  for (const name of ['loadstart', 'emptied', 'loadedmetadata', 'loadeddata', 'seeking', 'seeked', 'waiting', 'canplay', 'playing', 'error']) {
    document.addEventListener(name, (e) => {
      const v = e.target;
      if (zap.input !== null && v instanceof HTMLVideoElement && zap.trail.length < 40) {
        zap.trail.push([name, Math.round(now() - zap.input), Number(v.currentTime.toFixed(3)), v.readyState]);
      }
    }, true);
  }
  const from = new WeakMap();
  const watch = () => {
    // Only the picture of the stream loaded since the input counts, not the one it replaces.
    if (zap.input !== null && zap.moving === null && zap.media.some(([name]) => name === 'loadstart')) {
      for (const v of document.querySelectorAll('video')) {
        if (v.readyState < 2) continue;
        if (!from.has(v) || from.get(v).input !== zap.input) from.set(v, { input: zap.input, t: v.currentTime });
        if (v.currentTime > from.get(v).t && !v.paused) zap.moving = now();
      }
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();
