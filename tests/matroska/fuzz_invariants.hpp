#pragma once
// Properties every read of outside bytes must keep, for the fuzz target and
// its seed corpus: the header reader, the frame text and the cluster scanner
// over the same data.
#include "matroska/matroska.hpp"

#include <string>
#include <string_view>

namespace nk::test {

namespace matroska_detail {

// Whether `s` is valid UTF-8 without control characters; counts its characters.
inline bool clean_utf8(std::string_view s, std::size_t& chars) {
  chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

inline std::string check_string(std::string_view what, const std::string& s) {
  std::size_t chars = 0;
  if (!clean_utf8(s, chars)) return std::string(what) + " is not clean UTF-8";
  if (chars > 200) return std::string(what) + " has more than 200 characters";
  return "";
}

struct ScanRun {
  std::vector<app_lib::matroska::SubtitleCue> cues;
  std::string failure;
};

// The data in pieces whose sizes cycle through `sizes`.
inline ScanRun scan_in_pieces(std::string_view data, const std::vector<std::size_t>& sizes) {
  namespace mkv = app_lib::matroska;
  ScanRun run;
  mkv::ClusterScanState s({{1, true}, {2, false}, {3, true}}, 1000000);
  std::size_t at = 0;
  for (std::size_t k = 0; at < data.size(); ++k) {
    const std::size_t n = std::min(sizes[k % sizes.size()], data.size() - at);
    auto got = mkv::scan_clusters(s, data.substr(at, n));
    at += n;
    run.cues.insert(run.cues.end(), got.begin(), got.end());
    if (s.buffered() > mkv::ClusterScanState::kBufferCeiling) run.failure = "scanner buffer above its ceiling";
    if (s.collected() > 0x40000) run.failure = "scanner gathered more than 256 KiB";
  }
  return run;
}

}  // namespace matroska_detail

// Empty when every property holds; otherwise what broke.
inline std::string matroska_invariant_failure(std::string_view data) {
  namespace mkv = app_lib::matroska;
  using namespace matroska_detail;

  if (auto header = mkv::parse_matroska_header(data)) {
    for (const auto& t : header->tracks) {
      for (auto f : {check_string("codec", t.codec), t.language ? check_string("language", *t.language) : "",
                     t.name ? check_string("name", *t.name) : ""})
        if (!f.empty()) return f;
    }
    // The reader never needs more than the bytes it was given: a longer
    // input with the same front cannot lose a Tracks element seen before.
    std::string longer(data);
    longer += std::string(64, '\0');
    if (!mkv::parse_matroska_header(longer)) return "appending bytes lost the header";
  }

  // The entries the range proxy turns into Void elements: each is a TrackEntry
  // ID byte inside the bytes, and the answer once complete holds for more bytes.
  const auto entries = mkv::locate_track_entries(data);
  for (const auto& e : entries.entries)
    if (e.offset >= data.size() || static_cast<unsigned char>(data[e.offset]) != 0xAE)
      return "a track entry located where no TrackEntry ID is";
  if (entries.complete) {
    std::string longer(data);
    longer += std::string(64, '\x1A');
    const auto again = mkv::locate_track_entries(longer);
    if (!again.complete || again.entries.size() != entries.entries.size()) return "more bytes changed a complete answer";
  }

  for (bool ass : {true, false}) {
    if (auto text = mkv::subtitle_text(ass, data)) {
      if (text->empty()) return "an empty subtitle text was returned";
      // Line feeds and tabs may stay in a cue; everything else must be clean.
      std::size_t chars = 0;
      if (!clean_utf8(mkv::strip_control_chars(*text, SIZE_MAX), chars)) return "subtitle text is not valid UTF-8";
      if (ass && text->find_first_of("{}") != std::string::npos) return "an ASS override block survived";
    }
  }

  // The cues must not depend on how the stream was cut.
  const ScanRun whole = scan_in_pieces(data, {data.size() + 1});
  if (!whole.failure.empty()) return whole.failure;
  const std::size_t first = data.empty() ? 1 : static_cast<unsigned char>(data[0]) + 1;
  for (const auto& sizes : {std::vector<std::size_t>{1}, std::vector<std::size_t>{first, 7, 16385}}) {
    const ScanRun split = scan_in_pieces(data, sizes);
    if (!split.failure.empty()) return split.failure;
    if (split.cues != whole.cues) return "the cues depend on how the bytes were split";
  }
  for (const auto& cue : whole.cues) {
    if (cue.text.empty()) return "a cue without text";
    if (cue.end_ms < cue.start_ms) return "a cue ending before it starts";
  }
  return "";
}

}  // namespace nk::test
