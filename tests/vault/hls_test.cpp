// HLS titles into the vault: piece names and the addresses that may be
// fetched, the fetch order, and whole downloads of an ffmpeg-made ladder
// (360/720/1080, two audio tracks, subtitles, fMP4, AES-128) and of a
// byte-range playlist from the scriptable origin.
#include "vault/download_fixture.hpp"

#include "m3u8/m3u8.hpp"
#include "support/made_once.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

using namespace app_lib::vault;
using namespace nk::test;

namespace {

// Each name is built from the folder argument, the kind of piece and a counter, never from the
// remote file name. Pieces come out in the order the playlist names them.
TEST(VaultPieceNames, NamesAndUnusableAddresses) {
  // One line for each naming rule: an upper-case extension, a query, a key line with METHOD=NONE
  // (no piece, so the real key is still k0), a root-relative address and an absolute one on
  // another host.
  const std::string list =
      "#EXTM3U\n#EXT-X-MAP:URI=\"init.MP4?t=1\"\n#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXTINF:2,\nseg.TS?x=1\n#EXTINF:2,\nhttps://cdn.example/p/part.m4s\n";
  const NamedPieces named = vault_piece_names("http://h/a/list.m3u8", list, "a0");
  ASSERT_EQ(named.error, "");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : named.pieces) got.emplace_back(p.path, p.url);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a0/init.mp4", "http://h/a/init.MP4?t=1"},
                                                                    {"a0/k0.key", "http://h/keys/k"},
                                                                    {"a0/00000.ts", "http://h/a/seg.TS?x=1"},
                                                                    {"a0/00001.m4s", "https://cdn.example/p/part.m4s"}}));
  // The stored playlist names its pieces without the "a0/" folder, since it lies in that folder
  // itself and a player resolves them against it.
  EXPECT_EQ(named.local_text,
            "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\"\n"
            "#EXTINF:2,\n00000.ts\n#EXTINF:2,\n00001.m4s\n");

  // Only http and https are fetched, whatever a remote playlist names.
  struct Case {
    std::string text;
    std::string error;
  };
  // In the key and map cases the segment s.ts is fetchable, so the error can only come from the
  // address under test.
  const std::vector<Case> cases = {
      {"#EXTM3U\n#EXTINF:2,\nfile:///etc/passwd\n", "a segment has an unusable address"},
      {"#EXTM3U\n#EXTINF:2,\nftp://h/s.ts\n", "a segment has an unusable address"},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,AAAA\"\n#EXTINF:2,\ns.ts\n",
       "a key has an unusable address"},
      {"#EXTM3U\n#EXT-X-MAP:URI=\"file:///dev/zero\"\n#EXTINF:2,\ns.ts\n", "an init segment has an unusable address"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_piece_names("http://h/a/list.m3u8", c.text, "v").error, c.error) << c.text;
}

// A range is held as offset and length, not first and last byte. The 700 bytes without an offset
// go on where the previous range of all.ts ended: 1000 + 500 = 1500, hence {1500, 700}.
TEST(VaultPieceNames, ByteRangesBecomePiecesOfTheirOwn) {
  const std::string list =
      "#EXTM3U\n#EXT-X-MAP:URI=\"all.ts\",BYTERANGE=\"1000@0\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:500@1000\nall.ts\n"
      "#EXTINF:2,\n#EXT-X-BYTERANGE:700\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:300@5000\nother.ts\n";
  const NamedPieces named = vault_piece_names("http://h/a/list.m3u8", list, "v");
  ASSERT_EQ(named.error, "");
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> ranges;
  for (const auto& p : named.pieces) ranges.push_back(p.range);
  using R = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(ranges, (std::vector<std::optional<R>>{R{0, 1000}, R{1000, 500}, R{1500, 700}, R{5000, 300}}));
  // The BYTERANGE attributes and tags must go along with the rename: 00001.ts holds just its 700
  // bytes, so an offset of 1500 would point past its end.
  EXPECT_EQ(named.local_text,
            "#EXTM3U\n#EXT-X-MAP:URI=\"init.ts\"\n#EXTINF:2,\n00000.ts\n#EXTINF:2,\n00001.ts\n#EXTINF:2,\n00002.ts\n");
}

// A playlist that changes its initialisation section keeps one piece per
// section; a section named again is the piece already named.
TEST(VaultPieceNames, EveryInitialisationSectionIsAPieceOfItsOwn) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> maps;  // local path, address
    std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> ranges;
    std::vector<std::string> map_lines;  // the stored playlist's map lines, in order
  };
  using R = std::pair<std::uint64_t, std::uint64_t>;
  // The first case goes p1, p2 and back to p1: three map lines in the stored playlist but only two
  // pieces, the third line naming init.mp4 again. In the second case the address is the same
  // twice, so the range has to be part of what tells sections apart.
  const std::vector<Case> cases = {
      {"#EXTM3U\n#EXT-X-MAP:URI=\"p1/init.mp4\"\n#EXTINF:2,\np1/0.m4s\n#EXT-X-DISCONTINUITY\n"
       "#EXT-X-MAP:URI=\"p2/init.mp4\"\n#EXTINF:2,\np2/0.m4s\n#EXT-X-DISCONTINUITY\n"
       "#EXT-X-MAP:URI=\"p1/init.mp4\"\n#EXTINF:2,\np1/1.m4s\n",
       {{"v/init.mp4", "http://h/a/p1/init.mp4"}, {"v/init1.mp4", "http://h/a/p2/init.mp4"}},
       {std::nullopt, std::nullopt},
       {"#EXT-X-MAP:URI=\"init.mp4\"", "#EXT-X-MAP:URI=\"init1.mp4\"", "#EXT-X-MAP:URI=\"init.mp4\""}},
      // Two ranges of one file are two sections.
      {"#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"700@0\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@700\nall.mp4\n"
       "#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"800@5000\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@5800\nall.mp4\n",
       {{"v/init.mp4", "http://h/a/all.mp4"}, {"v/init1.mp4", "http://h/a/all.mp4"}},
       {R{0, 700}, R{5000, 800}},
       {"#EXT-X-MAP:URI=\"init.mp4\"", "#EXT-X-MAP:URI=\"init1.mp4\""}},
  };
  for (const auto& c : cases) {
    const NamedPieces named = vault_piece_names("http://h/a/list.m3u8", c.text, "v");
    ASSERT_EQ(named.error, "") << c.text;
    std::vector<std::pair<std::string, std::string>> maps;
    std::vector<std::optional<R>> ranges;
    for (const auto& p : named.pieces) {
      // Segments are named v/00000 and so on, so this prefix leaves only the initialisation
      // sections.
      if (p.path.rfind("v/init", 0) != 0) continue;
      maps.emplace_back(p.path, p.url);
      ranges.push_back(p.range);
    }
    EXPECT_EQ(maps, c.maps) << c.text;
    EXPECT_EQ(ranges, c.ranges) << c.text;
    std::vector<std::string> lines;
    std::istringstream in(named.local_text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("#EXT-X-MAP", 0) == 0) lines.push_back(line);
    EXPECT_EQ(lines, c.map_lines) << named.local_text;
  }
  // One bad section fails the whole playlist, even when an earlier one was usable.
  EXPECT_EQ(vault_piece_names("http://h/a/list.m3u8",
                              "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:2,\ns.m4s\n"
                              "#EXT-X-MAP:URI=\"file:///etc/passwd\"\n#EXTINF:2,\ns.m4s\n",
                              "v")
                .error,
            "an init segment has an unusable address");
}

// The low-latency tags name partial segments and hints beside the whole
// segments; a saved playlist keeps the whole segments only.
TEST(VaultPieceNames, LowLatencyTagsAreLeftOut) {
  // The second PART line is indented and ends in CR LF, and must still be recognised. PARTNER-NOTE
  // starts with the same letters as PART but is another tag, so a bare prefix match would wrongly
  // remove it.
  const std::string list =
      "#EXTM3U\n#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.5,CAN-SKIP-UNTIL=12\n"
      "#EXT-X-PART-INF:PART-TARGET=0.5\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\ns0.m4s\n"
      "#EXT-X-PART:DURATION=0.5,URI=\"s1.p0.m4s\",INDEPENDENT=YES\n"
      "  #EXT-X-PART:DURATION=0.5,URI=\"https://edge.example/s1.p1.m4s\"\r\n#EXTINF:2,\ns1.m4s\n"
      "#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"s2.p0.m4s\"\n"
      "#EXT-X-RENDITION-REPORT:URI=\"../b/list.m3u8\",LAST-MSN=1,LAST-PART=0\n#EXT-X-PARTNER-NOTE:kept\n";
  const NamedPieces named = vault_piece_names("http://h/a/list.m3u8", list, "v");
  ASSERT_EQ(named.error, "");
  std::vector<std::string> urls;
  for (const auto& p : named.pieces) urls.push_back(p.url);
  // Neither the partial segments, the hint nor the report's playlist may turn up as a piece, or
  // the vault would fetch the same media twice.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/a/init.mp4", "http://h/a/s0.m4s", "http://h/a/s1.m4s"}));
  EXPECT_EQ(named.local_text,
            "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\n00000.m4s\n#EXTINF:2,\n00001.m4s\n"
            "#EXT-X-PARTNER-NOTE:kept\n");
}

// The expected order fits taking the next piece from the group with the smallest share done, the
// earlier group winning a tie. After v1, a1 and v2 both stand at one half, so v3 comes first; then
// video is at 3/4 and a2 goes before v4. The empty third group adds nothing.
TEST(VaultFetchOrder, GroupsAdvanceSideBySide) {
  std::vector<VaultPiece> video, audio;
  for (int i = 1; i <= 4; ++i) video.push_back({"v" + std::to_string(i), "", std::nullopt});
  for (int i = 1; i <= 2; ++i) audio.push_back({"a" + std::to_string(i), "", std::nullopt});
  std::vector<std::string> order;
  for (const auto& p : order_fetch_list({video, audio, {}})) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"v1", "a1", "v2", "v3", "a2", "v4"}));
}

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ladder, made once per build folder for every case (each runs in a process of its own).
class HlsDownload : public DownloadTest {
protected:
  static void SetUpTestSuite() {
    const std::string script = std::string(NK_TEST_SOURCE_DIR) + "/tests/vault/make_hls_ladder.sh";
    // The script's text and its argument go to made_once along with the maker. The 8 stands both
    // here and in the command, so the two have to be changed together.
    root_ = made_once("hls-ladder", slurp_file(script) + " 8", [&](const fs::path& dir) {
      const std::string cmd = "bash '" + script + "' '" + (dir / "t").string() + "' 8";
      return std::system(cmd.c_str()) == 0;
    });
  }
  // A fatal failure in SetUp keeps the test body from running, so no case works on an empty path.
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_FALSE(root_.empty()) << "could not make the ladder with ffmpeg";
  }
  static fs::path title() { return root_ / "t"; }

  // Local path and origin path of every piece the job should save.
  std::vector<std::pair<std::string, std::string>> expected_pieces() {
    // Derived from the ladder's own playlists, not from vault_piece_names, so a naming mistake
    // there cannot hide itself. The folder pairs also fix the choice expected of the job: the 720
    // variant, both audio tracks and the subtitles.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [folder, source] : std::vector<std::pair<std::string, std::string>>{
             {"v", "v720"}, {"a0", "a_en"}, {"a1", "a_fr"}, {"s0", "subs"}}) {
      const auto media = app_lib::m3u8::parse_media_playlist(slurp_file(title() / source / "index.m3u8"));
      if (media.map_uri) out.emplace_back(folder + "/init.mp4", "/t/" + source + "/" + *media.map_uri);
      // Every encrypted playlist is expected to use the one key file of the ladder, yet each
      // folder stores a copy under its own k0.key.
      if (!media.keys.empty()) out.emplace_back(folder + "/k0.key", "/t/enc.key");
      for (std::size_t i = 0; i < media.segments.size(); ++i) {
        char name[24];
        // Zero-padded to five digits as in the stored names: index 3 of the video with a file
        // x.m4s is expected as "v/00003.m4s".
        std::snprintf(name, sizeof name, "%05zu", i);
        const std::string ext = media.segments[i].substr(media.segments[i].rfind('.') + 1);
        out.emplace_back(folder + "/" + name + "." + ext, "/t/" + source + "/" + media.segments[i]);
      }
    }
    return out;
  }

  // Reads the index from disk on each call, so a caller sees what was stored at that moment and
  // may need to copy it before the job goes on.
  HlsIndex index_of(const std::string& id) { return load_hls_index(dir() / (id + ".idx"), device_key()).value(); }

  // An index entry is the offset and length of a piece within the decrypted container. Comparing
  // that slice with the source file checks the index, the encryption and the download at once.
  void expect_every_piece_stored(const std::string& id) {
    const HlsIndex index = index_of(id);
    EXPECT_TRUE(index.complete);
    for (const auto& [local, served] : expected_pieces()) {
      auto it = index.entries.find(local);
      ASSERT_NE(it, index.entries.end()) << local;
      // substr(3) cuts the "/t/" the origin serves under, leaving a path inside the title folder.
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary segments.
      EXPECT_TRUE(plaintext_range(id, it->second.first, it->second.second) ==
                  slurp_file(title() / served.substr(3)))
          << local << " differs from " << served;
    }
  }

  static fs::path root_;
};
fs::path HlsDownload::root_;

TEST_F(HlsDownload, SavesThe720VariantWithItsTracksFourPiecesAtATime) {
  origin.put_tree("/t", title().string());
  // The delay makes requests overlap; with instant answers the count in flight might never reach
  // the limit of four checked below.
  origin.set_latency(20ms);
  start("h", origin.url("/t/master.m3u8"));
  ASSERT_TRUE(wait_final("h", 60s));
  ASSERT_EQ(final_event("h").first, "nk:vault-done") << final_event("h").second.dump();
  EXPECT_EQ(origin.max_in_flight(), 4);
  for (const auto& s : origin.seen()) {
    EXPECT_EQ(s.path.find("/t/v360/"), std::string::npos);
    EXPECT_EQ(s.path.find("/t/v1080/"), std::string::npos);
  }
  expect_every_piece_stored("h");
  const HlsIndex index = index_of("h");
  const auto master = index.entries.at("master.m3u8");
  const std::string local_master = plaintext_range("h", master.first, master.second);
  for (const char* path : {"v/index.m3u8", "a0/index.m3u8", "a1/index.m3u8", "s0/index.m3u8"})
    EXPECT_NE(local_master.find(path), std::string::npos) << path;
  EXPECT_EQ(local_master.find("v360"), std::string::npos);
  // The first half of an entry is its offset, so zero means the very start of the container.
  EXPECT_EQ(master.first, 0u) << "the local master comes first";
  EXPECT_EQ(final_event("h").second["bytes"], plaintext_of("h").size());
}

TEST_F(HlsDownload, AResumeFetchesOnlyWhatWasNotStored) {
  origin.put_tree("/t", title().string());
  // The last video segment fails once, after a whole chunk is sealed.
  origin.script("/t/v720/seg7.m4s", {503, "", {}}, 1);
  // Holding the last segment lets the other pieces arrive first. Once more than a chunk's worth of
  // bytes has been counted, the release lets the 503 through and the job goes to its retry with
  // sealed data behind it.
  origin.hold("/t/v720/seg7.m4s", true);
  start("h", origin.url("/t/master.m3u8"));
  ASSERT_TRUE(eventually([&] { return job_bytes("h") > kChunkPlain; }));
  origin.hold("/t/v720/seg7.m4s", false);
  ASSERT_TRUE(wait_state("h", "retrying"));
  // Taken before the delay passes, because the retry goes on to add entries to the same index.
  std::set<std::string> stored;
  for (const auto& [path, at] : index_of("h").entries) stored.insert(path);
  std::size_t stored_pieces = 0;
  pass_delay("h");
  ASSERT_TRUE(wait_final("h", 60s));
  ASSERT_EQ(final_event("h").first, "nk:vault-done") << final_event("h").second.dump();
  for (const auto& [local, served] : expected_pieces()) {
    if (!stored.contains(local)) continue;
    ++stored_pieces;
    // The origin's counts run over both attempts, so a piece fetched again after the retry would
    // show as 2.
    EXPECT_EQ(origin.count(served), 1u) << local << " was stored before the stop and fetched again";
  }
  // Without this bound the loop above could pass with nothing stored and nothing compared.
  EXPECT_GT(stored_pieces, 3u) << "the stop should come after at least one whole chunk";
  expect_every_piece_stored("h");
}

TEST_F(HlsDownload, ACancelWithPiecesInFlightTakesOneTick) {
  origin.put_tree("/t", title().string());
  // This segment is never answered while the job runs, so the stop has to come from the cancel and
  // not from a piece that finished.
  origin.hold("/t/v720/seg3.m4s", true);
  start("h", origin.url("/t/master.m3u8"));
  ASSERT_TRUE(eventually([&] { return origin.count("/t/v720/seg3.m4s") == 1; }));
  ASSERT_TRUE(wait_parked());
  cancel_vault_job(*vault, "h");
  clock->advance(500ms);
  ASSERT_TRUE(wait_final("h", 2s));
  EXPECT_EQ(states("h"), (std::vector<std::string>{"downloading", "stopped"}));
  // A cancelled job still leaves an index that loads; the cleared flag is what marks the title as
  // unfinished.
  EXPECT_FALSE(index_of("h").complete);
  // Released only after the checks, so the answer cannot be what ended the job.
  origin.hold("/t/v720/seg3.m4s", false);
}

TEST_F(HlsDownload, ABusyAccountOnAPlaylistPausesEveryDownload) {
  origin.put_tree("/t", title().string());
  origin.script("/t/v720/index.m3u8", {429, "", {}}, 1);
  start("h", origin.url("/t/master.m3u8"));
  ASSERT_TRUE(wait_state("h", "paused"));
  // The deadline belongs to the vault and not to the job, which is how one busy answer holds back
  // the other downloads too.
  EXPECT_GE(vault->hold_deadline.load(), vault->now_ms() + 59'000);
  EXPECT_FALSE(fs::exists(dir() / "h.idx")) << "a failure while gathering leaves the disk alone";
  ASSERT_TRUE(wait_final_advancing("h"));
  EXPECT_EQ(final_event("h").first, "nk:vault-done");
}

TEST_F(DownloadTest, AByteRangePlaylistFetchesEachRangeOnce) {
  const std::string all = pattern(300'000, 4);
  origin.put("/br/all.ts", {all, "video/mp2t", "", ""});
  // The ranges cover the 300,000 bytes without a gap: 0 to 999, 1000 to 100999, then 99000 bytes
  // with no offset from 101000 to 199999, then 200000 to the end.
  origin.put("/br/index.m3u8",
             {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"all.ts\",BYTERANGE=\"1000@0\"\n"
              "#EXTINF:2,\n#EXT-X-BYTERANGE:100000@1000\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:99000\nall.ts\n"
              "#EXTINF:2,\n#EXT-X-BYTERANGE:100000@200000\nall.ts\n#EXT-X-ENDLIST\n",
              "application/vnd.apple.mpegurl", "", ""});
  start("b", origin.url("/br/index.m3u8"));
  ASSERT_TRUE(wait_final("b"));
  ASSERT_EQ(final_event("b").first, "nk:vault-done") << final_event("b").second.dump();
  // A multiset keeps duplicates, so a range asked for twice fails the comparison, and a request
  // without a Range header shows up as "(whole file)".
  std::multiset<std::string> ranges;
  for (const auto& s : origin.seen())
    if (s.path == "/br/all.ts") ranges.insert(s.range.value_or("(whole file)"));
  EXPECT_EQ(ranges, (std::multiset<std::string>{"bytes=0-999", "bytes=1000-100999", "bytes=101000-199999",
                                                "bytes=200000-299999"}));
  const HlsIndex index = load_hls_index(dir() / "b.idx", device_key()).value();
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> pieces = {
      {"v/init.ts", {0, 1000}}, {"v/00000.ts", {1000, 100000}}, {"v/00001.ts", {101000, 99000}},
      {"v/00002.ts", {200000, 100000}}};
  for (const auto& [path, range] : pieces) {
    const auto at = index.entries.at(path);
    EXPECT_TRUE(plaintext_range("b", at.first, at.second) == all.substr(range.first, range.second)) << path;
  }
  const auto local = index.entries.at("v/index.m3u8");
  // Each piece is now a file of its own, so a range left in the stored playlist would point at the
  // wrong bytes.
  EXPECT_EQ(plaintext_range("b", local.first, local.second).find("BYTERANGE"), std::string::npos);
}

// A title whose playlist changes its initialisation section half-way (and
// carries the tags of a live edge): each section is stored, the stored
// playlist names each, and the offline copy plays through the change from
// the playback server without a single request to the origin.
TEST_F(DownloadTest, ATitleWithTwoInitSectionsPlaysOfflineAcrossTheChange) {
  const std::string script = std::string(NK_TEST_SOURCE_DIR) + "/tests/vault/make_hls_two_maps.sh";
  const fs::path made = made_once("hls-two-maps", slurp_file(script), [&](const fs::path& d) {
    return std::system(("bash '" + script + "' '" + (d / "t").string() + "'").c_str()) == 0;
  });
  ASSERT_FALSE(made.empty()) << "could not make the title with ffmpeg";
  const fs::path title = made / "t";
  origin.put_tree("/t", title.string());
  start("two", origin.url("/t/index.m3u8"));
  ASSERT_TRUE(wait_final("two", 60s));
  ASSERT_EQ(final_event("two").first, "nk:vault-done") << final_event("two").second.dump();
  // These are the addresses only the low-latency tags name; a request to one would mean such a tag
  // was taken for a piece.
  EXPECT_EQ(origin.count("/t/p2/ll-part0.m4s") + origin.count("/t/p2/ll-part1.m4s") +
                origin.count("/t/other/index.m3u8"),
            0u);

  const HlsIndex index = load_hls_index(dir() / "two.idx", device_key()).value();
  const auto piece = [&](const std::string& path) {
    const auto at = index.entries.at(path);
    return plaintext_range("two", at.first, at.second);
  };
  EXPECT_TRUE(piece("v/init.mp4") == slurp_file(title / "p1/init.mp4"));
  EXPECT_TRUE(piece("v/init1.mp4") == slurp_file(title / "p2/init.mp4"));
  const std::string local = piece("v/index.m3u8");
  // The line break in the search text demands that the map line ends right after the name, so a
  // leftover attribute fails the test.
  const auto init = local.find("#EXT-X-MAP:URI=\"init.mp4\"\n");
  const auto change = local.find("#EXT-X-MAP:URI=\"init1.mp4\"\n");
  ASSERT_NE(init, std::string::npos) << local;
  ASSERT_NE(change, std::string::npos) << local;
  EXPECT_LT(init, change);
  // "http" stands for any remote address: one left in the stored playlist would send the player
  // back to the network.
  for (const char* gone : {"PART", "PRELOAD", "RENDITION-REPORT", "SERVER-CONTROL", "http"})
    EXPECT_EQ(local.find(gone), std::string::npos) << gone << " in\n" << local;

  // Clears the requests of the download itself, so the zero at the end speaks for playback alone.
  origin.reset_counts();
  const auto played = run_sync(rt, vault_play(*vault, data(), "two", "mp4"));
  const std::string url = played["url"].get<std::string>();
  TempDir t;
  // ffprobe decodes the video and prints one "width,height" line per frame. The frame size tells
  // which initialisation section a frame was decoded under.
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries frame=width,height -of csv=p=0 '" +
                            url + "' > '" + (t / "frames").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  std::map<std::string, int> sizes;
  std::istringstream frames(slurp_file(t / "frames"));
  // The key is the text up to the second comma, so "320,180," and "320,180" count as the same
  // size; without a second comma the whole line is used.
  for (std::string line; std::getline(frames, line);)
    if (!line.empty()) ++sizes[line.substr(0, line.find(',', line.find(',') + 1))];
  EXPECT_GE(sizes["320,180"], 40) << "the frames before the change";
  EXPECT_GE(sizes["640,360"], 20) << "the frames after it, decoded under the second section";
  EXPECT_EQ(origin.total_requests(), 0u);
}

// What leaves the download's own host (a segment, a track, a redirect) may
// reach a public address only, so a hostile playlist cannot copy local or
// LAN content into the vault. Names are looked up through the vault's
// resolver, here a table; nothing ever connects to 10.x.
TEST_F(DownloadTest, PartsOnAnotherHostReachOnlyPublicAddresses) {
  // Shared with the resolver: a job that outlives a failed check still finds it.
  struct LookedUp {
    // The resolver runs on the vault's side while the test reads the list, so both take this lock.
    std::mutex mu;
    std::vector<std::string> hosts;
  };
  const auto looked_up = std::make_shared<LookedUp>();
  vault->set_resolver([looked_up](std::string host,
                                  std::uint16_t) -> boost::asio::awaitable<app_lib::safe_fetch::Resolution> {
    app_lib::safe_fetch::Resolution r;
    {
      std::lock_guard lock(looked_up->mu);
      looked_up->hosts.push_back(host);
    }
    if (host == "lan.example")
      r.addresses.push_back(boost::asio::ip::make_address("10.0.0.1"));
    else if (host == "loop.example")
      r.addresses.push_back(boost::asio::ip::make_address("127.0.0.1"));
    else
      r.error = "unknown host";
    co_return r;
  });
  const std::string port = std::to_string(origin.port());
  const std::string seg = pattern(5000, 2);
  const auto playlist = [](const std::string& segment) {
    return ScriptedOrigin::File{"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + segment + "\n#EXT-X-ENDLIST\n",
                                "application/vnd.apple.mpegurl", "", ""};
  };
  // The forbidden targets exist on the origin, so a request that slipped through would succeed and
  // be counted, not fail for some other reason.
  for (const char* path : {"/ok/seg.ts", "/r1/seg.ts", "/r2/seg.ts", "/r3/seg.ts", "/r4/real.ts", "/r5/seg.ts"})
    origin.put(path, {seg, "video/mp2t", "", ""});
  origin.put("/r6/real.bin", {seg, "application/octet-stream", "", ""});
  origin.put("/ok/index.m3u8", playlist("seg.ts"));
  origin.put("/r1/index.m3u8", playlist("http://127.0.0.1:" + port + "/r1/seg.ts"));
  origin.put("/r2/index.m3u8", playlist("http://lan.example:" + port + "/r2/seg.ts"));
  origin.put("/r3/index.m3u8", playlist("http://loop.example:" + port + "/r3/seg.ts"));
  origin.put("/r4/index.m3u8", playlist("seg.ts"));
  // The playlist names a segment on its own host; only the redirect leaves it. The check therefore
  // has to run on each hop and not just on the address in the playlist.
  origin.redirect("/r4/seg.ts", "http://127.0.0.1:" + port + "/r4/real.ts");
  origin.put("/r5/master.m3u8",
             {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"http://10.0.0.1:" + port +
                  "/r5/audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\nindex.m3u8\n",
              "application/vnd.apple.mpegurl", "", ""});
  origin.put("/r5/index.m3u8", playlist("seg.ts"));
  // The same for a single file with no playlist at all.
  origin.redirect("/r6/f.bin", "http://127.0.0.1:" + port + "/r6/real.bin");

  struct Row {
    std::string id, path;
    bool refused;
    std::vector<std::string> never;  // paths no request reached
  };
  const std::vector<Row> rows = {
      {"ok", "/ok/index.m3u8", false, {}},
      {"loopback", "/r1/index.m3u8", true, {"/r1/seg.ts"}},
      {"lan", "/r2/index.m3u8", true, {"/r2/seg.ts"}},
      {"named-loopback", "/r3/index.m3u8", true, {"/r3/seg.ts"}},
      {"redirected", "/r4/index.m3u8", true, {"/r4/real.ts"}},
      {"track", "/r5/master.m3u8", true, {"/r5/audio.m3u8"}},
      {"file", "/r6/f.bin", true, {"/r6/real.bin"}},
  };
  for (const auto& row : rows) {
    start(row.id, "http://localhost:" + port + row.path);
    ASSERT_TRUE(wait_final(row.id)) << row.id;
    const auto [name, payload] = final_event(row.id);
    if (!row.refused) {
      EXPECT_EQ(name, "nk:vault-done") << payload.dump();
      continue;
    }
    EXPECT_EQ(name, "nk:vault-error") << row.id;
    EXPECT_EQ(payload.value("message", ""), "a part of this download points at a local or private address") << row.id;
    for (const auto& path : row.never) EXPECT_EQ(origin.count(path), 0u) << row.id << " reached " << path;
  }
  std::lock_guard lock(looked_up->mu);
  EXPECT_EQ(std::set<std::string>(looked_up->hosts.begin(), looked_up->hosts.end()),
            (std::set<std::string>{"lan.example", "loop.example"}))
      << "the own host and address literals are never looked up here";
}

// A crash (kill -9) mid-download leaves the container and the index as they
// were on disk. The index follows every sealed chunk, so the resume finds
// each piece inside the whole chunks and fetches again only what straddles
// their end: the finished container holds no more than that one piece's
// head as dead space, not the chunk's worth of pieces stored after the
// last index.
TEST_F(DownloadTest, AResumeAfterACrashLeavesAtMostOnePieceOfDeadSpace) {
  constexpr std::size_t kPiece = 400'000;
  std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 6; ++i) {
    origin.put("/c/s" + std::to_string(i) + ".ts", {pattern(kPiece, 20 + i), "video/mp2t", "", ""});
    list += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
  }
  origin.put("/c/index.m3u8", {list + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl", "", ""});
  origin.hold("/c/s5.ts", true);
  start("c", origin.url("/c/index.m3u8"));
  // Five pieces of 400,000 bytes have been counted and the sixth is held, so the job stands still
  // while the files are copied.
  ASSERT_TRUE(eventually([&] { return origin.count("/c/s5.ts") == 1 && job_bytes("c") >= 5 * kPiece; }));
  // What a kill at this moment leaves on the disk.
  const fs::path pelu = dir() / "c.pelu", idx = dir() / "c.idx";
  // Just one sealed chunk is on disk, although the job has counted 2,000,000 bytes. What lies
  // beyond that chunk is what a kill would lose.
  ASSERT_EQ(fs::file_size(pelu), kHeaderSize + kChunkSealed);
  const std::string crashed_pelu = slurp_file(pelu), crashed_idx = slurp_file(idx);
  // The job has to end before its files are overwritten. Whatever the orderly stop writes is then
  // replaced by the copies taken earlier, which puts back the state of a crash.
  cancel_vault_job(*vault, "c");
  ASSERT_TRUE(wait_final_advancing("c"));
  origin.hold("/c/s5.ts", false);
  spit(pelu, crashed_pelu);
  spit(idx, crashed_idx);

  start("c", origin.url("/c/index.m3u8"));
  // The cancelled run has already ended once under this id, so the wait looks for a done or error
  // event instead. The clock is moved only while something waits on it.
  ASSERT_TRUE(eventually(
      [&] {
        if (clock->pending_waits() > 0) clock->advance(500ms);
        return count_of("c", "nk:vault-done") + count_of("c", "nk:vault-error") > 0;
      },
      30s));
  std::uint64_t stored = 0;
  for (const auto& [name, payload] : events.all())
    if (name == "nk:vault-done") stored = payload["bytes"].get<std::uint64_t>();
  ASSERT_GT(stored, 0u) << "the resumed download did not finish";
  const HlsIndex index = load_hls_index(idx, device_key()).value();
  std::uint64_t live = 0;
  for (const auto& [path, at] : index.entries) live += at.second;
  // What the container holds beyond its indexed pieces is dead space. Both numbers are unsigned,
  // so more indexed than stored would wrap to a huge value and fail as well.
  EXPECT_LT(stored - live, kPiece) << stored << " bytes stored for " << live << " of pieces";
  for (int i = 0; i < 6; ++i) {
    const auto at = index.entries.at("v/0000" + std::to_string(i) + ".ts");
    EXPECT_TRUE(plaintext_range("c", at.first, at.second) == pattern(kPiece, 20 + i)) << i;
  }
}

TEST_F(DownloadTest, APlainFileWhereHlsPiecesWereStoredStartsOver) {
  // An HLS download stopped after its first chunk; the address now answers
  // with a plain file.
  const std::string seg = pattern(700'000, 6);
  // Two segments of 700,000 bytes are enough to pass one chunk, so the third can be held and then
  // fail with sealed pieces already on disk.
  origin.put("/p/a.ts", {seg, "video/mp2t", "", ""});
  origin.put("/p/b.ts", {seg, "video/mp2t", "", ""});
  origin.put("/p/title", {"#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n",
                          "application/vnd.apple.mpegurl", "", ""});
  origin.script("/p/c.ts", {404, "", {}}, -1);
  origin.hold("/p/c.ts", true);
  start("p", origin.url("/p/title"));
  ASSERT_TRUE(eventually([&] { return job_bytes("p") > kChunkPlain; }));
  origin.hold("/p/c.ts", false);
  ASSERT_TRUE(wait_state("p", "retrying"));
  ASSERT_TRUE(fs::exists(dir() / "p.idx"));
  // Read before the address changes its answer, since starting over replaces the container that
  // holds this key.
  const Key32 first_key = content_key_of("p");
  const std::string film = pattern(1'500'000, 8);
  origin.put("/p/title", {film, "video/mp4", "", ""});
  pass_delay("p");
  ASSERT_TRUE(wait_final("p"));
  ASSERT_EQ(final_event("p").first, "nk:vault-done") << final_event("p").second.dump();
  EXPECT_EQ(plaintext_of("p"), film);
  // Starting over means a new content key too, so the film is not encrypted under the key already
  // used for the pieces. The index goes as well, because a plain file has no pieces to look up.
  EXPECT_NE(content_key_of("p"), first_key);
  EXPECT_FALSE(fs::exists(dir() / "p.idx"));
}

}  // namespace
