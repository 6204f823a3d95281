// The request records as the decoder sees them (strict, with keys given twice
// refused), the text of a staged file as the page gets it, and the module's
// entries driven as the dispatcher drives them.
#include "warmup/internal.hpp"
#include "warmup/staged_invariants.hpp"

#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

using app_lib::Json;
using nk::test::FakeApp;
using nk::test::FakeInvocation;
namespace warmup = app_lib::warmup;

namespace {

// The reference points into m.commands, so the module must outlive its use. An unknown name
// throws, which shows a misspelt command in a test at once instead of as a decoding answer.
const app_lib::CommandEntry& entry(const app_lib::Module& m, std::string_view name) {
  for (const auto& c : m.commands)
    if (c.name == name) return c;
  throw std::logic_error("no command " + std::string(name));
}

// Decodes the arguments' text as the dispatcher does: every declared
// parameter in order, the first failure being the answer ("" when none).
std::string decode(const std::string& command, const std::string& text) {
  FakeApp app;
  auto inv = std::make_shared<FakeInvocation>(app, command, Json::parse(text));
  // The raw text goes along with the parsed value because parsing keeps just the last of two equal
  // keys; a key given twice can only be noticed in the text.
  inv->text = text;
  app_lib::Args args(*inv);
  const auto module = warmup::module();
  try {
    for (const auto& p : entry(module, command).params)
      if (p.kind == app_lib::Param::Kind::Arg) args.check(p.key, p.optional, p.check);
  } catch (const app_lib::DecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(Decoding, TheStartSpecIsStrictAndRefusesAFieldGivenTwice) {
  const std::string in_start = "invalid args `spec` for command `warmup_start`: ";
  const char* cand = R"({"url":"http://h/x","mirrorIndex":1})";
  // Puts the candidate's text into an otherwise valid spec with one kind and one step, so a
  // failure can come only from the candidate. The text may hold several candidates, separated by
  // commas.
  auto spec_with = [&](const std::string& candidate_text) {
    return std::string(R"({"spec":{"playlistId":"p","force":false,"timeoutMs":9000,"kinds":[{"kind":"live","steps":[)") +
           R"({"name":"s","emitBytes":true,"candidates":[)" + candidate_text + "]}]}]}}";
  };
  // Each pair is the arguments' text and the expected message, empty when decoding must succeed.
  // The third case gives the records as arrays, with the values told apart by position instead of
  // by key.
  const std::pair<std::string, std::string> cases[] = {
      {spec_with(cand), ""},
      {spec_with(R"({"url":"u","authorization":null,"userAgent":"UA","mirrorIndex":0})"), ""},
      {R"({"spec":["p",true,1,[["vod",[["s",false,[["u",null,null,2]]]]]]]})", ""},
      {R"({"spec":{"force":false,"timeoutMs":1,"kinds":[]}})", in_start + "missing field `playlistId`"},
      {spec_with(R"({"url":"u"})"), in_start + "missing field `mirrorIndex`"},
      {R"({"spec":{"playlistId":"p","force":false,"timeoutMs":1,"kinds":[{"kind":"tv","steps":[]}]}})",
       in_start + "unknown variant `tv`, expected one of `live`, `vod`, `series`"},
      {R"({"spec":{"playlistId":"p","playlistId":"q","force":false,"timeoutMs":1,"kinds":[]}})",
       in_start + "duplicate field `playlistId`"},
      {spec_with(std::string(cand) + R"(,{"url":"a","mirrorIndex":2,"url":"b"})"), in_start + "duplicate field `url`"},
      {spec_with(R"({"url":"u","mirrorIndex":1,"userAgent":"a","userAgent":null})"),
       in_start + "duplicate field `userAgent`"},
      // Keys the records do not know may come twice, and so may anything
      // inside them.
      {R"({"spec":{"playlistId":"p","force":false,"timeoutMs":1,"kinds":[],"x":1,"x":2,
          "we/ird~":{"playlistId":1,"playlistId":2}}})", ""},
      // A later value of a key replaces the earlier one, faults and all.
      {R"({"spec":{"playlistId":"p","playlistId":"p"},"spec":{"playlistId":"p","force":false,"timeoutMs":1,"kinds":[]}})",
       ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decode("warmup_start", text), expected) << text;

  // Variant names are matched by case. The next check shows the other form of message: a whole
  // argument that is absent is reported as a missing key of the command, not as a fault inside an
  // argument.
  EXPECT_EQ(decode("warmup_ack", R"({"jobId":"j","kind":"Live"})"),
            "invalid args `kind` for command `warmup_ack`: unknown variant `Live`, expected one of `live`, `vod`, `series`");
  EXPECT_EQ(decode("warmup_read_staged", R"({"jobId":"j","kind":"vod"})"),
            "command warmup_read_staged missing required key step");
}

// ---- the staged text ------------------------------------------------------------------

TEST(StagedText, BytesThatAreNotUtf8BecomeOneReplacementPerMaximalBadSequence) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  // A bad sequence is the longest run that could still have begun a character. E2 82 is such a run
  // and gives one replacement. After ED only 80 to 9F may follow, so in ED A0 80 the lead stands
  // alone and the two stray bytes count singly: three. The literal after \xFF is split because a
  // hex escape would otherwise take the b as a further digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                 // overlong: no lead byte takes 0xC0
      {"\xE2\x82", R},                     // cut short at the end
      {"\xE2\x82" "A", R + "A"},           // cut short before ASCII
      {"\xED\xA0\x80", R + R + R},         // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
      {"\xF0\x9F\x93", R},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(warmup::utf8_lossy(in), out) << in;
    // Whatever came in, the result must itself be valid, since it goes into a JSON string next.
    EXPECT_TRUE(warmup::valid_utf8(warmup::utf8_lossy(in)));
  }
}

TEST(StagedText, TheJsonStringHoldsEveryCharacterBack) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  // The length is given because the literal starts with a NUL, which would otherwise end it at
  // once. This also adds the one ASCII character the loop leaves out, and U+2028, a line
  // separator.
  all += std::string("\0\xC3\xA9\xE2\x80\xA8 \"quoted\" \\back\\", 22);
  std::string json;
  warmup::append_json_string(json, all);
  EXPECT_EQ(Json::parse(json).get<std::string>(), all);
  // The text holds a newline, so finding none here shows that it was escaped.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  json.clear();
  warmup::append_json_string(json, "");
  EXPECT_EQ(json, "\"\"");
}

// Characters of every length, sequences cut short, stray bytes and what JSON escapes, mixed.
std::string mixed_bytes(std::uint32_t seed) {
  // Neighbouring atoms may join: E2 82 followed by the run of 80 bytes makes one whole character
  // and leaves four stray bytes. The expected text therefore has to come from decoding the whole,
  // not from adding up the atoms.
  const char* atoms[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\xBA", "\xFF", "\xE2\x82",
                         "\x80\x80\x80\x80\x80", "\xF0\x9F", "\xE0\x80", "\"\\\n"};
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    // A linear congruential generator on unsigned 32-bit arithmetic, where wrapping is well
    // defined. The same seed gives the same bytes on every run, and the pick uses the high half
    // because the low bits repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    bytes += atoms[(seed >> 16) % std::size(atoms)];
  }
  return bytes;
}

TEST(StagedText, PiecesPutTogetherAreTheWholeTextWhereverTheyAreCut) {
  nk::test::TempDir dir;
  const std::string bytes = mixed_bytes(7);
  const auto path = dir / "live-streams.dat";
  nk::test::spit(path, bytes);
  const std::string whole = warmup::read_staged_text(path);
  // Four bytes is the longest UTF-8 character, so even the smallest piece can hold a whole one.
  // The largest size takes the file in a single piece.
  for (std::size_t max : {4u, 5u, 7u, 13u, 64u, 4096u, 1u << 20}) {
    SCOPED_TRACE(max);
    std::string text;
    std::uint64_t offset = 0;
    // The bound stops a reader that never reports done. It is ample: 3000 atoms of at most 5 bytes
    // make at most 15000 bytes, and each piece must take at least one.
    for (int guard = 0; guard < 100000; ++guard) {
      const Json piece = Json::parse(warmup::read_staged_piece_json(path, offset, max));
      text += piece["text"].get<std::string>();
      if (piece["done"]) {
        // Offsets count bytes of the file, not of the decoded text, which is longer wherever a
        // stray byte became a three-byte replacement.
        EXPECT_EQ(piece["next"], bytes.size());
        break;
      }
      // Each piece must move forward and stay within its limit; without progress the same offset
      // would be asked for again and again.
      ASSERT_GT(piece["next"].get<std::uint64_t>(), offset);
      ASSERT_LE(piece["next"].get<std::uint64_t>(), offset + max);
      offset = piece["next"];
    }
    // Where they part, rather than two long texts.
    const auto diff = std::mismatch(text.begin(), text.end(), whole.begin(), whole.end());
    // Both texts must be used up. Checking one end alone would let a text pass that is merely the
    // beginning of the other.
    EXPECT_TRUE(diff.first == text.end() && diff.second == whole.end())
        << "the texts part at " << (diff.first - text.begin()) << " of " << whole.size() << " (" << text.size() << ") "
        << testing::PrintToString(text.substr(0, 40)) << " vs " << testing::PrintToString(whole.substr(0, 40));
  }
  // An offset past the end comes back unchanged in `next`, not pulled back to the file's size.
  EXPECT_EQ(Json::parse(warmup::read_staged_piece_json(path, bytes.size() + 10)),
            (Json{{"text", ""}, {"next", bytes.size() + 10}, {"done", true}}));
}

TEST(StagedText, PartsReadInAnyOrderPutTogetherAreTheWholeText) {
  nk::test::TempDir dir;
  const std::string bytes = mixed_bytes(11);
  const auto path = dir / "live-streams.dat";
  nk::test::spit(path, bytes);
  const std::string whole = warmup::read_staged_text(path);
  struct Case {
    std::size_t part_bytes;
    std::string_view what;
  };
  // The sizes around the file's own length test the edge: the exact size must give one part, one
  // byte less must give two.
  for (const Case& c : {Case{4, "the smallest parts"}, Case{5, "odd"}, Case{13, "odd"}, Case{64, "small"},
                        Case{4096, "larger"}, Case{bytes.size(), "one part just the file's size"},
                        Case{bytes.size() - 1, "one byte short of the file"}, Case{1u << 20, "larger than the file"}}) {
    SCOPED_TRACE(testing::Message() << c.what << " " << c.part_bytes);
    std::vector<Json> parts;
    // The emptiness check comes first because back() on an empty vector is undefined.
    for (std::uint64_t i = 0; parts.empty() || !parts.back()["done"]; ++i) {
      ASSERT_LT(i, 100000u);
      parts.push_back(Json::parse(warmup::read_staged_part_json(path, i, c.part_bytes)));
    }
    // Asked again from the last to the first, as answers that come in any order.
    for (std::size_t i = parts.size(); i-- > 0;) {
      // A part must depend on its index alone, not on which part was read before it.
      EXPECT_EQ(Json::parse(warmup::read_staged_part_json(path, i, c.part_bytes)), parts[i]) << "part " << i;
    }
    std::string text;
    for (const auto& p : parts) text += p["text"].get<std::string>();
    const auto diff = std::mismatch(text.begin(), text.end(), whole.begin(), whole.end());
    EXPECT_TRUE(diff.first == text.end() && diff.second == whole.end())
        << "the texts part at " << (diff.first - text.begin()) << " of " << whole.size() << " (" << text.size() << ")";
    // Division rounded up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3. Moving a cut to a
    // character's edge must not add a part or drop one.
    EXPECT_EQ(parts.size(), (bytes.size() + c.part_bytes - 1) / c.part_bytes) << "as many parts as the size asks for";
  }
  // Past the end, and an empty file.
  EXPECT_EQ(Json::parse(warmup::read_staged_part_json(path, 1u << 30, 64)), (Json{{"text", ""}, {"done", true}}));
  // This index times 64 does not fit in 64 bits, yet the answer must still be the empty last part.
  EXPECT_EQ(Json::parse(warmup::read_staged_part_json(path, std::numeric_limits<std::uint64_t>::max(), 64)),
            (Json{{"text", ""}, {"done", true}}));
  // An empty file still answers for part 0, with no text and done set, so a reader that loops
  // until done stops after one call.
  const auto empty = dir / "vod-categories.dat";
  nk::test::spit(empty, "");
  EXPECT_EQ(Json::parse(warmup::read_staged_part_json(empty, 0, 64)), (Json{{"text", ""}, {"done", true}}));
}

// The fuzz target's properties over its seed corpus.
TEST(StagedText, TheFuzzTargetsPropertiesHoldOverItsSeeds) {
  const auto dir = std::filesystem::path(NK_TEST_SOURCE_DIR) / "tests/warmup/staged_corpus";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(nk::test::staged_invariant_failure(nk::test::slurp(entry.path())), "") << entry.path();
    ++seeds;
  }
  // Without this, an empty corpus directory would let the test pass with nothing checked.
  EXPECT_GE(seeds, 8);
}

// ---- the entries --------------------------------------------------------------------------

class Entries : public ::testing::Test {
protected:
  Entries() { app.states().manage(std::make_shared<warmup::WarmupState>(rt)); }
  ~Entries() override {
    auto& impl = app.states().try_get<warmup::WarmupState>()->impl();
    // Waits up to about two seconds (1000 times 2 ms) for running jobs to end before the runtime
    // they were started with is stopped.
    for (int i = 0; i < 1000 && impl.live_jobs > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    rt.stop();
  }

  nk::test::Reply call(const std::string& name, Json args) {
    auto inv = std::make_shared<FakeInvocation>(app, name, std::move(args));
    const auto& e = entry(module, name);
    // Loop entries run right here on the test's thread, so their reply is there as soon as the
    // branch ends. The others run on the runtime and are waited for below.
    if (e.runs == app_lib::Runs::Loop) {
      try {
        app_lib::Args a(*inv);
        inv->resolve(e.loop(a));
      } catch (const std::exception& ex) {
        inv->reject(ex.what());
      }
      return *inv->reply();
    }
    // As the dispatcher does: the task owns the call, and answers it unless
    // the body already has.
    rt.spawn([&e, inv]() -> boost::asio::awaitable<void> {
      app_lib::Args a(*inv);
      // The outcome is kept as a value or an error text, and the reply is made once, after the try
      // block.
      std::string failure;
      Json value;
      try {
        value = co_await e.async(a);
      } catch (const std::exception& ex) {
        failure = ex.what();
      }
      if (failure.empty()) inv->resolve(std::move(value));
      else inv->reject(failure);
    });
    auto r = inv->wait(std::chrono::seconds(5));
    EXPECT_TRUE(r.has_value()) << name;
    // A missing reply has already failed the test above; an empty one lets the caller go on
    // without reading an absent optional.
    return r.value_or(nk::test::Reply{});
  }

  // Declared first and so destroyed last, after the app whose states hold a WarmupState built on
  // this runtime.
  nk::rt::Runtime rt{2, 1};
  FakeApp app;
  app_lib::Module module = warmup::module();
};

TEST_F(Entries, TheCommandsAnswerThroughTheInvocationAsThePageSeesThem) {
  // No job has been started yet, so the status is null and not an error.
  auto st = call("warmup_status", Json::object());
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.value, nullptr);

  // No kinds means nothing to download, yet the job gets an id and its own directory.
  auto started = call("warmup_start", Json{{"spec", {{"playlistId", "p"}, {"force", false}, {"timeoutMs", 5u}, {"kinds", Json::array()}}}});
  ASSERT_TRUE(started.ok) << started.error;
  const std::string id = started.value["jobId"];
  EXPECT_TRUE(std::filesystem::is_directory(app.dirs().data / "warmup" / id));

  // The job is known but has no kinds, so the refusal names the kind; the two calls after it use
  // an unknown id and are refused for the job.
  auto refused = call("warmup_read_staged", Json{{"jobId", id}, {"kind", "live"}, {"step", "playlist"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "NOT_FOUND:kind");
  EXPECT_EQ(call("warmup_ack", Json{{"jobId", "x"}, {"kind", "vod"}}).error, "NOT_FOUND:job");
  EXPECT_EQ(call("warmup_cancel", Json{{"jobId", "x"}}).error, "NOT_FOUND:job");
  // Leaving out the id is accepted, unlike giving one that matches no job.
  auto cancelled = call("warmup_cancel", Json::object());
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
}

TEST_F(Entries, AStagedFileIsAnsweredAsOneTextOffTheEventLoopThread) {
  auto state = app.states().try_get<warmup::WarmupState>();
  // A job whose one kind has a staged file, written as a download would.
  auto started = call("warmup_start", Json{{"spec", {{"playlistId", "p"}, {"force", false}, {"timeoutMs", 5u},
                                                      {"kinds", {{{"kind", "vod"}, {"steps", Json::array()}}}}}}});
  const std::string id = started.value["jobId"];
  // The kind has no steps, so the job should finish quickly; the loop allows it about a second.
  // The file is added only once the job is done, so the test does not change a job still at work.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && warmup::warmup_status(*state)["state"] == "running"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return warmup::warmup_status(*state)["state"] == "done";
  }());
  const auto path = app.dirs().data / "warmup" / id / "vod-streams.dat";
  nk::test::spit(path, std::string("[{\"name\":\"Caf\xC3\xA9\\n\"}] \xFF"));
  {
    auto& impl = state->impl();
    // The job table's lock is taken before the kind's. Both are needed because the runtime's
    // threads can reach the same state.
    std::lock_guard lock(impl.mu);
    std::lock_guard kind_lock(impl.current->kinds[0]->mu);
    // A file on disk is not enough: the read commands are given a step name, and this entry ties
    // that name to the path.
    impl.current->kinds[0]->status.staged_files.push_back({"streams", path.string()});
  }
  auto r = call("warmup_read_staged", Json{{"jobId", id}, {"kind", "vod"}, {"step", "streams"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, std::string("[{\"name\":\"Caf\xC3\xA9\\n\"}] \xEF\xBF\xBD"));
  // Loop entries would have answered on this thread, so a different one shows that the file was
  // read elsewhere.
  EXPECT_NE(r.thread, std::this_thread::get_id());

  // From inside "é": its second byte alone is no character.
  auto piece = call("warmup_read_staged_piece", Json{{"jobId", id}, {"kind", "vod"}, {"step", "streams"}, {"offset", 14u}});
  ASSERT_TRUE(piece.ok) << piece.error;
  // The é takes bytes 13 and 14, so offset 14 starts at its second byte, which becomes a
  // replacement. The file is 22 bytes long, hence `next`; the final FF gives the other
  // replacement.
  EXPECT_EQ(piece.value, (Json{{"text", "\xEF\xBF\xBD\\n\"}] \xEF\xBF\xBD"}, {"next", 22}, {"done", true}}));
  EXPECT_EQ(call("warmup_read_staged_piece", Json{{"jobId", id}, {"kind", "vod"}, {"step", "x"}, {"offset", 0u}}).error,
            "NOT_FOUND:step");

  // The fixed parts: the file is one part, read off the event-loop thread; past it, nothing.
  struct PartCase {
    std::uint64_t part;
    Json expected;
  };
  // Part 0 must equal the whole text read above, and part 1 lies past the end of this 22-byte
  // file.
  for (const auto& c : {PartCase{0, Json{{"text", r.value}, {"done", true}}}, PartCase{1, Json{{"text", ""}, {"done", true}}}}) {
    auto part = call("warmup_read_staged_part", Json{{"jobId", id}, {"kind", "vod"}, {"step", "streams"}, {"part", c.part}});
    ASSERT_TRUE(part.ok) << part.error;
    EXPECT_EQ(part.value, c.expected) << "part " << c.part;
    EXPECT_NE(part.thread, std::this_thread::get_id());
  }
  // The job holds only vod, so the kind is refused although the step's name exists under vod.
  EXPECT_EQ(call("warmup_read_staged_part", Json{{"jobId", id}, {"kind", "series"}, {"step", "streams"}, {"part", 0u}}).error,
            "NOT_FOUND:kind");
}

}  // namespace
