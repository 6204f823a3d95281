// Downloads against a scriptable loopback origin: single files resumed with
// ranges, restarted when the server ignores them or the file changed, the
// answers that pause, retry or end a download, the queue's words on a manual
// clock, and what reaches a request (user agents, addresses).
#include "vault/download_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace app_lib::vault;
using namespace nk::test;

namespace {

constexpr std::size_t kMiB = 1'048'576;

class SingleFile : public DownloadTest {
protected:
  // Steps the clock whenever every task waits on it, until the download ends.
  bool wait_final_stepping(const std::string& id, nk::rt::Clock::duration step) {
    return eventually(
        [&] {
          if (final_seen(id)) return true;
          if (clock->pending_waits() > 0) clock->advance(step);
          return final_seen(id);
        },
        30s);
  }
};

// A server that comes up late on a port that refused connections until then:
// every connection gets the same whole answer.
class LateServer {
public:
  LateServer(std::uint16_t port, std::string body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("the late server cannot listen");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    thread_ = std::thread([this, answer] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        std::size_t sent = 0;
        while (sent < answer.size()) {
          const auto n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
  }
  ~LateServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

private:
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(SingleFile, KilledHalfWayResumesWithRangeAndEndsByteIdentical) {
  const std::string body = pattern(3 * kMiB + 12345);
  origin.put("/f.bin", {body, "video/x-matroska", "\"v1\"", "Tue, 01 Dec 2026 10:00:00 GMT"});
  origin.cut_after("/f.bin", 2 * kMiB + 700'000);
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(wait_state("f", "retrying"));
  // Only the two whole chunks are on disk; the 700,000 bytes after them were
  // never sealed: they stay with the task, which asks for what follows them.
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
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(2 * kMiB + 700'000) + "-");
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

// An offline job lets the queue go on: the next title downloads while the
// first one's server is away, and the first takes its turn back once its
// server answers again.
TEST_F(SingleFile, AnOfflineJobLetsTheNextQueuedJobRunAndTakesItsTurnBack) {
  const std::uint16_t port = refused_port();
  const std::string second = pattern(300'000, 3), first = pattern(200'000, 4);
  origin.put("/b.bin", {second, "application/octet-stream", "", ""});
  start("a", "http://127.0.0.1:" + std::to_string(port) + "/a.bin");
  start("b", origin.url("/b.bin"));
  ASSERT_TRUE(wait_state("b", "queued"));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(wait_count("a", "retrying", i + 1));
    pass_delay("a");
  }
  ASSERT_TRUE(wait_state("a", "offline"));
  ASSERT_TRUE(wait_final_stepping("b", 500ms));
  EXPECT_EQ(final_event("b").first, "nk:vault-done");
  EXPECT_EQ(plaintext_of("b"), second);
  EXPECT_FALSE(final_seen("a"));
  // The second title started only once the first had gone offline.
  const auto all = events.all();
  const auto at = [&](const std::string& id, const std::string& state) {
    return std::find_if(all.begin(), all.end(), [&](const auto& e) {
      return e.second.value("id", "") == id && e.second.value("state", "") == state;
    });
  };
  EXPECT_LT(at("a", "offline"), at("b", "downloading"));

  LateServer server(port, first);
  ASSERT_TRUE(wait_final_stepping("a", 500ms));
  EXPECT_EQ(final_event("a").first, "nk:vault-done");
  EXPECT_EQ(plaintext_of("a"), first);
  const auto words = states("a");
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(words.end() - 2, words.end()),
            (std::vector<std::string>{"downloading", "nk:vault-done"}));
}

// A turn given up is not taken by a job behind one that runs, and a job that
// still runs keeps the others queued.
TEST_F(DownloadTest, TheTurnGoesToTheLowestTicketThatIsNotOffline) {
  const auto put = [&](const std::string& id, std::uint64_t ticket) {
    std::lock_guard lock(vault->jobs_mu);
    VaultJob job;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.total = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.ticket = ticket;
    vault->jobs.emplace(id, job);
  };
  put("x", 10);
  put("y", 11);
  put("z", 12);
  EXPECT_FALSE(take_vault_turn(*vault, "y", 11));
  ASSERT_TRUE(take_vault_turn(*vault, "x", 10));
  EXPECT_FALSE(take_vault_turn(*vault, "x", 99)) << "another ticket under the same id";
  mark_vault_offline(*vault, "x", 10, true);
  EXPECT_FALSE(take_vault_turn(*vault, "z", 12));
  ASSERT_TRUE(take_vault_turn(*vault, "y", 11));
  EXPECT_FALSE(take_vault_turn(*vault, "x", 10)) << "the offline job waits while the next one runs";
  {
    std::lock_guard lock(vault->jobs_mu);
    vault->jobs.erase("y");
  }
  EXPECT_TRUE(is_vault_turn(*vault, 12)) << "the next job runs while the offline one is away";
  ASSERT_TRUE(take_vault_turn(*vault, "z", 12));
  EXPECT_FALSE(take_vault_turn(*vault, "x", 10));
  {
    std::lock_guard lock(vault->jobs_mu);
    vault->jobs.erase("z");
  }
  EXPECT_TRUE(take_vault_turn(*vault, "x", 10));
  // Back in line after its server answered, it comes before later tickets.
  put("w", 13);
  mark_vault_offline(*vault, "x", 10, true);
  EXPECT_TRUE(is_vault_turn(*vault, 13));
  mark_vault_offline(*vault, "x", 10, false);
  EXPECT_FALSE(take_vault_turn(*vault, "w", 13));
  EXPECT_TRUE(take_vault_turn(*vault, "x", 10));
  {
    std::lock_guard lock(vault->jobs_mu);
    vault->jobs.clear();
  }
}

// Offline is patient, not endless: an hour after the job went offline it
// ends with the error that kept it there.
TEST_F(SingleFile, AJobOfflineForAnHourEndsWithItsError) {
  start("f", "http://127.0.0.1:" + std::to_string(refused_port()) + "/f.bin");
  const auto began = clock->now();
  // The clock moves only while the job waits out a delay (its waits are
  // parked until it moves): an attempt at the refused port ends by itself,
  // and moving the clock under it would add the attempt's ticks to the time
  // offline, by a step each whenever the machine is slow to report the
  // refusal.
  ASSERT_TRUE(eventually(
      [&] {
        if (final_seen("f")) return true;
        const bool parked = clock->pending_waits() > 0;
        const auto words = states("f");
        if (parked && !words.empty() && words.back() != "downloading") clock->advance(20s);
        return final_seen("f");
      },
      30s));
  const auto [name, payload] = final_event("f");
  EXPECT_EQ(name, "nk:vault-error");
  EXPECT_EQ(payload["message"].get<std::string>().rfind("cannot reach the server: ", 0), 0u) << payload.dump();
  EXPECT_EQ(payload["reason"], "other");
  const auto offline_for = clock->now() - began - std::chrono::seconds(2 + 4 + 8 + 16 + 32 + 60 + 60 + 60);
  EXPECT_GE(offline_for, std::chrono::hours(1));
  // At the first attempt after the hour, not later.
  EXPECT_LT(offline_for, std::chrono::hours(1) + std::chrono::minutes(1));
  EXPECT_GE(count_of("f", "offline"), 59u);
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
  const std::vector<std::string> refused = {"UA\r\nX-Injected: 1", "UA\n", std::string("UA\0", 3), "UA\v1", "UA\x7f"};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::string id = "u" + std::to_string(i);
    start(id, origin.url("/f.bin"), refused[i]);
    ASSERT_TRUE(wait_final(id));
    EXPECT_EQ(final_event(id).second["message"], "the user agent holds characters a header cannot carry");
  }
  EXPECT_EQ(origin.total_requests(), 0u);
  // A horizontal tab is legal inside a field value and goes out as given.
  start("ok", origin.url("/f.bin"), "Player/1.0\t(X11; Linux)");
  ASSERT_TRUE(wait_final("ok"));
  EXPECT_EQ(final_event("ok").first, "nk:vault-done");
  ASSERT_EQ(origin.seen().size(), 1u);
  EXPECT_EQ(origin.seen()[0].user_agent, "Player/1.0\t(X11; Linux)");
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

// A chain of redirects that does not end is the server's fault, not the
// network's: it fails at once rather than going offline, and ten hops are
// still followed.
TEST_F(SingleFile, ARedirectChainPastTheLimitFailsAtOnce) {
  const std::string body = pattern(20'000, 5);
  origin.put("/end.bin", {body, "application/octet-stream", "", ""});
  const auto hop = [](const char* name, int i) { return "/" + std::string(name) + std::to_string(i); };
  for (int i = 0; i < 11; ++i) origin.redirect(hop("hop", i), origin.url(i < 10 ? hop("hop", i + 1) : hop("hop", 0)));
  for (int i = 0; i < 10; ++i) origin.redirect(hop("ten", i), origin.url(i < 9 ? hop("ten", i + 1) : "/end.bin"));
  start("loop", origin.url("/hop0"));
  ASSERT_TRUE(wait_final("loop"));
  EXPECT_EQ(states("loop"), (std::vector<std::string>{"downloading", "nk:vault-error"}));
  EXPECT_EQ(final_event("loop").second["message"], "the server redirected too many times");
  EXPECT_EQ(origin.count("/hop0") + origin.count("/hop10"), 2u);
  start("ten", origin.url("/ten0"));
  ASSERT_TRUE(wait_final("ten"));
  EXPECT_EQ(final_event("ten").first, "nk:vault-done");
  EXPECT_EQ(plaintext_of("ten"), body);
}

// Every request asks for the file as it is; an answer in a content coding
// anyway is refused with its own words, never stored as the title, and an
// HLS title so answered is not called a playlist of another kind.
TEST_F(SingleFile, AnAnswerInAContentCodingNobodyAskedForIsRefused) {
  const std::string film = pattern(40'000, 7);
  origin.put("/plain.bin", {film, "application/octet-stream", "", ""});
  origin.put("/t/seg.ts", {film, "video/mp2t", "", ""});
  const std::string gz = "\x1f\x8b\x08\x00compressed-looking bytes";
  const ScriptedOrigin::Headers gzip = {{"Content-Encoding", "gzip"}, {"Content-Type", "application/octet-stream"}};
  origin.script("/f.bin", {200, gz, gzip}, -1);
  const ScriptedOrigin::Headers gzip_playlist = {{"Content-Encoding", "gzip"},
                                                 {"Content-Type", "application/vnd.apple.mpegurl"}};
  origin.script("/h/index.m3u8", {200, gz, gzip_playlist}, -1);
  origin.put("/t/index.m3u8", {"#EXTM3U\n#EXTINF:2,\nseg.ts\n#EXTINF:2,\nbr.ts\n#EXT-X-ENDLIST\n",
                               "application/vnd.apple.mpegurl", "", ""});
  origin.script("/t/br.ts", {200, gz, {{"Content-Encoding", " BR "}}}, -1);
  origin.script("/id.bin", {200, film, {{"Content-Encoding", "identity"}}}, -1);
  for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
           {"file", "/f.bin"}, {"hls", "/h/index.m3u8"}, {"piece", "/t/index.m3u8"}}) {
    start(id, origin.url(path));
    ASSERT_TRUE(wait_final(id)) << id;
    const nlohmann::json error = {
        {"id", id}, {"message", "the server sent this download compressed although it was asked not to"}, {"reason", "other"}};
    EXPECT_EQ(final_event(id), (std::pair<std::string, nlohmann::json>{"nk:vault-error", error}));
  }
  EXPECT_TRUE(fs::exists(dir() / "hls.pelu")) << "not deleted as a playlist of another kind would be";
  start("plain", origin.url("/plain.bin"));
  start("id", origin.url("/id.bin"));
  ASSERT_TRUE(wait_final_advancing("plain"));
  ASSERT_TRUE(wait_final_advancing("id"));
  EXPECT_EQ(plaintext_of("plain"), film);
  EXPECT_EQ(plaintext_of("id"), film);
  for (const auto& s : origin.seen()) EXPECT_EQ(s.accept_encoding, "identity") << s.path;
}

// An origin that cuts every answer short of a whole chunk: the bytes each
// attempt received stay with the task, and the next attempt asks for what
// follows them, so the file completes instead of restarting at the last
// chunk boundary for ever.
TEST_F(SingleFile, AnOriginThatCutsEveryAnswerShortOfAChunkStillCompletes) {
  const std::string body = pattern(3 * kMiB + 4321, 11);
  origin.put("/f.bin", {body, "application/octet-stream", "\"e1\"", ""});
  origin.cut_after("/f.bin", 700'000, -1);
  start("f", origin.url("/f.bin"));
  ASSERT_TRUE(wait_final_advancing("f"));
  ASSERT_EQ(final_event("f").first, "nk:vault-done") << final_event("f").second.dump();
  EXPECT_TRUE(plaintext_of("f") == body);
  EXPECT_EQ(origin.count("/f.bin"), (body.size() + 699'999) / 700'000);
  std::vector<std::string> ranges;
  for (const auto& s : origin.seen()) ranges.push_back(s.range.value_or("-"));
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "-");
  EXPECT_EQ(ranges[1], "bytes=700000-");
  EXPECT_EQ(ranges[2], "bytes=1400000-");
}

// The page reads each event's text: its keys come in their record's order.
TEST_F(SingleFile, EventsKeepTheirKeysInOrder) {
  const std::string body = pattern(2 * kMiB + 10);
  const std::string n = std::to_string(body.size());
  origin.put("/f.bin", {body, "application/octet-stream", "", ""});
  origin.script("/gone.bin", {404, "", {}}, -1);
  start("f", origin.url("/f.bin"));
  start("g", origin.url("/gone.bin"));
  ASSERT_TRUE(wait_final_advancing("f"));
  ASSERT_TRUE(wait_final_advancing("g"));
  // A report of progress, as the transfers send it every half second.
  Progress{vault.get(), "f"}(1'048'576, body.size());
  std::map<std::string, std::set<std::string>> texts;  // by event
  for (const auto& [name, text] : events.texts()) texts[name].insert(text);
  EXPECT_TRUE(texts["nk:vault-progress"].contains(R"({"id":"f","bytes":1048576,"total":)" + n + "}"))
      << nlohmann::json(texts["nk:vault-progress"]).dump();
  EXPECT_EQ(texts["nk:vault-done"], std::set<std::string>{R"({"id":"f","bytes":)" + n + "}"});
  EXPECT_TRUE(texts["nk:vault-state"].contains(R"({"id":"f","state":"downloading"})"));
  EXPECT_EQ(texts["nk:vault-error"],
            std::set<std::string>{R"({"id":"g","message":"the server answered 404","reason":"unavailable"})"});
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
