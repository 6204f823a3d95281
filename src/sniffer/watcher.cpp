// The watcher the sniffer window runs in every top document it shows. Its two
// parts never meet but through window messages:
// - in the page's own world, hooks into fetch, XMLHttpRequest.open and
//   requestMediaKeySystemAccess, which post what the page asks for to the
//   window and then call the page's function unchanged;
// - in an isolated world, the part that holds the sniff's report key and the
//   one way to the backend: it reports the page's icon, the manifest
//   addresses the hooks and the resource timing entries show, and the
//   media-key requests, and nudges players into starting for five seconds.
// What the page could forge through the hooks' messages it could do itself by
// requesting an address; the key and the backend stay out of its reach.
#include "sniffer/sniffer.hpp"

namespace app_lib::sniffer {

namespace {

// Marks where the report key goes. The script calls the value sniffGeneration, but it is the key
// passed to watcher_scripts, not the counter that SnifferState raises.
constexpr std::string_view kPlaceholder = "%%GENERATION%%";

// The flag on window keeps a second run from wrapping the wrappers, which would post each address
// twice. postMessage is bound at the start, so a page that replaces it later does not change what
// the hooks call. Each report sits in its own try, so a failing one cannot stop the page's call,
// which gets its own arguments and result. Addresses are posted as the page wrote them:
// "/live/a.m3u8" goes out relative, and the isolated part drops it because new URL() has no base
// there. The resource timing entry can still bring the absolute form.
constexpr const char* kPageHooks = R"JS((function () {
  "use strict";
  try {
    if (window.__nkSnifferInstalled === true) return;
    window.__nkSnifferInstalled = true;
    var post = window.postMessage.bind(window);
    var tell = function (kind, url) {
      try { post({ nkSniffer: kind, url: url }, "*"); } catch (e) {}
    };
    var originalFetch = window.fetch;
    if (typeof originalFetch === "function") {
      window.fetch = function (input) {
        try {
          if (typeof input === "string") tell("url", input);
          else if (input && typeof input.url === "string") tell("url", input.url);
        } catch (e) {}
        return originalFetch.apply(this, arguments);
      };
    }
    var xhr = window.XMLHttpRequest;
    if (xhr && xhr.prototype && typeof xhr.prototype.open === "function") {
      var originalOpen = xhr.prototype.open;
      xhr.prototype.open = function (method, url) {
        try { if (url !== undefined && url !== null) tell("url", String(url)); } catch (e) {}
        return originalOpen.apply(this, arguments);
      };
    }
    var nav = window.navigator;
    if (nav && typeof nav.requestMediaKeySystemAccess === "function") {
      var originalRequestMediaKeySystemAccess = nav.requestMediaKeySystemAccess;
      nav.requestMediaKeySystemAccess = function () {
        tell("drm");
        return originalRequestMediaKeySystemAccess.apply(nav, arguments);
      };
    }
  } catch (e) {}
})();)JS";

// An isolated world has its own globals, so the flag can share its name with the one in the page
// hooks. Without the message port nothing is set up. report() takes addresses from hook messages
// and timing entries alike, and the Set lets each through once: "a.m3u8?x=1" passes the manifest
// test by its ending, "a.mp4" fails it unless "mpegurl" or "dash" occurs somewhere in the address.
// "buffered" also delivers entries recorded before the observer existed. The icon goes out with an
// empty candidate list, once per document, and the timer's five ticks retry it if an earlier
// attempt threw.
constexpr const char* kIsolated = R"JS((function () {
  "use strict";
  try {
    if (window.__nkSnifferInstalled === true) return;
    window.__nkSnifferInstalled = true;
    var sniffGeneration = %%GENERATION%%;
    var handlers = window.webkit && window.webkit.messageHandlers;
    var port = handlers && handlers.nk;
    if (!port) return;
    var reported = new Set();
    var userAgent = navigator.userAgent;
    var faviconReported = false;
    var drmReported = false;
    var nudgeCount = 0;
    // A page can ask for anything as often as it likes: what reaches the
    // backend is bounded in size and count, so it cannot flood the program.
    var maxUrlLength = %%MAX_URL%%;
    var maxCandidates = %%MAX_CANDIDATES%%;

    var send = function (command, args) {
      try {
        var answer = port.postMessage(JSON.stringify({ c: command, a: args }));
        if (answer && typeof answer.catch === "function") answer.catch(function () {});
      } catch (e) {}
    };

    var reportFavicon = function () {
      if (faviconReported) return;
      try {
        var link = document.querySelector("link[rel~='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']");
        var href = link && link.href ? String(link.href) : "";
        var icon = href !== "" ? href : location.origin + "/favicon.ico";
        faviconReported = true;
        send("sniff_report", { candidatesJson: "[]", favicon: icon, generation: sniffGeneration });
      } catch (e) {}
    };

    var manifestEnd = /\.(m3u8|mpd)(?:[?#]|$)/i;
    var manifestWord = /mpegurl|dash/i;
    var looksLikeManifest = function (url) { return manifestEnd.test(url) || manifestWord.test(url); };
    // The parser writes IPv4 hosts in dotted decimal and IPv6 ones compressed.
    var loopbackHost = /^(localhost\.?|.+\.localhost\.?|127(\.\d{1,3}){3}|0\.0\.0\.0|\[::1?\]|\[::ffff:7f[0-9a-f]{2}:[0-9a-f]{1,4}\])$/i;
    // Absolute http(s) addresses of another host only: a relative one has no
    // host a player could reach, and the rest are no streams.
    var streamAddress = function (url) {
      var parsed;
      try { parsed = new URL(url); } catch (e) { return false; }
      return (parsed.protocol === "http:" || parsed.protocol === "https:") && !loopbackHost.test(parsed.hostname);
    };

    var report = function (url) {
      try {
        if (typeof url !== "string" || url === "" || url.length > maxUrlLength) return;
        if (reported.size >= maxCandidates || reported.has(url) || !looksLikeManifest(url) || !streamAddress(url)) return;
        reported.add(url);
        var candidate = { url: url, userAgent: userAgent, referer: location.href };
        send("sniff_report", { candidatesJson: JSON.stringify([candidate]), generation: sniffGeneration });
      } catch (e) {}
    };

    // Registered before any page script, so the page never sees these.
    window.addEventListener("message", function (event) {
      if (event.source !== window) return;
      var d = event.data;
      if (!d || typeof d !== "object" || (d.nkSniffer !== "url" && d.nkSniffer !== "drm")) return;
      event.stopImmediatePropagation();
      if (d.nkSniffer !== "drm") report(d.url);
      else if (!drmReported) {
        drmReported = true;
        send("sniff_report_drm", { generation: sniffGeneration });
      }
    }, true);

    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", reportFavicon);
    else reportFavicon();

    if (typeof PerformanceObserver === "function") {
      try {
        new PerformanceObserver(function (list) {
          list.getEntries().forEach(function (entry) { report(entry.name); });
        }).observe({ type: "resource", buffered: true });
      } catch (e) {}
    }

    var selectors = ['button[class*="play" i]', '[class*="play-button" i]', '[aria-label*="play" i]',
                     ".vjs-big-play-button", ".jw-icon-playback"];
    var nudge = function () {
      try {
        selectors.forEach(function (selector) {
          document.querySelectorAll(selector).forEach(function (el) {
            try { el.click(); } catch (e) {}
          });
        });
      } catch (e) {}
      try {
        document.querySelectorAll("video").forEach(function (video) {
          try {
            var started = video.play();
            if (started && typeof started.catch === "function") started.catch(function () {});
          } catch (e) {}
        });
      } catch (e) {}
    };
    var nudgeTimer = setInterval(function () {
      nudge();
      reportFavicon();
      nudgeCount += 1;
      if (nudgeCount >= 5) clearInterval(nudgeTimer);
    }, 1000);
  } catch (e) {}
})();)JS";

}  // namespace

// The text still holds its %% markers and does not parse as JavaScript until watcher_scripts has
// filled them. The view points at a literal, so it stays valid for the whole run of the program.
std::string_view sniffer_script_template() { return kIsolated; }

namespace {

// Changes the text in place. The key must not be empty: an empty one matches at every position,
// and the loop would not end.
void replace_all(std::string& text, std::string_view key, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the key is not expanded
  // again. With key "k" and value "kk", "k,k" becomes "kk,k", the search resumes at 2, finds the
  // next at 3 and ends with "kk,kk".
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

}  // namespace

// The key is written into the script's text, so each new report key needs a new call. Only the
// isolated script gets it; the page hooks carry no key and are returned unchanged.
WatcherScripts watcher_scripts(std::uint64_t report_key) {
  std::string isolated(kIsolated);
  // A marker left in the text is a syntax error that keeps the whole isolated script from running,
  // so a new marker in the template needs its own call here. A key from draw_report_key is at most
  // 9007199254740991, which the script reads back digit for digit.
  replace_all(isolated, kPlaceholder, std::to_string(report_key));
  // An address of exactly this length still passes; a longer one is dropped whole, not shortened.
  replace_all(isolated, "%%MAX_URL%%", std::to_string(kMaxFieldBytes));
  // The script counts distinct addresses per document, since its Set starts empty in each one.
  // claim_candidates applies the same limit across a whole run, whose count only begin() resets.
  replace_all(isolated, "%%MAX_CANDIDATES%%", std::to_string(kMaxSniffCandidates));
  return WatcherScripts{kPageHooks, std::move(isolated)};
}

}  // namespace app_lib::sniffer
