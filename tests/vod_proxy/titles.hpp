#pragma once
// Titles built by the EBML writer: a front with the track list (optionally
// pushed to a chosen offset), then clusters with video and subtitle frames,
// and the cues a scan must find in them.
#include "matroska/ebml_writer.hpp"
#include "matroska/matroska.hpp"

#include <string>
#include <vector>

namespace nk::test {

namespace mkv = app_lib::matroska;

struct TitleSpec {
  std::size_t clusters = 6;
  std::size_t video_bytes = 100 * 1024;  // per cluster
  // A Void between Info and Tracks, so that Tracks starts at this offset.
  std::size_t tracks_after = 0;
  std::vector<ebml::Track> tracks = {
      {1, 1, "V_MPEG4/ISO/AVC", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, 2, "A_AAC", "eng", std::nullopt, std::nullopt, std::nullopt},
      {3, 17, "S_TEXT/ASS", "fre", std::nullopt, "Dialogue", std::nullopt},
      {4, 17, "S_TEXT/UTF8", "eng", std::nullopt, std::nullopt, 0},
  };
};

struct Title {
  std::string bytes;
  std::vector<mkv::SubtitleCue> cues;  // in file order
  // Where the TrackEntry elements of the cue-read text tracks begin.
  std::vector<std::uint64_t> text_entries;

  // The bytes as the proxy passes them on from the front: each of those
  // entries a Void element of the same size.
  std::string voided() const { return with_voided_entries(bytes, text_entries); }
  static std::string with_voided_entries(std::string bytes, const std::vector<std::uint64_t>& at) {
    for (std::uint64_t i : at) bytes[i] = static_cast<char>(0xEC);
    return bytes;
  }
};

// Each cluster holds a video frame, an ASS SimpleBlock (track 3) and a UTF-8
// BlockGroup with a duration (track 4).
inline Title synthetic_title(const TitleSpec& spec = {}) {
  namespace w = ebml;
  Title t;
  std::string front = w::info(1000000);
  if (spec.tracks_after) {
    const std::size_t used = w::ebml_header().size() + 12 + front.size();
    // The Void's own header is 9 bytes (ID and an 8-byte size).
    const std::size_t pad = spec.tracks_after > used + 9 ? spec.tracks_after - used - 9 : 0;
    front += w::el_sized(0xEC, pad, std::string(pad, '\0'), 8);
  }
  std::string body = front + w::tracks(spec.tracks);
  for (std::size_t i = 0; i < spec.clusters; ++i) {
    const std::uint64_t ticks = 1000 * i;
    const std::string ass = "Line " + std::to_string(i) + ", said";
    const std::string text = "Text " + std::to_string(i);
    body += w::cluster(ticks, w::simple_block(1, 0, std::string(spec.video_bytes, static_cast<char>('a' + i % 20))) +
                                  w::simple_block(3, 100, w::ass_event("{\\i1}" + ass)) +
                                  w::block_group(4, 200, text + "\r\n", 600));
    t.cues.push_back({ass, 3, ticks + 100, ticks + 3100});
    t.cues.push_back({text, 4, ticks + 200, ticks + 800});
  }
  t.bytes = w::ebml_header() + w::segment(body);
  for (const auto& track : spec.tracks) {
    const bool text = track.type == 17u && (track.codec == "S_TEXT/UTF8" || track.codec == "S_TEXT/ASS" ||
                                            track.codec == "S_TEXT/SSA");
    if (text) t.text_entries.push_back(t.bytes.find(w::track_entry(track)));
  }
  return t;
}

}  // namespace nk::test
