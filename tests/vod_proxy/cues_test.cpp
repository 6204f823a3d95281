// Cues out of the proxied bytes: the per-response extraction state, the
// per-session de-duplication and the cue events.
#include "vod_proxy/fixture.hpp"

#include <future>

namespace {

using namespace nk::test;
namespace vp = app_lib::vod_proxy;

// ---- one response's extraction state ----------------------------------------------------

vp::SessionPtr bare_session() {
  auto s = std::make_shared<vp::VodProxySession>();
  s->token = "t";
  return s;
}

std::vector<mkv::SubtitleCue> feed_all(vp::ClusterScanner& scanner, std::string_view bytes, std::size_t piece) {
  std::vector<mkv::SubtitleCue> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto got = vp::feed_cluster_scanner(scanner, bytes.substr(at, piece));
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

TEST(ClusterScannerState, ModeIsFixedByTheProbeWhenTheAnswerBegins) {
  const Title title = synthetic_title();
  {
    SCOPED_TRACE("probe done with text tracks: scanning from the first byte");
    auto s = bare_session();
    s->probe.set({{{3, true}, {4, false}}, 1000000});
    vp::ClusterScanner scanner(s);
    EXPECT_EQ(scanner.mode(), vp::ClusterScanner::Mode::scanning);
    EXPECT_EQ(feed_all(scanner, title.bytes, 65536), title.cues);
  }
  {
    SCOPED_TRACE("probe done without text tracks: never scanned");
    auto s = bare_session();
    s->probe.set({});
    vp::ClusterScanner scanner(s);
    EXPECT_EQ(scanner.mode(), vp::ClusterScanner::Mode::done);
    EXPECT_TRUE(feed_all(scanner, title.bytes, 65536).empty());
  }
  {
    SCOPED_TRACE("probe pending, then done: the buffered bytes are scanned first");
    auto s = bare_session();
    vp::ClusterScanner scanner(s);
    EXPECT_EQ(scanner.mode(), vp::ClusterScanner::Mode::pending);
    const std::size_t half = title.bytes.size() / 2;
    EXPECT_TRUE(feed_all(scanner, std::string_view(title.bytes).substr(0, half), 65536).empty());
    s->probe.set({{{3, true}, {4, false}}, 0});
    EXPECT_EQ(feed_all(scanner, std::string_view(title.bytes).substr(half), 65536), title.cues);
    EXPECT_FALSE(scanner.has_prefix());
  }
  {
    SCOPED_TRACE("probe pending, then done without tracks: the buffer goes");
    auto s = bare_session();
    vp::ClusterScanner scanner(s);
    feed_all(scanner, title.bytes, 65536);
    s->probe.set({});
    EXPECT_TRUE(vp::feed_cluster_scanner(scanner, "more").empty());
    EXPECT_EQ(scanner.mode(), vp::ClusterScanner::Mode::done);
    EXPECT_FALSE(scanner.has_prefix());
  }
}

// A probe that finishes after 20 MiB have passed: the first 16 MiB were kept
// and then dropped; cues come from the next cluster once the probe is done.
TEST(ClusterScannerState, PrefixIsDroppedPast16MiB) {
  TitleSpec spec;
  spec.clusters = 100;
  spec.video_bytes = 256 * 1024;
  const Title title = synthetic_title(spec);
  ASSERT_GT(title.bytes.size(), 24u * 1024 * 1024);
  auto s = bare_session();
  vp::ClusterScanner scanner(s);
  const std::size_t piece = 1024 * 1024;
  std::size_t at = 0;
  for (; at < 20 * piece; at += piece) {
    EXPECT_TRUE(vp::feed_cluster_scanner(scanner, std::string_view(title.bytes).substr(at, piece)).empty());
    EXPECT_EQ(scanner.has_prefix(), at + piece <= vp::kPrefixLimit);
  }
  s->probe.set({{{3, true}, {4, false}}, 1000000});
  auto cues = feed_all(scanner, std::string_view(title.bytes).substr(at), piece);
  ASSERT_FALSE(cues.empty());
  // The first cue is that of the first cluster that begins after byte `at`.
  const std::size_t next_cluster = title.bytes.find("\x1F\x43\xB6\x75", at);
  std::size_t before = 0;
  for (std::size_t p = title.bytes.find("\x1F\x43\xB6\x75"); p < next_cluster;
       p = title.bytes.find("\x1F\x43\xB6\x75", p + 1))
    ++before;
  ASSERT_EQ(cues.size(), title.cues.size() - 2 * before);
  EXPECT_EQ(cues.front(), title.cues[2 * before]);
}

// ---- de-duplication and events -------------------------------------------------------------

TEST(CueEvents, OneEventPerTrackAndEachCueOnce) {
  EventLog log;
  vp::VodEventSink sink(log.emitter());
  auto s = bare_session();
  const std::vector<mkv::SubtitleCue> chunk = {
      {"a", 3, 100, 3100}, {"b", 5, 100, 3100}, {"c", 3, 200, 3200}, {"a", 3, 100, 3100}};
  vp::emit_new_cues(*s, sink, chunk);
  auto all = log.all();
  ASSERT_EQ(all.size(), 2u);
  std::map<std::uint64_t, nlohmann::json> by_track;
  for (const auto& [name, payload] : all) {
    EXPECT_EQ(name, "nk:vodproxy-cues");
    EXPECT_EQ(payload["sessionId"], "t");
    by_track[payload["trackNumber"]] = payload["cues"];
  }
  EXPECT_EQ(by_track[3], nlohmann::json::parse(R"([{"startMs":100,"endMs":3100,"text":"a"},
                                                   {"startMs":200,"endMs":3200,"text":"c"}])"));
  EXPECT_EQ(by_track[5], nlohmann::json::parse(R"([{"startMs":100,"endMs":3100,"text":"b"}])"));

  // Found again (an overlapping range, a seek back), or with another end only: not sent.
  vp::emit_new_cues(*s, sink, {{"a", 3, 100, 9999}, {"b", 5, 100, 3100}});
  EXPECT_EQ(log.count(), 2u);
  // Another text, time or track is another cue.
  vp::emit_new_cues(*s, sink, {{"a!", 3, 100, 3100}, {"a", 3, 101, 3101}, {"a", 4, 100, 3100}});
  EXPECT_EQ(log.count(), 4u);
}

TEST(CueEvents, KeyHashIsSipHash13OverTheTextAndFF) {
  // The reference vector of SipHash-2-4 (key 00..0f, message 00..0e) checks
  // the rounds; 1-3 differs only in their counts.
  std::string msg;
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ(vp::sip_hash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(vp::sip_hash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(vp::cue_text_hash("hello"), vp::sip_hash(1, 3, 0, 0, "hello\xFF"));
  EXPECT_NE(vp::cue_text_hash("hello"), vp::cue_text_hash("hellp"));
}

// ---- through the proxy -------------------------------------------------------------------------

using VodProxyCues = VodProxyTest;

TEST_F(VodProxyCues, PlayingTheTitleSendsItsCues) {
  const Title title = synthetic_title();
  auto s = serve(title.bytes);
  ASSERT_FALSE(s.tracks.is_null());
  ASSERT_EQ(get(s.reg).body.size(), title.bytes.size());
  ASSERT_TRUE(wait_cues(s.id, title.cues.size()));
  // Cues of one piece of the stream go out as one event per track.
  EXPECT_EQ(by_time(cues_of(s.id)), title.cues);
  for (const auto& p : payloads(vp::kCuesEvent, s.id)) {
    EXPECT_FALSE(p["cues"].empty());
    for (const auto& c : p["cues"]) EXPECT_TRUE(c.contains("startMs") && c.contains("endMs") && c.contains("text"));
  }
}

TEST_F(VodProxyCues, OverlappingRangesSendEachCueOnce) {
  const Title title = synthetic_title();
  auto s = serve(title.bytes);
  const std::size_t n = title.bytes.size();
  for (std::string range : {"bytes=" + std::to_string(n / 3) + "-", std::string("bytes=0-") + std::to_string(2 * n / 3),
                            std::string("bytes=0-"), "bytes=" + std::to_string(n / 2) + "-"})
    EXPECT_EQ(get(s.reg, range).status, 206);
  ASSERT_TRUE(wait_cues(s.id, title.cues.size()));
  EXPECT_EQ(by_time(cues_of(s.id)), title.cues);
}

// An answer that begins while the probe still runs keeps its first bytes and
// scans them once the probe is done, before the bytes that arrive then.
TEST_F(VodProxyCues, AnswerBeforeTheProbeEnds) {
  const Title title = synthetic_title();
  RangeOrigin origin(title.bytes);
  origin.hold("bytes=0-2097151");
  const std::size_t half = title.bytes.size() / 2;
  origin.hold("bytes=0-", half);
  auto reg = register_ok(origin.url());
  const std::string id = reg["sessionId"];

  LocalClient c(port_of(reg), "GET", path_of(reg) + " HTTP/1.1\r\nHost: " + host_of(reg) + "\r\nRange: bytes=0-\r\nX-I:",
                std::nullopt);
  ASSERT_TRUE(c.read_head());
  std::string got;
  while (got.size() < half) {
    auto piece = c.read_some();
    ASSERT_TRUE(piece);
    got += *piece;
  }
  EXPECT_TRUE(cues_of(id).empty());

  origin.release("bytes=0-2097151");
  ASSERT_TRUE(wait_tracks(id));
  origin.release("bytes=0-");
  auto rest = c.read_to_end();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(got + *rest == title.voided());
  ASSERT_TRUE(eventually([&] { return cues_of(id).size() >= title.cues.size(); }));
  // The buffered part's cues go out in one event per track, so compare by time.
  EXPECT_EQ(by_time(cues_of(id)), title.cues);
}

TEST_F(VodProxyCues, TitleWithoutTextTracksIsNotScanned) {
  TitleSpec spec;
  spec.tracks = {{1, 1, "V_VP9", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                 {3, 17, "S_TEXT/WEBVTT", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                 {4, 17, "S_VOBSUB", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  auto s = serve(synthetic_title(spec).bytes);
  ASSERT_FALSE(s.tracks.is_null());
  EXPECT_TRUE(s.tracks["tracks"].empty());
  EXPECT_EQ(get(s.reg).body.size(), s.origin->body().size());
  settle();
  EXPECT_TRUE(payloads(vp::kCuesEvent, s.id).empty());
}

// The engine is never shown the text tracks whose cues the proxy sends: their
// entries pass as Void elements of the same size, in the answer that reads the
// front and in a later one that starts inside the track list; nothing else of
// the file changes, and the cues still come.
TEST_F(VodProxyCues, TextTrackEntriesPassAsVoidElementsOfTheSameSize) {
  const Title title = synthetic_title();
  ASSERT_EQ(title.text_entries.size(), 2u);
  const std::string voided = title.voided();
  Served s;
  s.origin = std::make_unique<RangeOrigin>(title.bytes);
  // The probe waits, so the answer reads the front itself; the front arrives in
  // two pieces, the first cut before the track list: nothing of it may leave
  // before the list has been read.
  s.origin->hold("bytes=0-2097151");
  s.origin->hold("bytes=0-", static_cast<std::size_t>(title.text_entries[0]) - 20);
  s.reg = register_ok(s.origin->url());
  s.id = s.reg["sessionId"];
  auto answer = std::async(std::launch::async, [&] { return get(s.reg, std::string("bytes=0-")); });
  ASSERT_TRUE(eventually([&] { return s.origin->count("bytes=0-") == 1; }));
  s.origin->release("bytes=0-");
  const auto whole = answer.get();
  s.origin->release("bytes=0-2097151");
  s.tracks = *wait_tracks(s.id);
  EXPECT_EQ(whole.status, 206);
  ASSERT_EQ(whole.body.size(), title.bytes.size());
  EXPECT_TRUE(whole.body == voided) << "more than the text entries' ID bytes changed";

  // What the engine reads: the video and audio tracks, at their places.
  const auto header = mkv::parse_matroska_header(whole.body);
  ASSERT_TRUE(header);
  std::vector<std::uint64_t> numbers;
  for (const auto& t : header->tracks) numbers.push_back(t.number);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2}));
  // Played again once the probe is done: the same bytes, and the cues.
  EXPECT_TRUE(get(s.reg).body == voided);
  ASSERT_TRUE(wait_cues(s.id, title.cues.size()));
  EXPECT_EQ(by_time(cues_of(s.id)), by_time(title.cues));
  // The page still learns of both text tracks.
  EXPECT_EQ(s.tracks["tracks"].size(), 2u);

  // Answers that hold only part of the track list use what was found before.
  const std::uint64_t inside = title.text_entries[0] - 5;
  const auto later = get(s.reg, "bytes=" + std::to_string(inside) + "-");
  EXPECT_TRUE(later.body == voided.substr(inside));
  const std::uint64_t cut = title.text_entries[1] + 1;
  const auto front_only = get(s.reg, "bytes=0-" + std::to_string(cut - 1));
  EXPECT_TRUE(front_only.body == voided.substr(0, cut));
}

// The probe reads the front first: an answer from the first byte that ends
// inside the track list still passes the text entries as Void elements.
TEST_F(VodProxyCues, TheProbesFrontServesAnAnswerCutInsideTheTrackList) {
  const Title title = synthetic_title();
  auto s = serve(title.bytes);
  const std::uint64_t cut = title.text_entries[0] + 1;
  const auto r = get(s.reg, "bytes=0-" + std::to_string(cut - 1));
  EXPECT_TRUE(r.body == title.voided().substr(0, cut));
}

// The remux's ffmpeg reads the title through its source name: every byte as
// the origin sent it, from the front or from inside the track list, and the
// cues still come. Shown the Void elements, ffmpeg drops the rest of a cluster
// at each subtitle block.
TEST_F(VodProxyCues, TheSourceNamePassesTheTextEntriesUnchanged) {
  const Title title = synthetic_title();
  auto s = serve(title.bytes);
  std::string source = path_of(s.reg);
  source.replace(source.rfind("/stream"), 7, "/source");
  const std::uint64_t inside = title.text_entries[0] - 5;
  for (const std::string& range : {std::string("bytes=0-"), "bytes=" + std::to_string(inside) + "-"}) {
    const auto r = raw_get(port_of(s.reg), source, host_of(s.reg), "Range: " + range + "\r\n");
    EXPECT_EQ(r.status, 206) << range;
    EXPECT_TRUE(r.body == title.bytes.substr(range == "bytes=0-" ? 0 : inside)) << range;
  }
  ASSERT_TRUE(wait_cues(s.id, title.cues.size()));
  // The media engine's name still hides them.
  EXPECT_TRUE(get(s.reg).body == title.voided());
}

}  // namespace
