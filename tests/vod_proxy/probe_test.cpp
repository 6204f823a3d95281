// The track probe: where the track list lies decides how many range requests
// it costs; what the origin answers decides what the page is told, once.
#include "vod_proxy/fixture.hpp"

namespace {

using namespace nk::test;
using app_lib::vod_proxy::unregister_vod_proxy;

// Both ends of a Range header are inclusive: the first asks for 2097152 bytes, exactly 2 MiB, and
// the second goes on at the next byte up to 8 MiB. The tests count requests by this header text,
// so it must match the probe's ranges.
const std::string kFirstRange = "bytes=0-2097151";
const std::string kSecondRange = "bytes=2097152-8388607";

using VodProxyProbe = VodProxyTest;

// Reduces a track list to its numbers in list order, so a comparison also checks the order; an
// empty list gives an empty vector. An entry must have the number key, because operator[] on a
// const json object adds none.
std::vector<std::uint64_t> numbers(const nlohmann::json& list) {
  std::vector<std::uint64_t> out;
  for (const auto& t : list) out.push_back(t["number"]);
  return out;
}

TEST_F(VodProxyProbe, WhereTheTracksLieDecidesTheRequests) {
  struct Case {
    const char* name;
    std::size_t tracks_after;
    std::size_t second_requests;
    bool found;
  };
  // 3 MiB is offset 3145728, inside the second range; 9 MiB is 9437184, past its last byte
  // 8388607. The last case still costs the second request, then the probe stops and reports empty
  // lists.
  const std::vector<Case> cases = {
      {"within the first 2 MiB", 0, 0, true},
      {"between 2 and 8 MiB", 3 * 1024 * 1024, 1, true},
      {"beyond 8 MiB", 9 * 1024 * 1024, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TitleSpec spec;
    spec.tracks_after = c.tracks_after;
    spec.clusters = 2;
    RangeOrigin origin(synthetic_title(spec).bytes);
    auto reg = register_ok(origin.url());
    auto tracks = wait_tracks(reg["sessionId"]);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(origin.count(kFirstRange), 1u);
    EXPECT_EQ(origin.count(kSecondRange), c.second_requests);
    // The default title has a video track 1, which goes in neither list, audio track 2 and text
    // tracks 3 and 4.
    const std::vector<std::uint64_t> text = c.found ? std::vector<std::uint64_t>{3, 4} : std::vector<std::uint64_t>{};
    const std::vector<std::uint64_t> audio = c.found ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{};
    EXPECT_EQ(numbers((*tracks)["tracks"]), text);
    EXPECT_EQ(numbers((*tracks)["audioTracks"]), audio);
    const auto* probe = session(reg["sessionId"])->probe.get();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->subtitle_tracks.empty(), !c.found);
  }
}

// A Tracks element that starts before 2 MiB and ends after it costs one
// request and lists the entries complete enough within the first 2 MiB.
TEST_F(VodProxyProbe, TracksStraddlingTwoMegabytes) {
  TitleSpec spec;
  spec.clusters = 1;
  spec.tracks = {
      {2, 2, "A_AAC", "eng", std::nullopt, std::nullopt, std::nullopt},
      {3, 17, "S_TEXT/ASS", std::nullopt, std::nullopt, std::string(300, 'n'), std::nullopt},
      {4, 17, "S_TEXT/UTF8", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const std::size_t tracks_size = ebml::tracks(spec.tracks).size();
  // Put the Tracks element so that 2 MiB falls inside the long Name of track 3.
  spec.tracks_after = 2 * 1024 * 1024 - tracks_size / 2;
  const Title title = synthetic_title(spec);
  // The offset is looked up in the finished bytes rather than taken from the spec. A failed search
  // would give npos, which the first assertion refuses.
  const std::size_t at = title.bytes.find(ebml::tracks(spec.tracks));
  ASSERT_LT(at, 2u * 1024 * 1024);
  ASSERT_GT(at + tracks_size, 2u * 1024 * 1024);

  RangeOrigin origin(title.bytes);
  auto reg = register_ok(origin.url());
  auto tracks = wait_tracks(reg["sessionId"]);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(origin.count(kSecondRange), 0u);
  EXPECT_EQ(numbers((*tracks)["audioTracks"]), std::vector<std::uint64_t>{2});
  // Track 3's number and type come before its Name: it is listed, with the
  // part of the name that arrived; track 4 lies wholly past 2 MiB.
  EXPECT_EQ(numbers((*tracks)["tracks"]), std::vector<std::uint64_t>{3});
}

// Track 1 is video, and 5 and 6 are subtitles in codecs the list leaves out, so these three appear
// nowhere. On track 2 the second language field wins over the first; track 4, with none, gets
// null. A missing default flag reads as true, and the 0 on track 7 as false.
TEST_F(VodProxyProbe, ListsAndMapFromTheTrackEntries) {
  TitleSpec spec;
  spec.clusters = 1;
  spec.tracks = {
      {1, 1, "V_VP9", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, 2, "A_OPUS", "eng", "en-US", "Main", std::nullopt},
      {3, 17, "S_TEXT/ASS", "fre", std::nullopt, "Forced", std::nullopt},
      {4, 17, "S_TEXT/UTF8", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {5, 17, "S_HDMV/PGS", "ger", std::nullopt, std::nullopt, std::nullopt},
      {6, 17, "S_TEXT/WEBVTT", "spa", std::nullopt, std::nullopt, std::nullopt},
      {7, 2, "A_AC3", std::nullopt, std::nullopt, "Commentary", 0},
  };
  RangeOrigin origin(synthetic_title(spec).bytes);
  auto reg = register_ok(origin.url());
  auto tracks = wait_tracks(reg["sessionId"]);
  ASSERT_TRUE(tracks);
  const auto expected = nlohmann::json::parse(R"({
    "tracks": [
      {"number": 3, "codec": "S_TEXT/ASS", "language": "fre", "name": "Forced"},
      {"number": 4, "codec": "S_TEXT/UTF8", "language": null, "name": null}],
    "audioTracks": [
      {"number": 2, "codec": "A_OPUS", "language": "en-US", "name": "Main", "default": true},
      {"number": 7, "codec": "A_AC3", "language": null, "name": "Commentary", "default": false}]})");
  EXPECT_EQ((*tracks)["tracks"], expected["tracks"]);
  EXPECT_EQ((*tracks)["audioTracks"], expected["audioTracks"]);
  const auto* probe = session(reg["sessionId"])->probe.get();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->subtitle_tracks, (mkv::SubtitleTrackMap{{3, true}, {4, false}}));
}

TEST_F(VodProxyProbe, OriginsThatDoNotAnswerTheRange) {
  {
    SCOPED_TRACE("a 200 with the whole file");
    RangeOrigin origin(synthetic_title().bytes);
    // A 200 counts as a failed fetch even though the front of its body holds the tracks: the page
    // still gets its event, with empty lists, and no second request follows.
    origin.set_mode(RangeOrigin::Mode::whole);
    auto reg = register_ok(origin.url());
    auto tracks = wait_tracks(reg["sessionId"]);
    ASSERT_TRUE(tracks);
    EXPECT_TRUE((*tracks)["tracks"].empty());
    EXPECT_TRUE((*tracks)["audioTracks"].empty());
    EXPECT_EQ(origin.requests().size(), 1u);
  }
  {
    SCOPED_TRACE("a 206 running to the end of the file, Tracks past 2 MiB");
    TitleSpec spec;
    // 2300 KiB is offset 2355200. A first answer cut 64 KiB past the asked 2 MiB ends at 2162688,
    // so the tracks cannot come from its surplus and must come from the second range.
    spec.tracks_after = 2300 * 1024;
    spec.clusters = 60;
    RangeOrigin origin(synthetic_title(spec).bytes);
    origin.set_mode(RangeOrigin::Mode::to_the_end);
    auto reg = register_ok(origin.url());
    auto tracks = wait_tracks(reg["sessionId"]);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(numbers((*tracks)["tracks"]), (std::vector<std::uint64_t>{3, 4}));
  }
}

// What one range fetch keeps of an answer longer than asked.
TEST_F(VodProxyProbe, RangeFetchIsCappedAtTheAskedLengthPlus64KiB) {
  // Fifty clusters of 100 KiB are 5120000 bytes, well over what the fetch may keep, so the cap and
  // not the end of the file sets the size.
  TitleSpec spec;
  spec.clusters = 50;
  RangeOrigin origin(synthetic_title(spec).bytes);
  origin.set_mode(RangeOrigin::Mode::to_the_end);
  ASSERT_GT(origin.body().size(), 4u * 1024 * 1024);
  app_lib::vod_proxy::UpstreamClient client;
  app_lib::vod_proxy::VodProxySession s;
  s.url = origin.url();
  auto got = run_sync(*rt, app_lib::vod_proxy::vod_proxy_range_fetch(client, s, 100, 1099));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1000u + 65536u);
  EXPECT_EQ(*got, origin.body().substr(100, 1000 + 65536));

  origin.set_mode(RangeOrigin::Mode::whole);
  EXPECT_FALSE(run_sync(*rt, app_lib::vod_proxy::vod_proxy_range_fetch(client, s, 0, 99)));
  s.url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/x.mkv";
  EXPECT_FALSE(run_sync(*rt, app_lib::vod_proxy::vod_proxy_range_fetch(client, s, 0, 99)));
}

TEST_F(VodProxyProbe, TheEventComesOnceEvenForARemovedSession) {
  RangeOrigin origin(synthetic_title().bytes);
  // The hold is set before the registration, which starts the probe; set later, it could miss the
  // request.
  origin.hold(kFirstRange);
  auto reg = register_ok(origin.url());
  const std::string id = reg["sessionId"];
  // The removal must fall while the probe waits for its answer, so the request has to be at the
  // origin first.
  ASSERT_TRUE(eventually([&] { return origin.count(kFirstRange) == 1; }));
  EXPECT_TRUE(unregister_vod_proxy(*state, id).is_null());
  origin.release(kFirstRange);
  auto tracks = wait_tracks(id);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(numbers((*tracks)["tracks"]), (std::vector<std::uint64_t>{3, 4}));
  settle();
  EXPECT_EQ(payloads(app_lib::vod_proxy::kTracksEvent, id).size(), 1u);
}

class VodProxyProbeClock : public VodProxyTest {
protected:
  bool manual_clock() const override { return true; }
};

// An origin that never answers cannot keep the page waiting for its tracks.
TEST_F(VodProxyProbeClock, ProbeGivesUpAtItsTimeLimit) {
  std::atomic<bool> done{false};
  Upstream silent([&](UpstreamConn&, const UpstreamRequest&) {
    while (!done) std::this_thread::sleep_for(10ms);
  });
  // Declared after the origin and so destroyed before it, also when an assertion returns early:
  // the handler's loop is told to end before the origin's destructor runs.
  struct Release {
    std::atomic<bool>& done;
    ~Release() { done = true; }
  } release{done};
  auto reg = register_ok(silent.url("/film.mkv"));
  const std::string id = reg["sessionId"];
  // The probe's timer must be waiting before the clock moves, or the advance would not count
  // towards its limit.
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() >= 1; }));
  clock->advance(app_lib::vod_proxy::kProbeTimeLimit - 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(payloads(app_lib::vod_proxy::kTracksEvent, id).empty());
  clock->advance(1s);
  auto tracks = wait_tracks(id);
  ASSERT_TRUE(tracks);
  EXPECT_TRUE((*tracks)["tracks"].empty());
  EXPECT_TRUE((*tracks)["audioTracks"].empty());
  const auto* probe = session(id)->probe.get();
  // Giving up still leaves a result on the session, an empty map rather than a null pointer.
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->subtitle_tracks.empty());
}

}  // namespace
