// The streaming cluster scanner over byte fixtures. Every case runs with the
// bytes given whole and split into pieces of 1, 7 and 16,385 bytes: the cues
// must not depend on how the stream was cut.
#include "matroska/matroska.hpp"
#include "matroska/ebml_writer.hpp"

#include <gtest/gtest.h>

namespace {

namespace mkv = app_lib::matroska;
namespace w = nk::test::ebml;
using mkv::SubtitleCue;

constexpr std::uint64_t kAss = 3, kText = 4, kVideo = 1;

mkv::SubtitleTrackMap subtitle_map() { return {{kAss, true}, {kText, false}}; }

struct Feed {
  std::vector<SubtitleCue> cues;
  std::size_t max_buffered = 0;
  std::size_t max_collected = 0;
};

Feed feed(std::string_view bytes, std::size_t piece, std::uint64_t scale = 1000000,
          mkv::SubtitleTrackMap map = subtitle_map()) {
  mkv::ClusterScanState s(std::move(map), scale);
  Feed f;
  if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto got = mkv::scan_clusters(s, bytes.substr(at, piece));
    f.cues.insert(f.cues.end(), got.begin(), got.end());
    f.max_buffered = std::max(f.max_buffered, s.buffered());
    f.max_collected = std::max(f.max_collected, s.collected());
  }
  return f;
}

std::string video(std::size_t n, char fill = 'v') { return w::simple_block(kVideo, 0, std::string(n, fill)); }

struct ScanCase {
  const char* name;
  std::string bytes;
  std::vector<SubtitleCue> expected;
  std::uint64_t scale = 1000000;
};

std::vector<ScanCase> scan_cases() {
  std::vector<ScanCase> c;
  c.push_back({"SimpleBlock of a UTF-8 track", w::cluster(1000, video(500) + w::simple_block(kText, 500, "Hello")),
               {{"Hello", kText, 1500, 4500}}});
  c.push_back({"SimpleBlock of an ASS track", w::cluster(0, w::simple_block(kAss, 20, w::ass_event("{\\i1}Hi\\Nyou"))),
               {{"Hi\nyou", kAss, 20, 3020}}});
  c.push_back({"BlockGroup with BlockDuration", w::cluster(2000, w::block_group(kText, 0, "Dur", 2500)),
               {{"Dur", kText, 2000, 4500}}});
  c.push_back({"BlockGroup without BlockDuration", w::cluster(2000, w::block_group(kText, 0, "NoDur")),
               {{"NoDur", kText, 2000, 5000}}});
  c.push_back({"negative relative time stops at 0", w::cluster(1000, w::simple_block(kText, -2000, "Early")),
               {{"Early", kText, 0, 3000}}});
  c.push_back({"scale 500000", w::cluster(3001, w::simple_block(kText, 0, "Half")), {{"Half", kText, 1500, 4500}},
               500000});
  c.push_back({"scale 0 reads as 1000000", w::cluster(7, w::simple_block(kText, 0, "Zero")), {{"Zero", kText, 7, 3007}},
               0});
  c.push_back({"Timestamp of 0 bytes", w::el(0x1F43B675, w::el(0xE7, "") + w::simple_block(kText, 5, "T0")),
               {{"T0", kText, 5, 3005}}});
  c.push_back({"Timestamp of 17 bytes is passed over",
               w::el(0x1F43B675, w::el(0xE7, std::string(16, '\0') + "\x05") + w::simple_block(kText, 5, "T17")),
               {{"T17", kText, 5, 3005}}});
  c.push_back({"tracks outside the map give nothing",
               w::cluster(0, w::simple_block(9, 0, "other") + w::block_group(9, 0, "other too", 10)), {}});
  c.push_back({"laced SimpleBlock and Block give nothing; the next frame does",
               w::cluster(0, w::simple_block(kText, 0, "laced", 0x82) + w::block_group(kText, 1, "laced", 10, 0x04) +
                                 w::simple_block(kText, 2, "after")),
               {{"after", kText, 2, 3002}}});
  c.push_back({"a 300,000-byte subtitle frame is skipped",
               w::cluster(0, w::simple_block(kText, 0, std::string(300000, 'x')) + w::simple_block(kText, 9, "ok")),
               {{"ok", kText, 9, 3009}}});
  c.push_back({"a BlockGroup above 256 KiB is skipped",
               w::cluster(0, w::block_group(kText, 0, std::string(270000, 'y'), 5) + w::block_group(kText, 9, "ok", 5)),
               {{"ok", kText, 9, 14}}});
  c.push_back({"an empty frame gives no cue",
               w::cluster(0, w::simple_block(kText, 0, "") + w::simple_block(kText, 1, " \r\n")), {}});
  c.push_back({"a response starting inside a cluster",
               std::string(w::simple_block(kText, 0, "cut")).substr(3) + video(40000) +
                   w::cluster(100, w::simple_block(kText, 0, "found")),
               {{"found", kText, 100, 3100}}});
  c.push_back({"a CRC-32 as the first child", w::el(0x1F43B675, w::crc32_el() + w::timestamp(50) +
                                                                    w::simple_block(kText, 0, "crc")),
               {{"crc", kText, 50, 3050}}});
  c.push_back({"a false Cluster ID with a size above 256 MiB",
               w::simple_block(kVideo, 0, "\x1F\x43\xB6\x75" + w::size(0x10000001) + w::timestamp(9) +
                                              w::simple_block(kText, 0, "fake")) +
                   w::cluster(1, w::simple_block(kText, 0, "real")),
               {{"real", kText, 1, 3001}}});
  c.push_back({"a false Cluster ID with a foreign first child",
               std::string("\x1F\x43\xB6\x75") + w::size(40) + w::el(0x4D80, "xx") +
                   w::cluster(1, w::simple_block(kText, 0, "real")),
               {{"real", kText, 1, 3001}}});
  c.push_back({"a false Cluster ID with a size starting 0x00",
               std::string("\x1F\x43\xB6\x75\x00", 5) + w::cluster(2, w::simple_block(kText, 0, "real")),
               {{"real", kText, 2, 3002}}});
  c.push_back({"an unknown-size cluster ends at Cues",
               w::cluster_unknown(10, w::simple_block(kText, 0, "one")) + w::cues_el() +
                   w::cluster_unknown(20, w::block_group(kAss, 0, w::ass_event("two"), 100)),
               {{"one", kText, 10, 3010}, {"two", kAss, 20, 120}}});
  c.push_back({"search resumes at the first byte of the element that ended the cluster",
               w::cluster_unknown(0, w::simple_block(kText, 0, "a")) +
                   w::cluster(5, w::simple_block(kText, 0, "b")),
               {{"a", kText, 0, 3000}, {"b", kText, 5, 3005}}});
  c.push_back({"a known cluster ends by its size", w::cluster(0, w::simple_block(kText, 0, "in")) +
                                                       w::simple_block(kText, 0, "outside") +
                                                       w::cluster(9, w::simple_block(kText, 0, "next")),
               {{"in", kText, 0, 3000}, {"next", kText, 9, 3009}}});
  c.push_back({"an unknown-size element inside a cluster sends back to search",
               w::cluster(0, w::el_unknown(0xA0, "") + w::simple_block(kText, 0, "lost")) +
                   w::cluster(3, w::simple_block(kText, 0, "kept")),
               {{"kept", kText, 3, 3003}}});
  c.push_back({"a header starting 0x00 inside a cluster sends back to search",
               w::cluster_unknown(0, w::simple_block(kText, 0, "first") + std::string(70000, '\0')) +
                   w::cluster(4, w::simple_block(kText, 0, "second")),
               {{"first", kText, 0, 3000}, {"second", kText, 4, 3004}}});
  c.push_back({"the later Block and BlockDuration of a group win",
               w::cluster(0, w::el(0xA0, w::el(0xA1, w::block_body(kText, 1, 0, "old")) + w::uint_el(0x9B, 10) +
                                             w::el(0xA1, w::block_body(kText, 2, 0, "new")) + w::uint_el(0x9B, 20))),
               {{"new", kText, 2, 22}}});
  c.push_back({"a group whose Block is cut at its header keeps no cue",
               w::cluster(0, w::el(0xA0, w::el(0xA1, std::string("\x84\x00", 2)) + w::uint_el(0x9B, 10))), {}});
  c.push_back({"cues in frame order across clusters",
               w::cluster(0, w::simple_block(kText, 0, "1") + video(3000) + w::simple_block(kAss, 1, w::ass_event("2"))) +
                   w::cluster(100, w::block_group(kText, 0, "3", 7)),
               {{"1", kText, 0, 3000}, {"2", kAss, 1, 3001}, {"3", kText, 100, 107}}});
  return c;
}

TEST(ClusterScanner, CasesAreTheSameWhateverTheSplit) {
  for (const auto& c : scan_cases()) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16385}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Feed f = feed(c.bytes, piece, c.scale);
      EXPECT_EQ(f.cues, c.expected);
      EXPECT_LE(f.max_buffered, mkv::ClusterScanState::kBufferCeiling);
    }
  }
}

// The Cluster ID split over two calls, at each of its bytes.
TEST(ClusterScanner, ClusterIdSplitAcrossChunks) {
  const std::string bytes = std::string(100, 'z') + w::cluster(8, w::simple_block(kText, 0, "split"));
  for (std::size_t cut = 100; cut <= 104; ++cut) {
    mkv::ClusterScanState s(subtitle_map(), 1000000);
    auto a = mkv::scan_clusters(s, std::string_view(bytes).substr(0, cut));
    auto b = mkv::scan_clusters(s, std::string_view(bytes).substr(cut));
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(b.size(), 1u) << cut;
    EXPECT_EQ(b[0].text, "split");
  }
}

// A video frame of several megabytes is counted past, not buffered.
TEST(ClusterScanner, LargeFramesAreSkippedByCounting) {
  const std::string bytes = w::cluster(0, video(6 * 1024 * 1024) + w::simple_block(kText, 0, "after the video"));
  for (std::size_t piece : {std::size_t{1024 * 1024}, std::size_t{16384}, std::size_t{0}}) {
    const Feed f = feed(bytes, piece);
    ASSERT_EQ(f.cues.size(), 1u);
    EXPECT_LE(f.max_buffered, mkv::ClusterScanState::kBufferCeiling);
    EXPECT_EQ(f.max_collected, 0u);
  }
}

// A BlockGroup of another track is passed over without being gathered.
TEST(ClusterScanner, ForeignBlockGroupsAreNotGathered) {
  const std::string bytes = w::cluster(0, w::block_group(kVideo, 0, std::string(200000, 'g'), 40));
  const Feed f = feed(bytes, 4096);
  EXPECT_TRUE(f.cues.empty());
  EXPECT_EQ(f.max_collected, 0u);
  // ...while one of a watched track is.
  const Feed g = feed(w::cluster(0, w::block_group(kText, 0, std::string(200000, 'g'), 40)), 4096);
  EXPECT_GT(g.max_collected, 100000u);
}

// Bytes that never hold a plausible cluster keep the buffer at its carry.
TEST(ClusterScanner, SearchKeepsOnlyItsCarry) {
  std::string noise;
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>(i * 131 % 251);
  mkv::ClusterScanState s(subtitle_map(), 1000000);
  for (std::size_t at = 0; at < noise.size(); at += 5000) {
    EXPECT_TRUE(mkv::scan_clusters(s, std::string_view(noise).substr(at, 5000)).empty());
    EXPECT_LE(s.buffered(), 3u + 16u);
  }
  EXPECT_TRUE(s.searching());
}

}  // namespace
