// The playlist reader and rewriters: attribute lists, variants and
// renditions, the variant choice, media playlists, address resolution and the
// two rewrites, each against the cases that decide how a saved stream plays.
#include "m3u8/m3u8.hpp"
#include "m3u8/playlist_invariants.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace app_lib::m3u8;

namespace {

// Names are expected in upper case, since the parser converts them whatever their case in the
// line.
struct AttrCase {
  const char* line;
  std::map<std::string, std::string> expected;
};

TEST(M3u8Attributes, ReadAsTheTagsAreWritten) {
  // Attributes begin after the first colon, and commas and equal signs inside quotes do not
  // divide. The later of two equal names wins, so bandwidth=1,BANDWIDTH=2 gives 2. An empty name
  // is dropped and a name without a value gets an empty one. Quotes are removed wherever they
  // stand, an open quote runs to the end of the line, and blanks at the ends of a value go even if
  // they were quoted.
  const AttrCase cases[] = {
      {R"(#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS="avc1.4d401f,mp4a.40.2",RESOLUTION=1280x720)",
       {{"BANDWIDTH", "1"}, {"CODECS", "avc1.4d401f,mp4a.40.2"}, {"RESOLUTION", "1280x720"}}},
      {"#X:bandwidth=1,BANDWIDTH=2", {{"BANDWIDTH", "2"}}},
      {"#X:=v,k", {{"K", ""}}},
      {"#EXT-X-ENDLIST", {}},
      {R"(#X:URI="a,b"x)", {{"URI", "a,bx"}}},
      {R"(#X:K="a,b)", {{"K", "a,b"}}},
      {R"(#X:K=" x ")", {{"K", "x"}}},
      {R"(#X:"k=1"=2)", {{"K", "1=2"}}},
      {"#X:URI=http://h/k?a=1:2", {{"URI", "http://h/k?a=1:2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attribute_list(c.line), c.expected) << c.line;
}

TEST(M3u8Master, ListsVariantsAndRenditionsWithTheirDefaults) {
  // The first variant has an empty line and a comment between its tag and its address, to show
  // that the address is the next line that is neither. The last tag has no address at all.
  const char* text =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,URI=\"a/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=audio,GROUP-ID=\"aud\",URI=\"\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",DEFAULT=yes\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=-5,AVERAGE-BANDWIDTH=+300,AUDIO=\"aud\",SUBTITLES=\"\"\n"
      "\n"
      "# a comment\n"
      "  v/low.m3u8  \n"
      "#EXT-X-STREAM-INF:BANDWIDTH=12a,RESOLUTION=1280X720\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hidden\",URI=\"x.m3u8\"\n"
      "v/hd.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999\n"
      "v/huge.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=0007\n"
      "#EXT-X-ENDLIST\n";
  auto m = parse_master_playlist(text);
  ASSERT_EQ(m.variants.size(), 3u);
  EXPECT_EQ(m.variants[0].uri, "v/low.m3u8");
  // A number that cannot be read as a whole becomes 0 and does not drop the variant: -5, 12a and
  // the value beyond 64 bits all end this way. A leading plus is accepted, so +300 gives 300.
  EXPECT_EQ(m.variants[0].bandwidth, 0u);
  EXPECT_EQ(m.variants[0].average_bandwidth, 300u);
  EXPECT_EQ(m.variants[0].audio, "aud");
  EXPECT_EQ(m.variants[0].subtitles, std::nullopt) << "empty group id";
  EXPECT_EQ(m.variants[1].bandwidth, 0u);
  EXPECT_EQ(m.variants[1].resolution, "1280X720");
  EXPECT_EQ(m.variants[2].bandwidth, 0u) << "too large for 64 bits";
  // The rendition inside a variant's entry is not one; the dangling variant is dropped.
  ASSERT_EQ(m.renditions.size(), 3u);
  EXPECT_EQ(m.renditions[0].kind, HlsRenditionType::Audio);
  EXPECT_EQ(m.renditions[0].group_id, "aud");
  EXPECT_EQ(m.renditions[0].language, "en");
  EXPECT_EQ(m.renditions[0].name, "English");
  EXPECT_TRUE(m.renditions[0].is_default);
  EXPECT_EQ(m.renditions[0].uri, "a/en.m3u8");
  EXPECT_EQ(m.renditions[1].kind, HlsRenditionType::Other) << "letter case counts";
  EXPECT_EQ(m.renditions[1].uri, std::nullopt) << "empty URI";
  EXPECT_EQ(m.renditions[2].kind, HlsRenditionType::Subtitles);
  // Only the upper-case YES marks a default; "yes" does not.
  EXPECT_FALSE(m.renditions[2].is_default);
  EXPECT_EQ(m.renditions[2].language, std::nullopt);

  // Leading zeros are accepted. The same number stood on the dangling variant above, which was
  // dropped, so it is checked here with an address and without a final newline.
  EXPECT_EQ(parse_master_playlist("#EXT-X-STREAM-INF:BANDWIDTH=0007\nv.m3u8").variants.at(0).bandwidth, 7u);
}

TEST(M3u8Master, TellsMasterFromMedia) {
  // The tag counts after leading blanks and without a colon or attributes. Its letter case must
  // match, as the third check shows.
  EXPECT_TRUE(is_master_playlist("#EXTM3U\n  #EXT-X-STREAM-INF\nv.m3u8"));
  EXPECT_TRUE(is_master_playlist("#EXTM3U\r\n\t#EXT-X-STREAM-INF:BANDWIDTH=1\r\n"));
  EXPECT_FALSE(is_master_playlist("#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\n"));
  EXPECT_FALSE(is_master_playlist(""));
  EXPECT_FALSE(is_master_playlist("\xEF\xBB\xBF#EXT-X-STREAM-INF:BANDWIDTH=1\n")) << "a byte-order mark is no space";
  EXPECT_TRUE(is_master_playlist("\xC2\xA0#EXT-X-STREAM-INF:BANDWIDTH=1\n")) << "no-break space is";
}

// Builds a variant with just the three fields that the choice looks at; the others keep their
// defaults.
HlsVariant variant(std::optional<std::string> resolution, std::uint64_t bandwidth, std::string uri) {
  HlsVariant v;
  v.resolution = std::move(resolution);
  v.bandwidth = bandwidth;
  v.uri = std::move(uri);
  return v;
}

TEST(M3u8Choice, PicksTheTallestWithinTheLimitElseTheSmallest) {
  // The height is the number after an x of either case, with blanks around it allowed. The width
  // may be missing, but without an x, as in 720p, there is no height.
  EXPECT_EQ(variant_height(variant("1280X720", 0, "")), 720u);
  EXPECT_EQ(variant_height(variant("x720", 0, "")), 720u);
  EXPECT_EQ(variant_height(variant("720p", 0, "")), std::nullopt);
  EXPECT_EQ(variant_height(variant(" 1920 x 1080 ", 0, "")), 1080u);
  EXPECT_EQ(variant_height(variant(std::nullopt, 0, "")), std::nullopt);

  // The limit is 720 in each case. In the first, 1080 is too tall, both 720 entries beat 480, and
  // 3,000,000 beats 2,000,000, which leaves c. Above the limit the preferences turn round: the
  // smallest height wins, then the lower bandwidth, then the earlier entry. Variants without a
  // height matter only if none has one.
  struct Case {
    const char* what;
    std::vector<HlsVariant> list;
    const char* expected;  // uri, or nullptr for none
  } cases[] = {
      {"tallest within, higher bandwidth",
       {variant("1920x1080", 9, "a"), variant("1280x720", 2'000'000, "b"), variant("1280x720", 3'000'000, "c"),
        variant("854x480", 1, "d")},
       "c"},
      {"equal within: the later", {variant("1280x720", 5, "a"), variant("1280x720", 5, "b")}, "b"},
      {"all taller: the smallest", {variant("1x1440", 1, "a"), variant("1x1080", 9, "b")}, "b"},
      {"all taller, equal: the earlier", {variant("1x1080", 5, "a"), variant("1x1080", 5, "b")}, "a"},
      {"all taller, lower bandwidth wins", {variant("1x1080", 5, "a"), variant("1x1080", 4, "b")}, "b"},
      {"no heights: the highest bandwidth, later on a tie",
       {variant(std::nullopt, 5, "a"), variant(std::nullopt, 7, "b"), variant(std::nullopt, 7, "c")}, "c"},
      {"one sized among unsized",
       {variant(std::nullopt, 99, "a"), variant("1x2160", 1, "b"), variant("720p", 99, "c")}, "b"},
      {"empty", {}, nullptr},
  };
  for (const auto& c : cases) {
    const HlsVariant* got = choose_variant(c.list, 720);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << c.what;
    } else {
      // The test stops here on a null result, because the next line reads through the pointer.
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_EQ(got->uri, c.expected) << c.what;
    }
  }
  // A playlist can list renditions and still have no variants; that gives no choice, just like the
  // empty list.
  EXPECT_EQ(choose_variant(parse_master_playlist("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a\"\n").variants, 720),
            nullptr);
}

TEST(M3u8Media, ListsPiecesAndSumsDurations) {
  // Mixes carriage returns, padded addresses, repeated segments and keys, and broken durations.
  // The last duration has no segment after it.
  const char* text =
      "#EXTM3U\r\n"
      "#EXT-X-TARGETDURATION:10\r\n"
      "#EXT-X-MAP:URI=\"init-a.mp4\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/1\",IV=0x1\r\n"
      "#EXTINF:9.8,Title\r\n"
      "seg0.m4s\r\n"
      "#EXT-X-KEY:METHOD=NONE\r\n"
      "#EXTINF:10\r\n"
      " seg1.m4s \r\n"
      "#EXT-X-MAP:URI=\"\"\r\n"
      "#EXTINF:abc,\r\n"
      "seg1.m4s\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/1\"\r\n"
      "#EXTINF:1e999,\r\n"
      "#EXT-X-ENDLIST";
  auto m = parse_media_playlist(text);
  // The repeated segment is kept, because the position in the list is what ties a saved name to
  // its line during the rewrite.
  EXPECT_EQ(m.segments, (std::vector<std::string>{"seg0.m4s", "seg1.m4s", "seg1.m4s"}));
  // Key lines without an address, or with an empty one, add nothing, while a repeated address is
  // listed again.
  EXPECT_EQ(m.keys, (std::vector<std::string>{"https://k/1", "https://k/1"}));
  EXPECT_EQ(m.map_uri, "") << "the last map line with a URI, empty or not";
  // 9.8 + 10 = 19.8. The duration that is no number and the one too large for a double both add
  // nothing; an infinite value would spoil the sum.
  EXPECT_DOUBLE_EQ(m.duration, 19.8);
}

TEST(M3u8Resolve, FollowsTheUrlStandard) {
  // The host has capital letters and the port is the default one for https, so both must be
  // normalised in each result. The fragment must not be carried over.
  const std::string base = "https://Cdn.Example:443/a/b/master.m3u8?token=1#f";
  // A reference with a path loses the base's query, one that is only a query replaces it, and the
  // empty one keeps it. An address with an unclosed bracket gives no value instead of a guess.
  struct Case {
    const char* ref;
    std::optional<std::string> expected;
  } cases[] = {
      {"v/index.m3u8", "https://cdn.example/a/b/v/index.m3u8"},
      {"../c.ts", "https://cdn.example/a/c.ts"},
      {"?t=2", "https://cdn.example/a/b/master.m3u8?t=2"},
      {"//other.example/x.ts", "https://other.example/x.ts"},
      {"", "https://cdn.example/a/b/master.m3u8?token=1"},
      {"HTTP://X.EXAMPLE:80/s p.ts", "http://x.example/s%20p.ts"},
      {"http://[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.ref), c.expected) << c.ref;
  EXPECT_EQ(resolve_url("v/index.m3u8", "a.ts"), std::nullopt) << "the base must be absolute";
}

TEST(M3u8Rewrite, ReplacesOnlyTheFirstCompleteQuotedUri) {
  // The attributes before and after the address must stay as they are, including the
  // initialisation vector, without which the segments could not be decrypted correctly.
  EXPECT_EQ(replace_uri_attribute(R"(#EXT-X-KEY:METHOD=AES-128,URI="remote-address",IV=0x1)", "k0.key"),
            R"(#EXT-X-KEY:METHOD=AES-128,URI="k0.key",IV=0x1)");
  // Without a closing quote, or without quotes at all as in the last check, there is no complete
  // value to replace and the line comes back unchanged.
  EXPECT_EQ(replace_uri_attribute(R"(#EXT-X-KEY:URI="open)", "k0.key"), R"(#EXT-X-KEY:URI="open)");
  EXPECT_EQ(replace_uri_attribute(R"(#X:URI="a",URI="b")", "n"), R"(#X:URI="n",URI="b")");
  EXPECT_EQ(replace_uri_attribute("#X:URI=a", "n"), "#X:URI=a");
}

TEST(M3u8Rewrite, MasterKeepsTheChosenVariantAndSavedRenditions) {
  // Two entries share the chosen address and one tag at the end never gets an address. Comments
  // inside entries show whether they follow the fate of their entry.
  const char* text =
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:7\r\n"
      "   \r\n"
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://k/s\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"https://h/a/en.m3u8\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"fr\",URI=\"https://h/a/fr.m3u8\"\r\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360\r\n"
      "# low comment\r\n"
      "low.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1280x720,AUDIO=\"aud\"\r\n"
      "# hd comment\r\n"
      "hd.m3u8\r\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframe.m3u8\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=3\r\n"
      "hd.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=4\r\n"
      "# never addressed";
  // The map leads from a rendition's original address to its saved one. Only the English audio is
  // in it, so the French line must disappear.
  const std::string out =
      rewrite_master_playlist(text, "hd.m3u8", "v/index.m3u8", {{"https://h/a/en.m3u8", "a0/index.m3u8"}});
  // The captions stay because they have no address that would need saving. Both entries with the
  // chosen address are kept and renamed; the other variant, the session key and the I-frame entry
  // go, as they would point to things that were not saved. Lines now end in a plain newline, and
  // the blank line keeps its spaces.
  EXPECT_EQ(out,
            "#EXTM3U\n"
            "#EXT-X-VERSION:7\n"
            "   \n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"a0/index.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
            "# hd comment\n"
            "v/index.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=3\n"
            "v/index.m3u8\n");
  // Empty input stays empty; no newline is added to it.
  EXPECT_EQ(rewrite_master_playlist("", "a", "b", {}), "");
}

TEST(M3u8Rewrite, MediaNamesPiecesInTheOrderTheParserListsThem) {
  const char* text =
      "#EXTM3U\r\n"
      "#EXT-X-MAP:URI=\"https://h/init1.mp4\"\r\n"
      "#EXT-X-KEY:METHOD=NONE\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/1\",IV=0x1\r\n"
      "#EXTINF:4,\r\n"
      "a.m4s\r\n"
      "#EXT-X-MAP:URI=\"https://h/init2.mp4\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/2\"\r\n"
      "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\r\n"
      "  b.m4s\r\n"
      "c.m4s";
  // The caller makes its names from this list, so the rewrite has to count keys and segments in
  // the same way. A key line counted by only one of them would shift every later name and pair
  // segments with the wrong key.
  const auto parsed = parse_media_playlist(text);
  ASSERT_EQ(parsed.keys.size(), 2u);
  // Two names are given for three segments, to show what happens when the names run out. Both map
  // lines receive the single map name.
  const std::string out = rewrite_media_playlist(text, {"00000.m4s", "00001.m4s"}, "init.mp4", {"k0.key", "k1.key"});
  // The key lines without an address take no name, so the first real key
  // gets the first name; the third segment has no name and stays.
  EXPECT_EQ(out,
            "#EXTM3U\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXT-X-KEY:METHOD=NONE\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\",IV=0x1\n"
            "#EXTINF:4,\n"
            "00000.m4s\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\n"
            "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n"
            "00001.m4s\n"
            "c.m4s\n");
  // Reading the result again shows that it is still a playlist in which the parser finds the new
  // names in the same order.
  const auto again = parse_media_playlist(out);
  EXPECT_EQ(again.keys, (std::vector<std::string>{"k0.key", "k1.key"}));
  EXPECT_EQ(again.map_uri, "init.mp4");

  // Without a map name the map line keeps its address, while the segment is still renamed.
  EXPECT_EQ(rewrite_media_playlist("#EXT-X-MAP:URI=\"i.mp4\"\nx.ts", {"0.ts"}, std::nullopt, {}),
            "#EXT-X-MAP:URI=\"i.mp4\"\n0.ts\n");
  EXPECT_EQ(rewrite_media_playlist("", {}, std::nullopt, {}), "");
}

// The fuzz target's properties over its seed corpus.
TEST(PlaylistFuzzSeeds, PropertiesHold) {
  // The path starts from the source directory set at build time, so the test does not depend on
  // where it is run.
  const auto dir = std::filesystem::path(NK_TEST_SOURCE_DIR) / "tests/m3u8/playlist_corpus";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps carriage returns and odd bytes as they are in the seed.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty text means that all the properties held; otherwise it says which one failed, and
    // the path names the seed.
    EXPECT_EQ(nk::test::playlist_invariant_failure(data), "") << entry.path();
    ++seeds;
  }
  // Without this minimum, an empty directory would pass with nothing checked.
  EXPECT_GE(seeds, 8u);
}

}  // namespace
