// In the sniffed page's world, before the watcher (NK_TEST_PAGE_INIT): what a hostile page
// can post to the watcher's hooks, as often as it likes: four manifest-looking addresses of
// 60 MB, 100,000 distinct candidates and 100,000 media-key requests.
(function () {
  if (window.__nkFlooded) return;
  window.__nkFlooded = true;
  for (var n = 0; n < 100000; n++) {
    window.postMessage({ nkSniffer: "url", url: "https://cdn.example/flood/" + n + ".m3u8" }, "*");
    window.postMessage({ nkSniffer: "drm" }, "*");
  }
  var huge = "https://cdn.example/" + "a".repeat(60 * 1024 * 1024) + ".m3u8?";
  for (var i = 0; i < 4; i++) window.postMessage({ nkSniffer: "url", url: huge + i }, "*");
})();
