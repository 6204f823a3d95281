// Document-start probe: what the document element carries when the body first appears
// (before the first paint) and when parsing ends (before any module script runs).
(function () {
  var snap = function () {
    var root = document.documentElement;
    var attrs = {};
    if (root) for (var i = 0; i < root.attributes.length; i++) attrs[root.attributes[i].name] = root.attributes[i].value;
    return { attrs: attrs, fontScale: root ? root.style.getPropertyValue("--nk-font-scale") : "" };
  };
  var probe = { atBody: null, atInteractive: null, moduleScriptsRun: false };
  window.__nkRoutesProbe = probe;
  var obs = new MutationObserver(function () {
    if (!probe.atBody && document.body) {
      probe.atBody = snap();
      obs.disconnect();
    }
  });
  obs.observe(document, { childList: true, subtree: true });
  document.addEventListener("readystatechange", function () {
    if (document.readyState === "interactive" && !probe.atInteractive) probe.atInteractive = snap();
  });
})();
