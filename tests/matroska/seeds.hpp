#pragma once
// The fuzz target's seed corpus, built by the EBML writer (nothing of it is
// stored): file fronts, clusters and subtitle frames that reach the readers'
// interesting branches. `matroska_seeds DIR` writes it out for the fuzzer; the
// seed test runs the invariants over it.
#include "matroska/ebml_writer.hpp"

#include <string>
#include <utility>
#include <vector>

namespace nk::test {

inline std::vector<std::pair<std::string, std::string>> matroska_seed_corpus() {
  namespace w = ebml;
  const std::vector<w::Track> tracks = {
      {1, 1, "V_VP9", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, 2, "A_OPUS", "eng", "en-US", "Main", 1},
      {3, 17, "S_TEXT/ASS", "fre", std::nullopt, "Forced", 0},
      {4, 17, "S_TEXT/UTF8", std::nullopt, std::nullopt, std::string("\tname\xFF", 6), std::nullopt},
  };
  const std::string clusters =
      w::cluster(1000, w::simple_block(1, 0, std::string(300, 'v')) + w::simple_block(2, 5, w::ass_event("{\\i1}a\\Nb")) +
                           w::block_group(3, -20, w::ass_event("c,d\\h"), 1500) + w::simple_block(1, 40, "laced", 0x86)) +
      w::cluster_unknown(5000, w::crc32_el() + w::block_group(2, 0, "x\r\ny\r", std::nullopt)) + w::cues_el() +
      w::el(0x1F43B675, w::el(0xE7, "") + w::el_unknown(0xA0, w::simple_block(2, 1, "lost")));
  std::vector<std::pair<std::string, std::string>> seeds;
  seeds.emplace_back("front", w::front(tracks));
  seeds.emplace_back("front-unknown-segment",
                     w::ebml_header() + w::segment_unknown(w::info(500000) + w::tracks(tracks) + clusters));
  seeds.emplace_back("front-cut", w::front(tracks).substr(0, 90));
  seeds.emplace_back("front-two-tracks", w::ebml_header() + w::segment(w::tracks(tracks) + w::info(0) +
                                                                         w::tracks({tracks[1]})));
  seeds.emplace_back("clusters", clusters);
  seeds.emplace_back("cluster-false-id", std::string("\x1F\x43\xB6\x75\x10\x00\x00\x01", 8) + clusters);
  seeds.emplace_back("file", w::front(tracks) + clusters);
  seeds.emplace_back("ass-event", w::ass_event("{\\pos(1,2)}Hello, {\\b1}world\\N!"));
  seeds.emplace_back("utf8-event", "Line1\r\n\xE2\x82 Line2 \r");
  return seeds;
}

}  // namespace nk::test
