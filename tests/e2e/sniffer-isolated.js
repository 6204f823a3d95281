// Added after the watcher in its isolated world (NK_TEST_ISOLATED_INIT): the
// one channel to the backend, used with keys that are not the sniff's, and for
// commands the sniffer window is not granted. Reports the answers.
(function () {
  var port = window.webkit.messageHandlers.nk;
  var send = function (c, a) {
    return port.postMessage(JSON.stringify({ c: c, a: a })).then(function (v) { return { ok: v }; },
      function (e) { return { err: String(e && e.message) }; });
  };
  var forged = JSON.stringify([{ url: "https://forged.example/wrong-key.m3u8", userAgent: "forger", referer: "x" }]);
  var calls = [1, 2, 0, 9007199254740991].map(function (g) {
    return send("sniff_report", { candidatesJson: forged, favicon: "https://forged.example/icon.png", generation: g });
  });
  calls.push(send("sniff_report_drm", { generation: 1 }));
  calls.push(send("vault_list", {}));
  calls.push(send("plugin:app|name", {}));
  Promise.all(calls).then(function (answers) {
    return fetch("/report/sniff-isolated", { method: "POST", body: JSON.stringify(answers) });
  });
})();
