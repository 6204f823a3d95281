// Downloads against a scriptable loopback origin: single files resumed with
// ranges, restarted when the server ignores them or the file changed, the
// answers that pause, retry or end a download, the queue's words on a manual
// clock, and what reaches a request (user agents, addresses).
#include "vault/download_fixture.hpp"

using namespace app_lib::vault;
using namespace nk::test;

namespace {

constexpr std::size_t kMiB = 1'048'576;

class SingleFile : public DownloadTest {};

TEST_F(SingleFile, KilledHalfWayResumesWithRangeAndEndsByteIdentical) {
  const std::string body = pattern(3 * kMiB + 12345);
  origin.put("/f.bin", {body, "video/x-matroska", "\"v1\"", "Tue, 01 Dec 2026 10:00:00 GMT"});
  origin.cut_after("/f.bin", 2 * kMiB + 700'000);
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(wait_state("f", "retrying"));
  // Only the two whole chunks are on disk; the 700,000 bytes after them were
  // never sealed.
  EXPECT_EQ(fs::file_size(dir() / "f.pelu"), kHeaderSize + 2 * kChunkSealed);
  const Key32 first_key = content_key_of("f");
  pass_delay("f");
  ASSERT_TRUE(wait_final("f"));
  EXPECT_EQ(final_event("f").first, "nk:vault-done");
  EXPECT_EQ(final_event("f").second["bytes"], body.size());
  EXPECT_EQ(plaintext_of("f"), body);
  EXPECT_EQ(content_key_of("f"), first_key);
  const auto seen = origin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].range);
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(2 * kMiB) + "-");
  EXPECT_FALSE(fs::exists(dir() / "f.src"));
  EXPECT_EQ(states("f"), (std::vector<std::string>{"downloading", "retrying", "downloading", "nk:vault-done"}));
}

TEST_F(SingleFile, AnAnswerThatStartsAtZeroAgainStartsOverUnderANewKey) {
  // 200 to a range request; a changed ETag; a 206 that starts elsewhere.
  struct Case {
    const char* name;
    std::function<void(ScriptedOrigin&)> change;
    std::size_t requests;
    bool last_ranged;  // the restart happens within the ranged answer, or after it
  };
  const std::string body = pattern(2 * kMiB + 5000, 3);
  const std::vector<Case> cases = {
      {"range ignored", [](ScriptedOrigin& o) { o.ignore_range(true); }, 2, true},
      {"etag changed", [](ScriptedOrigin& o) { o.set_etag("/f.bin", "\"v2\""); }, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrigin o;
    o.put("/f.bin", {body, "application/octet-stream", "\"v1\"", ""});
    o.cut_after("/f.bin", kMiB + 10);
    const std::string id = std::string("r") + std::to_string(&c - cases.data());
    start(id, o.url("/f.bin"));
    ASSERT_TRUE(wait_state(id, "retrying"));
    const Key32 first_key = content_key_of(id);
    c.change(o);
    ASSERT_TRUE(wait_final_advancing(id));
    EXPECT_EQ(final_event(id).first, "nk:vault-done");
    EXPECT_EQ(plaintext_of(id), body);
    EXPECT_NE(content_key_of(id), first_key);
    EXPECT_EQ(o.seen().size(), c.requests);
    EXPECT_EQ(o.seen().back().range.has_value(), c.last_ranged);
  }
}

TEST_F(SingleFile, ARangeAnswerThatDoesNotContinueTheFileIsRetriedNeverCompleted) {
  const std::string body = pattern(kMiB + 100, 5);
  origin.put("/f.bin", {body, "application/octet-stream", "\"v1\"", ""});
  origin.cut_after("/f.bin", kMiB + 50);
  start("w", origin.url("/f.bin"));
  ASSERT_TRUE(wait_state("w", "retrying"));
  origin.script("/f.bin", {206, body.substr(0, 100), {{"Content-Range", "bytes 0-99/" + std::to_string(body.size())}}});
  pass_delay("w");
  ASSERT_TRUE(wait_count("w", "retrying", 2));
  EXPECT_FALSE(final_seen("w"));
  EXPECT_EQ(fs::file_size(dir() / "w.pelu"), kHeaderSize + kChunkSealed);
  pass_delay("w");
  ASSERT_TRUE(wait_final("w"));
  EXPECT_EQ(plaintext_of("w"), body);
}

TEST_F(SingleFile, AnswersThatEndPauseOrRetry) {
  const std::string utf16_busy = std::string("\xFF\xFE", 2) + utf16le("Too Many Connections");
  struct Case {
    ScriptedOrigin::Answer answer;
    std::string outcome;  // "paused", "retrying" or the final message
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{404, "gone", {}}, "the server answered 404", "unavailable"},
      {{410, "", {}}, "the server answered 410", "unavailable"},
      {{401, "", {}}, "the server answered 401", "unavailable"},
      {{403, "forbidden", {}}, "the server answered 403", "unavailable"},
      {{429, "", {}}, "paused", ""},
      {{458, "", {}}, "paused", ""},
      {{509, "", {}}, "paused", ""},
      {{403, utf16_busy, {{"Content-Type", "text/plain"}}}, "paused", ""},
      {{403, "Max Connections reached", {}}, "paused", ""},
      {{503, "", {}}, "retrying", ""},
      {{408, "", {}}, "retrying", ""},
      {{200, "<MPD/>", {{"Content-Type", "application/dash+xml"}}}, "PLAYLIST_NOT_A_FILE", "unavailable"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.outcome);
    vault_hold(*vault, 0);
    const std::string id = "s" + std::to_string(i);
    origin.script("/" + id, c.answer, -1);
    start(id, origin.url("/" + id));
    if (c.outcome == "paused" || c.outcome == "retrying") {
      ASSERT_TRUE(wait_state(id, c.outcome));
      if (c.outcome == "paused") {
        EXPECT_GE(vault->hold_deadline.load(), vault->now_ms() + 59'000);
      }
      cancel_vault_job(*vault, id);
      ASSERT_TRUE(wait_final_advancing(id));
      EXPECT_EQ(final_event(id).second["state"], "stopped");
      continue;
    }
    ASSERT_TRUE(wait_final(id));
    EXPECT_EQ(final_event(id), (std::pair<std::string, nlohmann::json>{
                                   "nk:vault-error", {{"id", id}, {"message", c.outcome}, {"reason", c.reason}}}));
    EXPECT_EQ(origin.count("/" + id), 1u) << "a final answer is not asked again";
    EXPECT_EQ(fs::exists(dir() / (id + ".pelu")), c.outcome != "PLAYLIST_NOT_A_FILE");
  }
}

TEST_F(SingleFile, A503EveryTimeRetriesWithGrowingDelaysThenFails) {
  origin.script("/f", {503, "", {}}, -1);
  start("f", origin.url("/f"));
  std::vector<int> delays;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(wait_count("f", "retrying", i + 1));
    delays.push_back(pass_delay("f"));
  }
  EXPECT_EQ(delays, (std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  ASSERT_TRUE(wait_final("f"));
  EXPECT_EQ(final_event("f"), (std::pair<std::string, nlohmann::json>{
                                  "nk:vault-error",
                                  {{"id", "f"}, {"message", "the server answered 503"}, {"reason", "network"}}}));
  EXPECT_EQ(origin.count("/f"), 9u);
}

TEST_F(SingleFile, ARefusedConnectionGoesOfflineAndNeverFailsOnItsOwn) {
  start("f", "http://127.0.0.1:" + std::to_string(refused_port()) + "/f.bin");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(wait_count("f", "downloading", i + 1));
    ASSERT_TRUE(wait_count("f", i < 8 ? "retrying" : "offline", i < 8 ? i + 1 : i - 7));
    pass_delay("f");
  }
  EXPECT_FALSE(final_seen("f"));
  cancel_vault_job(*vault, "f");
  ASSERT_TRUE(wait_final_advancing("f"));
  // Eight "retrying", then "offline" at every later failure, and no error.
  std::vector<std::string> words;
  for (const auto& w : states("f"))
    if (w != "downloading") words.push_back(w);
  ASSERT_GE(words.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 8), std::vector<std::string>(8, "retrying"));
  EXPECT_EQ(std::vector<std::string>(words.begin() + 8, words.end() - 1),
            std::vector<std::string>(words.size() - 9, "offline"));
  EXPECT_EQ(words.back(), "stopped");
}

TEST_F(SingleFile, CancelWhileTheServerIsSilentTakesOneTick) {
  origin.put("/f.bin", {pattern(1000), "application/octet-stream", "", ""});
  origin.hold("/f.bin", true);
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(eventually([&] { return origin.count("/f.bin") == 1; }));
  ASSERT_TRUE(wait_parked());
  cancel_vault_job(*vault, "f");
  clock->advance(500ms);
  ASSERT_TRUE(wait_final("f", 2s));
  EXPECT_EQ(states("f"), (std::vector<std::string>{"downloading", "stopped"}));
  origin.hold("/f.bin", false);
}

TEST_F(SingleFile, AHoldPausesAndItsEndResumes) {
  origin.put("/f.bin", {pattern(5000), "application/octet-stream", "", ""});
  vault_hold(*vault, 30);
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(wait_state("f", "paused"));
  EXPECT_EQ(origin.total_requests(), 0u);
  vault_hold(*vault, 0);
  ASSERT_TRUE(wait_final_advancing("f"));
  EXPECT_EQ(states("f"), (std::vector<std::string>{"downloading", "paused", "downloading", "nk:vault-done"}));
}

TEST_F(SingleFile, ContentLengthBeyondTheFreeSpaceIsDiskFull) {
  origin.put("/f.bin", {pattern(10'001), "application/octet-stream", "", ""});
  start("f", origin.url("/f.bin"), std::nullopt, 10'000);
  ASSERT_TRUE(wait_final("f"));
  EXPECT_EQ(final_event("f"), (std::pair<std::string, nlohmann::json>{
                                  "nk:vault-error", {{"id", "f"}, {"message", "DISK_FULL"}, {"reason", "disk"}}}));
  start("g", origin.url("/f.bin"), std::nullopt, 10'001);
  ASSERT_TRUE(wait_final("g"));
  EXPECT_EQ(final_event("g").first, "nk:vault-done");
}

TEST_F(SingleFile, UserAgentsWithControlCharactersNeverReachAHeader) {
  origin.put("/f.bin", {pattern(100), "application/octet-stream", "", ""});
  const std::vector<std::string> refused = {"UA\r\nX-Injected: 1", "UA\n", std::string("UA\0", 3), "UA\t1", "UA\x7f"};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::string id = "u" + std::to_string(i);
    start(id, origin.url("/f.bin"), refused[i]);
    ASSERT_TRUE(wait_final(id));
    EXPECT_EQ(final_event(id).second["message"], "the user agent holds characters a header cannot carry");
  }
  EXPECT_EQ(origin.total_requests(), 0u);
  start("ok", origin.url("/f.bin"), "Player/1.0 (X11; Linux)");
  ASSERT_TRUE(wait_final("ok"));
  ASSERT_EQ(origin.seen().size(), 1u);
  EXPECT_EQ(origin.seen()[0].user_agent, "Player/1.0 (X11; Linux)");
}

TEST_F(SingleFile, ARedirectToAnotherPortIsFollowed) {
  ScriptedOrigin other;
  const std::string body = pattern(70'000, 9);
  other.put("/real.bin", {body, "application/octet-stream", "", ""});
  origin.redirect("/f.bin", other.url("/real.bin"));
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(wait_final("f"));
  EXPECT_EQ(plaintext_of("f"), body);
}

TEST_F(SingleFile, ErrorTextsNeverCarryTheAddressesCredentials) {
  origin.cut_after("/f.bin", 10, -1);
  origin.put("/f.bin", {pattern(100'000), "application/octet-stream", "", ""});
  const std::string url = "http://user:s3cr3t-token@127.0.0.1:" + std::to_string(origin.port()) + "/f.bin?token=abc";
  start("f", url);
  ASSERT_TRUE(wait_state("f", "retrying"));
  cancel_vault_job(*vault, "f");
  ASSERT_TRUE(wait_final_advancing("f"));
  for (const auto& [name, payload] : events.all()) {
    EXPECT_EQ(payload.dump().find("s3cr3t"), std::string::npos) << payload.dump();
    EXPECT_EQ(payload.dump().find("token=abc"), std::string::npos) << payload.dump();
  }
}

}  // namespace
