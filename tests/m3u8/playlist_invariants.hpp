#pragma once
// What every playlist, however broken, must keep through the parser and the
// rewriters; for the fuzz target and its seed corpus.
#include "m3u8/internal.hpp"
#include "m3u8/m3u8.hpp"

#include <algorithm>

#include <string>
#include <string_view>

namespace nk::test {

// A tag line whose URI, if any, is one plain quoted string as RFC 8216
// writes it: the name "URI" once (in any letter case, and that once in upper
// case), URI="...", a comma or the end after the closing quote, no other quote.
inline bool plain_uri_line(std::string_view t) {
  std::string upper(t);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::size_t uris = 0;
  for (auto at = upper.find("URI"); at != std::string::npos; at = upper.find("URI", at + 1)) ++uris;
  const auto quotes = std::count(t.begin(), t.end(), '"');
  if (uris == 0) return quotes == 0;
  if (uris != 1 || quotes != 2) return false;
  const auto open = t.find("URI=\"");
  const auto close = open == std::string_view::npos ? open : t.find('"', open + 5);
  return close != std::string_view::npos && (close + 1 == t.size() || t[close + 1] == ',');
}

// Empty when every property holds; otherwise what broke.
inline std::string playlist_invariant_failure(std::string_view text) {
  using namespace app_lib::m3u8;
  const auto ends_lines = [](const std::string& out) { return out.empty() || out.back() == '\n'; };

  // A media playlist renamed with as many names as it lists pieces names
  // exactly those segments. Where every key line is well formed (at most one
  // URI, a plain quoted string), it names exactly the given keys, in order:
  // a key line without an address (METHOD=NONE, URI="") never shifts the
  // names of the keys after it. Malformed key lines may keep their address.
  const auto media = parse_media_playlist(text);
  std::vector<std::string> segs, keys;
  for (std::size_t i = 0; i < media.segments.size(); ++i) segs.push_back("s" + std::to_string(i) + ".ts");
  for (std::size_t k = 0; k < media.keys.size(); ++k) keys.push_back("k" + std::to_string(k) + ".key");
  const std::string renamed = rewrite_media_playlist(text, segs, std::string("init.mp4"), keys);
  if (!ends_lines(renamed)) return "media rewrite leaves a line without its end";
  const auto again = parse_media_playlist(renamed);
  if (again.segments != segs) return "renamed segments are not the names given";
  bool plain_keys = true, plain_maps = true;
  for (auto line : app_lib::m3u8::detail::split_lines(text)) {
    const auto t = app_lib::m3u8::detail::trim(line);
    if (t.substr(0, 11) == "#EXT-X-KEY:") plain_keys = plain_keys && plain_uri_line(t);
    if (t.substr(0, 11) == "#EXT-X-MAP:") plain_maps = plain_maps && plain_uri_line(t);
  }
  if (plain_keys && again.keys != keys) return "the renamed keys are not the names given, in order";
  if (plain_maps && again.map_uri != (media.map_uri ? std::optional<std::string>("init.mp4") : std::nullopt))
    return "the init section is not named as given";

  // The master rewrite keeps only entries of the chosen variant, and
  // everything it keeps names a local path.
  const auto master = parse_master_playlist(text);
  if (const HlsVariant* chosen = choose_variant(master.variants, 720)) {
    bool listed = false;
    for (const auto& v : master.variants) listed = listed || &v == chosen;
    if (!listed) return "the chosen variant is not one of the list";
    std::map<std::string, std::string> saved;
    for (const auto& r : master.renditions)
      if (r.uri) saved.emplace(*r.uri, "a" + std::to_string(saved.size()) + "/index.m3u8");
    const std::string out = rewrite_master_playlist(text, chosen->uri, "v/index.m3u8", saved);
    if (!ends_lines(out)) return "master rewrite leaves a line without its end";
    const auto kept = parse_master_playlist(out);
    if (kept.variants.empty()) return "the chosen variant was left out";
    for (const auto& v : kept.variants)
      if (v.uri != "v/index.m3u8") return "a kept variant names " + v.uri;
  } else if (!master.variants.empty()) {
    return "no choice among " + std::to_string(master.variants.size()) + " variants";
  }
  return "";
}

}  // namespace nk::test
