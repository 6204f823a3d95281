// The report commands: only the current sniff's key counts, and every limit
// of a report holds.
#include "sniffer/report_invariants.hpp"
#include "sniffer/sniffer.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace sn = app_lib::sniffer;
using app_lib::Json;
using nk::test::FakeApp;

// Feeds reports to a sniffer state and reads back the events a fake application recorded and the
// icon the state holds. SetUp draws a key and makes it the current one, and the helper sends that
// key unless a test gives another. Events pile up during a test, so the expected counts are
// running totals. A report with a wrong key is ignored and gives the same empty text as an
// accepted one, so the tests look at the events as well.
class Reports : public ::testing::Test {
protected:
  void SetUp() override {
    key = sn::draw_report_key();
    state.begin(key);
  }

  // The rejection text, or "" when the report was taken.
  std::string report(const std::string& candidates, std::optional<std::string> favicon = std::nullopt,
                     std::optional<std::uint64_t> generation = std::nullopt) {
    try {
      // The command answers null both for a report it takes and for one it ignores. A forged key
      // of 0 is passed on as it is, because value_or looks at presence and not at the value.
      EXPECT_EQ(sn::handle_sniff_report(app, state, candidates, favicon, generation.value_or(key)), nullptr);
      return "";
    } catch (const app_lib::CommandError& e) {
      return e.what();
    }
  }
  std::vector<Json> candidates_sent() {
    std::vector<Json> out;
    for (auto& [name, payload] : app.emitted())
      if (name == sn::kCandidateEvent) out.push_back(payload);
    return out;
  }

  FakeApp app;
  sn::SnifferState state;
  // Tests that begin a second sniff overwrite this, so that the helper goes on with the new key.
  std::uint64_t key = 0;
};

// A missing optional leaves the field out of the object, which is a different case from an empty
// text.
Json candidate(std::string url, std::optional<std::string> ua = "UA", std::optional<std::string> referer = "https://p/") {
  Json c{{"url", std::move(url)}};
  if (ua) c["userAgent"] = *ua;
  if (referer) c["referer"] = *referer;
  return c;
}

TEST_F(Reports, OnlyTheCurrentSniffsKeyCounts) {
  const std::uint64_t counter = state.current().generation;  // what a counter would have made guessable
  // The oversized text and the broken JSON give no error here, so the key is compared before the
  // payload is examined. The neighbours of the real key show that the match must be exact.
  for (std::uint64_t forged : {counter, counter + 1, key + 1, key - 1, std::uint64_t(0)}) {
    // Whatever it holds: oversized, not JSON, an icon.
    EXPECT_EQ(report(std::string(sn::kMaxReportBytes + 1, 'x'), "https://p/icon.png", forged), "");
    EXPECT_EQ(report("not json", std::nullopt, forged), "");
    EXPECT_EQ(report(Json::array({candidate("a.m3u8")}).dump(), std::nullopt, forged), "");
    EXPECT_EQ(sn::emit_sniff_drm(app, state, forged), nullptr);
  }
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(state.favicon(), std::nullopt);

  // One media-key event per sniff, however often the page asks.
  EXPECT_EQ(sn::emit_sniff_drm(app, state, key), nullptr);
  // The repeated call still answers null and adds no event.
  EXPECT_EQ(sn::emit_sniff_drm(app, state, key), nullptr);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0], std::make_pair(std::string(sn::kDrmEvent), Json(nullptr)));

  // After a cancellation no key counts, the old one included.
  state.cancel();
  EXPECT_EQ(report(Json::array({candidate("a.m3u8")}).dump()), "");
  sn::emit_sniff_drm(app, state, key);
  EXPECT_EQ(app.emitted().size(), 1u);
}

TEST_F(Reports, ASniffSendsAtMostItsShareWhateverTheReports) {
  Json full = Json::array();
  for (std::size_t i = 0; i < sn::kMaxCandidates; ++i) full.push_back(candidate("https://h/" + std::to_string(i) + ".m3u8"));
  // Reports beyond the sniff's share are still answered as taken; their surplus candidates are
  // dropped without an error.
  for (int r = 0; r < 5; ++r) ASSERT_EQ(report(full.dump()), "");
  ASSERT_EQ(candidates_sent().size(), sn::kMaxSniffCandidates);
  // Each report numbers its candidates from 0 again, so the last one sent has the share's last
  // index modulo the report size. With 100 per report, a share of 250 would end at index 249,
  // which is number 49 of the third report.
  EXPECT_EQ(candidates_sent().back()["url"], "https://h/" + std::to_string((sn::kMaxSniffCandidates - 1) % sn::kMaxCandidates) + ".m3u8");
  sn::emit_sniff_drm(app, state, key);
  sn::emit_sniff_drm(app, state, key);

  // The next sniff has a share of its own.
  key = sn::draw_report_key();
  state.begin(key);
  ASSERT_EQ(report(Json::array({candidate("https://h/next.m3u8")}).dump()), "");
  sn::emit_sniff_drm(app, state, key);
  EXPECT_EQ(candidates_sent().size(), sn::kMaxSniffCandidates + 1);
  std::size_t drm = 0;
  // A match adds 1. Both sniffs asked for the event, the first one twice, and each contributes
  // one.
  for (auto& [name, payload] : app.emitted()) drm += name == sn::kDrmEvent;
  EXPECT_EQ(drm, 2u);
}

TEST_F(Reports, CandidatesAreSentAsReceivedWithinTheLimits) {
  const std::string big(sn::kMaxFieldBytes, 'u');
  Json all = Json::array({
      candidate(" https://h/a.m3u8 "),               // sent with its spaces
      candidate("b.mpd", std::nullopt, std::nullopt),  // nulls for the missing fields
      candidate("c.m3u8", ""),                        // an empty user agent is a text
      candidate(" \t\u00a0\u3000"),                   // blank: skipped
      candidate(big),                                 // 8,192 bytes: kept
      candidate(big + "u"),                           // 8,193: skipped
      candidate("d.m3u8", big + "a"),
      candidate("e.m3u8", "UA", big + "r"),
      candidate("f.m3u8", big, big),
  });
  // An unknown field, even a nested one, does not spoil its candidate and is not passed on.
  all[1]["extra"] = {{"nested", Json::array({1, 2})}};
  ASSERT_EQ(report(all.dump()), "");
  auto sent = candidates_sent();
  // Nine go in and four are left out: the blank url, the url of 8,193 bytes, and the two whose
  // user agent or referer is one byte too long. Such a candidate is dropped whole, not shortened.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], Json({{"referer", "https://p/"}, {"url", " https://h/a.m3u8 "}, {"userAgent", "UA"}}));
  // This pins the serialised text too: the fields in alphabetical order and the spaces inside the
  // url untouched.
  EXPECT_EQ(sent[0].dump(), R"({"referer":"https://p/","url":" https://h/a.m3u8 ","userAgent":"UA"})");
  EXPECT_EQ(sent[1], Json({{"referer", nullptr}, {"url", "b.mpd"}, {"userAgent", nullptr}}));
  EXPECT_EQ(sent[2]["userAgent"], "");
  EXPECT_EQ(sent[3]["url"], big);
  EXPECT_EQ(sent[4]["url"], "f.m3u8");

  // The first 100 are examined, the rest dropped; nothing is de-duplicated.
  Json many = Json::array();
  for (int i = 0; i < 101; ++i) many.push_back(candidate("same.m3u8"));
  ASSERT_EQ(report(many.dump()), "");
  EXPECT_EQ(candidates_sent().size(), 5u + 100u);
  // An empty array is a valid report that adds nothing.
  EXPECT_EQ(report("[]"), "");
  EXPECT_EQ(candidates_sent().size(), 105u);
}

TEST_F(Reports, PayloadSizeIsCheckedBeforeAnythingElse) {
  // Exactly 262,144 bytes of a valid report pass; one more is refused, icon and all.
  std::string exact = Json::array({candidate("x.m3u8", std::nullopt, std::nullopt)}).dump();
  // The blanks go in right after the opening bracket, where JSON allows them, so the text stays
  // valid while it grows to exactly the limit.
  exact.insert(1, sn::kMaxReportBytes - exact.size(), ' ');
  ASSERT_EQ(exact.size(), sn::kMaxReportBytes);
  EXPECT_EQ(report(exact), "");
  EXPECT_EQ(candidates_sent().size(), 1u);
  // A leading blank is valid JSON as well, so size is the one reason to refuse this. The icon is
  // not kept, which places the size check before the icon is stored.
  EXPECT_EQ(report(" " + exact, "https://p/icon.png"), "OTHER:candidates payload too large");
  EXPECT_EQ(state.favicon(), std::nullopt);
  EXPECT_EQ(candidates_sent().size(), 1u);
}

TEST_F(Reports, TheIconIsKeptTrimmedWithinItsLimit) {
  struct Row {
    std::string sent;
    std::optional<std::string> held;
  };
  const std::string big(sn::kMaxFieldBytes, 'i');
  // The rows build on each other: a row that stores nothing must still show the icon of an earlier
  // row. In the third, the blanks around the icon take 3 and 2 bytes, so 8,197 bytes arrive and
  // the 8,192 left after trimming fit.
  const Row rows[] = {
      {"  https://p/favicon.ico\n", "https://p/favicon.ico"},
      {"   ", "https://p/favicon.ico"},  // blank: the held one stays
      {"\u3000" + big + "\u00a0", big},
      {big + "i", big},                 // 8,193 after trimming: not stored
  };
  for (const auto& row : rows) {
    EXPECT_EQ(report("[]", row.sent), "");
    EXPECT_EQ(state.favicon(), row.held) << row.sent.size();
  }
  // A malformed report fails, and its icon is stored all the same.
  EXPECT_EQ(report("[{}]", "https://p/other.png").rfind("OTHER:", 0), 0u);
  // So the icon is taken after the size check but before the candidates are parsed.
  EXPECT_EQ(state.favicon(), "https://p/other.png");
  EXPECT_TRUE(candidates_sent().empty());
}

TEST_F(Reports, AMalformedReportSendsNothing) {
  const std::pair<const char*, const char*> rows[] = {
      {R"([{"url":"a","url":"b"}])", "OTHER:candidate 0: duplicate field `url`"},
      {R"([{"url":"a"},{"url":"b","x":1,"x":2}])", "OTHER:candidate 1: duplicate field `x`"},
      {R"([{"url":"a","u\u0072l":"b"}])", "OTHER:candidate 0: duplicate field `url`"},
      {R"([{"userAgent":"UA"}])", "OTHER:candidate 0: missing field `url`"},
      {R"([{"url":5}])", "OTHER:candidate 0: invalid type for `url`: integer `5`, expected a string"},
      {R"([{"url":null}])", "OTHER:candidate 0: invalid type for `url`: null, expected a string"},
      {R"([{"url":"a","referer":{}}])", "OTHER:candidate 0: invalid type for `referer`: map, expected a string"},
      {R"([{"url":"a","userAgent":true}])",
       "OTHER:candidate 0: invalid type for `userAgent`: boolean `true`, expected a string"},
      {R"(["a.m3u8"])", "OTHER:candidate 0: invalid type: string \"a.m3u8\", expected struct SniffedCandidate"},
      {R"([[]])", "OTHER:candidate 0: invalid type: sequence, expected struct SniffedCandidate"},
      {R"({"url":"a"})", "OTHER:invalid type: map, expected a sequence of candidates"},
      {R"("[]")", "OTHER:invalid type: string \"[]\", expected a sequence of candidates"},
  };
  for (const auto& [text, error] : rows) EXPECT_EQ(report(text), error) << text;
  // Syntax: the reader's own description of where it stopped.
  for (const char* text : {"", "[", R"([{"url":"a"}] x)", "[{'url':'a'}]", R"([{"url":"a"},])"}) {
    auto error = report(text);
    EXPECT_EQ(error.rfind("OTHER:", 0), 0u) << text;
    // Just this part is compared, as the rest of the message is the JSON library's own wording.
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  }
  EXPECT_TRUE(app.emitted().empty());
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  // Trimming works on the two ends, so the blank between the two é stays.
  const std::pair<const char*, const char*> rows[] = {
      {" \t\n\v\f\r x \r\n", "x"},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\u00e9 \u00e9", "\u00e9 \u00e9"},
      {"", ""},
      {"\u3000", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(app_lib::sniffer::trim_white_space(in), out) << in;
}

// The fuzz target's properties over its seed corpus.
TEST(SniffReportFuzzSeeds, PropertiesHold) {
  const auto dir = std::filesystem::path(NK_TEST_SOURCE_DIR) / "tests/sniffer/report_corpus";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The parentheses around the first iterator keep the line from being read as a function
    // declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(nk::test::report_invariant_failure(data), "") << entry.path();
    ++seeds;
  }
  // A nearly empty directory would let the loop pass with hardly anything checked.
  EXPECT_GE(seeds, 10u);
}

}  // namespace
