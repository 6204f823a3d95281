// The Content-Security-Policy of the program's own pages.
#include "framework/internal.hpp"

#include <glib.h>

#include <algorithm>

namespace nk::fw::detail {

namespace {

std::string sha256_source(std::string_view text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return out;
}

// The inline scripts the build wrote into the page: <script> elements without
// a src attribute, each with its text as it stands between the tags.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  constexpr std::string_view open = "<script", close = "</script>";
  for (auto at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
    const auto tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const auto attributes = html.substr(at + open.size(), tag_end - at - open.size());
    const auto end = html.find(close, tag_end);
    if (end == std::string_view::npos) break;
    if (attributes.find(" src=") == std::string_view::npos) out.push_back(html.substr(tag_end + 1, end - tag_end - 1));
    at = end + close.size();
  }
  return out;
}

// The documentation page frames the product's documentation site
// (ui/src/components/docs-frame.ts); no other page shows a frame. That page is
// always loaded whole, never swapped in by the client router, so its policy is
// the one its frame is created under.
constexpr std::string_view kDocsPage = "/docs/index.html";
constexpr std::string_view kDocsSite = "https://docs.pelutv.app";

std::string frame_sources(std::string_view key, std::string_view added) {
  std::string out = key == kDocsPage ? std::string(kDocsSite) : std::string();
  if (!added.empty()) out += (out.empty() ? "" : " ") + std::string(added);
  return out.empty() ? "'none'" : out;
}

// The pages fetch playlists, guides and streams from whatever hosts the user's
// playlists name (and the streams those list, on hosts no one knows ahead),
// the operator's hosts, the loopback servers on their ports, and the swarm
// trackers a stream server announces over WebSocket: any host over the
// network schemes. What is refused is every other scheme: local files, data
// and blob addresses, other programs' schemes.
constexpr std::string_view kConnectSources = "'self' http: https: ws: wss:";

}  // namespace

std::vector<std::string> inline_script_sources(std::string_view html) {
  std::vector<std::string> out;
  for (auto script : inline_scripts(html)) {
    std::string source = sha256_source(script);
    if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(std::move(source));
  }
  return out;
}

std::string page_policy(std::string_view key, std::string_view html, const PolicyAdditions& add) {
  std::string scripts = "'self'";
  if (!add.scripts.empty()) scripts += " " + std::string(add.scripts);
  std::vector<std::string> seen;
  // A hash would make the browser ignore a test's 'unsafe-inline'.
  const bool any_inline = add.scripts.find("'unsafe-inline'") != std::string_view::npos;
  for (auto script : any_inline ? std::vector<std::string_view>{} : inline_scripts(html)) {
    std::string source = sha256_source(script);
    // The program adds every page's hashes (the client router's swaps), this page's among them.
    if (std::find(seen.begin(), seen.end(), source) != seen.end() || add.scripts.find(source) != std::string_view::npos)
      continue;
    scripts += " " + source;
    seen.push_back(std::move(source));
  }
  // Scripts come only from the program's files or are the build's own inline
  // ones; nothing is evaluated from text, and no plug-in content is loaded.
  return "script-src " + scripts + "; object-src 'none'; base-uri 'self'; frame-src " + frame_sources(key, add.frames) +
         "; connect-src " + std::string(kConnectSources);
}

}  // namespace nk::fw::detail
