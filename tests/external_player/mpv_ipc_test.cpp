// The hand-over to a running mpv against a fake IPC server: the request
// lines, the fallback for an mpv without loadfile's index argument, the
// resume, and the bounded waits.
#include "external_player/fixture.hpp"

namespace nk::test {
namespace {

using namespace std::chrono_literals;

const std::string kIpcSuccess = "{\"data\":null,\"request_id\":0,\"error\":\"success\"}\n";
const std::string kInvalid = "{\"request_id\":0,\"error\":\"invalid parameter\"}\n";
const std::string kResume = "{\"command\":[\"set_property\",\"pause\",false]}\n";

// Calls the hand-over directly, with no launch and no session, so a test picks the socket and the
// answers itself. load() gives nullopt on success and the error text otherwise.
class MpvIpc : public PlayerTest {
protected:
  std::optional<std::string> load(const std::string& pipe, std::optional<std::string> ua,
                                  std::optional<std::string> ref = std::nullopt) {
    return run_sync(*rt, ep::mpv_ipc_load(*clock, pipe, "http://h/next", std::move(ua), std::move(ref)));
  }
  std::string sock(const std::string& name) { return (dir / name).string(); }
};

TEST_F(MpvIpc, LoadsThenResumes) {
  FakeMpv mpv(sock("mpv.sock"), [](const std::string&) { return kIpcSuccess; });
  EXPECT_EQ(load(mpv.path(), "abc"), std::nullopt);
  // Polled for, because the fake stores the lines on a thread of its own.
  ASSERT_TRUE(eventually([&] { return mpv.lines().size() == 2; }));
  EXPECT_EQ(mpv.lines()[0], "{\"command\":[\"loadfile\",\"http://h/next\",\"replace\",-1,\"user-agent=%3%abc\"]}\n");
  EXPECT_EQ(mpv.lines()[1], kResume);
}

TEST_F(MpvIpc, AnOlderMpvGetsTheRequestWithoutTheIndex) {
  // mpv 0.35 takes the options in the index's place and refuses -1.
  FakeMpv mpv(sock("mpv.sock"), [](const std::string& line) {
    // The first request holds ",-1," and is refused; the second form and the resume do not and
    // succeed. That makes the three lines expected below.
    return line.find(",-1,") != std::string::npos ? kInvalid : kIpcSuccess;
  });
  EXPECT_EQ(load(mpv.path(), std::nullopt, "http://r/"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return mpv.lines().size() == 3; }));
  EXPECT_EQ(mpv.lines()[1], "{\"command\":[\"loadfile\",\"http://h/next\",\"replace\",\"referrer=%9%http://r/\"]}\n");
  EXPECT_EQ(mpv.lines()[2], kResume);
}

TEST_F(MpvIpc, RefusalsEndTheHandOver) {
  struct Case {
    const char* what;
    std::optional<std::string> ua;
    std::function<std::string(const std::string&)> answer;
    std::size_t lines;
    const char* error;
  };
  // "invalid parameter" leads to a second request if there are options to move, so "UA" gives 2
  // lines and no options gives 1. Other errors end it after the first. In the last case the
  // success line does not settle the matter: the error behind it in the same reply wins.
  const Case cases[] = {
      {"invalid parameter twice", "UA", [](const std::string&) { return kInvalid; }, 2,
       "IPC:mpv replied invalid parameter"},
      {"no options: no second form", std::nullopt, [](const std::string&) { return kInvalid; }, 1,
       "IPC:mpv replied invalid parameter"},
      {"another error", "UA", [](const std::string&) { return std::string("{\"error\":\"loading failed\"}\n"); }, 1,
       "IPC:mpv replied loading failed"},
      {"an event line then an error", "UA",
       [](const std::string&) { return "{\"event\":\"idle\"}\n{\"error\":\"success\"}\n{\"error\":\"x\"}\n"; }, 1,
       "IPC:mpv replied x"},
  };
  for (const auto& c : cases) {
    // Each pass binds the same path again, which works because the fake before it removed its
    // file.
    FakeMpv mpv(sock("refusing.sock"), c.answer);
    EXPECT_EQ(load(mpv.path(), c.ua), std::optional<std::string>(c.error)) << c.what;
    // A resume that should not come cannot be polled for, so it gets a moment to arrive before the
    // lines are counted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mpv.lines().size(), c.lines) << c.what << ": no resume after a refusal";
  }
}

TEST_F(MpvIpc, RepliesThatAreNoErrorsCountAsSuccess) {
  // Text that is not JSON and event lines are passed over; without an error among them the load
  // counts as done.
  for (std::string reply : {std::string("not json\n"), "{\"event\":\"start-file\"}\n" + kIpcSuccess}) {
    FakeMpv mpv(sock("ok.sock"), [reply](const std::string&) { return reply; });
    EXPECT_EQ(load(mpv.path(), std::nullopt), std::nullopt) << reply;
  }
}

TEST_F(MpvIpc, AMissingOrDeadSocketIsTriedUntilTheWaitIsOver) {
  ASSERT_TRUE(make_dead_socket(sock("dead.sock")));
  // The error of the connect is what gets reported: no file at all for the first, a file without a
  // listener for the second.
  const std::pair<std::string, const char*> cases[] = {
      {sock("none.sock"), "IPC:No such file or directory (os error 2)"},
      {sock("dead.sock"), "IPC:Connection refused (os error 111)"},
  };
  for (const auto& [pipe, error] : cases) {
    // The initialiser copies pipe, since C++17 does not let a lambda capture a structured binding
    // by name.
    auto result = std::async(std::launch::async, [&, pipe = pipe] { return load(pipe, std::nullopt); });
    ASSERT_TRUE(eventually([&] { return ipc_retry_parked(); }));
    // 400 ms passes many 25 ms retries but not the limit; the 100 ms further down completes the
    // 500 ms.
    clock->advance(400ms);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "tried again";
    clock->advance(100ms);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::optional<std::string>(error));
  }
}

TEST_F(MpvIpc, APlayerThatStartsListeningInTimeIsReached) {
  auto result = std::async(std::launch::async, [&] { return load(sock("late.sock"), std::nullopt); });
  ASSERT_TRUE(eventually([&] { return ipc_retry_parked(); }));
  // Listening before the clock moves, so the attempt after this one pause of 25 ms finds the
  // socket.
  FakeMpv mpv(sock("late.sock"), [](const std::string&) { return kIpcSuccess; });
  clock->advance(25ms);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return mpv.lines().size() == 2; }));
}

TEST_F(MpvIpc, ASilentMpvIsGivenUpAfterHalfASecond) {
  FakeMpv mpv(sock("silent.sock"), [](const std::string&) { return std::string(); });
  auto result = std::async(std::launch::async, [&] { return load(mpv.path(), std::nullopt); });
  // The request has arrived and a single wait is left, the one for the reply. Moving the clock
  // earlier could use up time of the connect instead.
  ASSERT_TRUE(eventually([&] { return mpv.lines().size() == 1 && clock->pending_waits() == 1; }));
  clock->advance(499ms);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  // 499 ms and this one make 500, which pins the limit to the millisecond.
  clock->advance(1ms);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "IPC:no reply from mpv");
}

TEST_F(MpvIpc, AClosedConnectionIsAnEmptyReply) {
  // This server closes its connection as soon as it has read the request.
  const int listener = bind_unix_socket(sock("closer.sock"));
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread closer([&] {
    // Unlike FakeMpv, which keeps a silent connection open, this server ends it.
    const int c = ::accept(listener, nullptr, nullptr);
    char buf[256];
    (void)!::read(c, buf, sizeof buf);
    ::close(c);
  });
  // The clock stands still here, so the result must come from the closed connection and not from a
  // timeout.
  EXPECT_EQ(load(sock("closer.sock"), std::nullopt), "IPC:empty reply from mpv");
  // Joined before the listener is closed, as the thread accepts on it.
  closer.join();
  ::close(listener);
}

}  // namespace
}  // namespace nk::test
