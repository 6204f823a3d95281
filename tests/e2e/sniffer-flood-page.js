// In the sniffed page's world, before the watcher (NK_TEST_PAGE_INIT): what a hostile page
// can post to the watcher's hooks, as often as it likes: four manifest-looking addresses of
// 60 MB, 100,000 distinct candidates and 100,000 media-key requests. A last message of the
// page's own reaches it only after the watcher has taken every one of those (a window's
// messages are handled in the order they were posted), and the page then tells the test's
// server, so that the test ends the sniff once the whole flood has been through the watcher
// rather than after a time a loaded machine may not keep to.
(function () {
  if (window.__nkFlooded) return;
  window.__nkFlooded = true;
  for (var n = 0; n < 100000; n++) {
    window.postMessage({ nkSniffer: "url", url: "https://cdn.example/flood/" + n + ".m3u8" }, "*");
    window.postMessage({ nkSniffer: "drm" }, "*");
  }
  var huge = "https://cdn.example/" + "a".repeat(60 * 1024 * 1024) + ".m3u8?";
  for (var i = 0; i < 4; i++) window.postMessage({ nkSniffer: "url", url: huge + i }, "*");
  window.addEventListener("message", function (event) {
    if (event.source !== window || !event.data || event.data.nkFloodTaken !== true) return;
    fetch("/report/flood-taken", { method: "POST", body: "1" }).catch(function () {});
  });
  window.postMessage({ nkFloodTaken: true }, "*");
})();
