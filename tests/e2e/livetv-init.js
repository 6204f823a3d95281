// The webview of this test refuses AC-3 and E-AC-3 once the test sets window.__nkRefuseAc3,
// as one without those decoders does: the media source neither offers nor accepts them. The
// refusal names the type, as Chromium's does; WebKit's own message names none.
(() => {
  const refused = (type) => window.__nkRefuseAc3 === true && /codecs\s*=\s*["']?(?:ac-3|ec-3)/i.test(String(type));
  for (const MS of [window.MediaSource, window.ManagedMediaSource]) {
    if (!MS) continue;
    const add = MS.prototype.addSourceBuffer;
    MS.prototype.addSourceBuffer = function (type) {
      if (refused(type)) {
        throw new DOMException(`Failed to execute 'addSourceBuffer' on 'MediaSource': The type provided ('${type}') is unsupported.`, 'NotSupportedError');
      }
      return add.call(this, type);
    };
    const supported = MS.isTypeSupported.bind(MS);
    MS.isTypeSupported = (type) => !refused(type) && supported(type);
  }
})();

// Which of the page's scripts loaded and which failed, for the driver's account of a page that
// never set itself up (a module whose fetch never ends fires neither event).
(() => {
  const seen = { loaded: [], failed: [] };
  Object.defineProperty(window, '__nkScriptLoads', { value: seen });
  for (const [type, list] of [['load', seen.loaded], ['error', seen.failed]]) {
    document.addEventListener(type, (e) => {
      const el = e.target;
      if (el && el.tagName === 'SCRIPT') list.push(el.src || 'inline');
    }, true);
  }
})();
