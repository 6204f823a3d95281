// Before the watcher, in the page's world (NK_TEST_PAGE_INIT): the webview of
// this build offers no media keys, so the page gets a stand-in that refuses,
// as a browser without the key system would.
if (typeof navigator.requestMediaKeySystemAccess !== "function") {
  navigator.requestMediaKeySystemAccess = function () {
    return Promise.reject(new DOMException("no key system in this webview", "NotSupportedError"));
  };
}
