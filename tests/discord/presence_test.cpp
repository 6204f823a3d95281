// Presence against a fake Discord on a Unix socket: the handshake, the exact
// SET_ACTIVITY frames, reconnection on a new id, bounded waits and the
// dropping of a broken connection.
#include "discord/discord.hpp"

#include "audio_proxy/support.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <future>

namespace nk::test {
namespace {

namespace dc = app_lib::discord;
using namespace std::chrono_literals;
using nlohmann::json;

// A Discord that listens on "discord-ipc-0" in its folder and records every
// frame it receives, with the connection it came on.
class FakeDiscord {
public:
  // How the fake treats a handshake or a command. A refused handshake gets a close frame (op 2), a
  // refused command gets an ERROR event with its own nonce, and never sends no reply, so the
  // client has to run into its time bound.
  enum class Answer { normally, refuse, never };
  struct Frame {
    std::uint32_t op;
    json body;
    int conn;  // 1 for the first connection, and so on
  };

  // Binds and listens before it returns, so a client can connect as soon as the object exists,
  // even before the thread has accepted anything.
  explicit FakeDiscord(const std::filesystem::path& dir) : path_(dir / "discord-ipc-0") {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("fake Discord cannot listen");
    // serve() polls without a timeout, so a byte in this pipe is what makes it quit or drop its
    // connections.
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
    // Started in the body and not in the initializer list, because serve() uses the mutex, the
    // maps and the frame list, which are declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() {
    (void)!::write(wake_[1], "q", 1);
    // After the join no other thread touches conns_, so the loop below needs no lock.
    thread_.join();
    for (auto& [fd, n] : conns_) ::close(fd);
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail
    // on it.
    std::filesystem::remove(path_);
  }

  // Returns a copy taken under the lock, because the serving thread may append at any moment. Two
  // calls can therefore see different lengths.
  std::vector<Frame> frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  std::size_t count() const { return frames().size(); }
  // Closes every connection, as a Discord that quits would.
  void drop_connections() {
    (void)!::write(wake_[1], "d", 1);
    // The byte only asks for the closing. Waiting until conns_ is empty makes sure that the
    // caller's next command meets a connection that is already closed.
    eventually([&] {
      std::lock_guard lock(mu_);
      return conns_.empty();
    });
  }

  // These switches are atomic because the test sets them while the serving thread reads them. They
  // are read as each frame is answered, so a change applies from the next frame on, also on an
  // open connection.
  std::atomic<Answer> handshakes{Answer::normally};
  std::atomic<Answer> commands{Answer::normally};
  std::atomic<bool> ping_first{false};

private:
  // A frame is a 4-byte op, a 4-byte payload length, both in the machine's byte order, and the
  // JSON text. For {"ping":1} the length is 10 and 18 bytes go out. MSG_NOSIGNAL turns a write to
  // a closed peer into an error instead of a SIGPIPE that would end the test process.
  static void send_frame(int fd, std::uint32_t op, const json& body) {
    const std::string payload = body.dump();
    std::string bytes(8, '\0');
    const auto len = static_cast<std::uint32_t>(payload.size());
    std::memcpy(bytes.data(), &op, 4);
    std::memcpy(bytes.data() + 4, &len, 4);
    bytes += payload;
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Runs on the serving thread after the frame was recorded. Op 0 is a handshake and op 1 a
  // command; other ops, such as a close or a pong, get no answer, so a test can't rely on a reply
  // to know that they arrived.
  void answer(int fd, const Frame& f) {
    if (f.op == 0) {
      if (ping_first) send_frame(fd, 3, json{{"ping", 1}});
      if (handshakes == Answer::refuse) send_frame(fd, 2, json{{"code", 4000}, {"message", "Invalid Client ID"}});
      if (handshakes == Answer::normally)
        send_frame(fd, 1, json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}, {"nonce", nullptr}});
    } else if (f.op == 1) {
      // Sent back unchanged, so that the client can tell the reply to its command from the
      // dispatch sent before it. That dispatch goes out even when commands is never.
      const json nonce = f.body.value("nonce", json());
      // Something else first, as Discord's own dispatches may come between.
      send_frame(fd, 1, json{{"cmd", "DISPATCH"}, {"evt", "ACTIVITY_JOIN"}, {"nonce", nullptr}});
      if (commands == Answer::normally)
        send_frame(fd, 1, json{{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"data", json::object()}, {"nonce", nonce}});
      if (commands == Answer::refuse)
        send_frame(fd, 1, json{{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"},
                               {"data", {{"code", 4000}, {"message", "child \"activity\" fails"}}}, {"nonce", nonce}});
    }
  }

  // One thread accepts, reads and answers. A stream may split a frame or join several, so pending
  // keeps the unread bytes of each descriptor between rounds.
  void serve() {
    std::map<int, std::string> pending;
    for (;;) {
      // Built anew in each round: slot 0 is the wake pipe, slot 1 the listener, and the
      // connections start at slot 2.
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      {
        std::lock_guard lock(mu_);
        for (auto& [fd, n] : conns_) fds.push_back({fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char c = 0;
        (void)!::read(wake_[0], &c, 1);
        if (c == 'q') return;
        std::lock_guard lock(mu_);
        for (auto& [fd, n] : conns_) ::close(fd);
        conns_.clear();
        // The list polled above still names the descriptors just closed, so it must not be walked.
        continue;
      }
      if (fds[1].revents) {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mu_);
        // The number comes from a counter because the system may give a closed descriptor's value
        // to the next connection. The new connection is first polled in the next round.
        conns_[c] = ++accepted_;
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const int fd = fds[i].fd;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
          std::lock_guard lock(mu_);
          ::close(fd);
          conns_.erase(fd);
          // Without this, a later connection with the same descriptor value would start with
          // leftover bytes.
          pending.erase(fd);
          continue;
        }
        auto& p = pending[fd];
        p.append(buf, static_cast<std::size_t>(n));
        while (p.size() >= 8) {
          std::uint32_t op, len;
          std::memcpy(&op, p.data(), 4);
          std::memcpy(&len, p.data() + 4, 4);
          // The frame is not complete yet. With a payload of 10 bytes and 12 bytes held, the loop
          // waits until 18 are there.
          if (p.size() < 8 + len) break;
          Frame f{op, json::parse(p.substr(8, len)), 0};
          p.erase(0, 8 + len);
          {
            std::lock_guard lock(mu_);
            f.conn = conns_[fd];
            // Recorded before it is answered, so once a client's call has its reply, the frame is
            // already visible in frames(). The tests that look at the frames right after a call
            // depend on this order.
            frames_.push_back(f);
          }
          answer(fd, f);
        }
      }
    }
  }

  std::filesystem::path path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Guards conns_ and frames_, which the serving thread changes and the test thread reads.
  mutable std::mutex mu_;
  // From descriptor to connection number.
  std::map<int, int> conns_;
  int accepted_ = 0;
  std::vector<Frame> frames_;
};

// The state looks for Discord only in a temporary folder and measures its waits on a manual clock,
// so a bound passes only when a test advances that clock.
class Presence : public ::testing::Test {
protected:
  void SetUp() override {
    dc::IpcOptions options;
    options.dirs = {dir.path()};
    options.clock = &clock;
    state.set_ipc_options(options);
  }
  // Gives "" when the call succeeded and its failure text otherwise. The call's result is expected
  // to be null.
  std::string set(const std::string& id, const dc::ActivityInput& in = {}) {
    return failure_text([&] { EXPECT_EQ(dc::discord_set_activity(state, id, in), nullptr); });
  }
  // Waits until the fake has count frames and the call waits on the clock,
  // then lets the wait run out.
  void run_out(const FakeDiscord& discord, std::size_t count) {
    ASSERT_TRUE(eventually([&] { return discord.count() == count; }));
    // Seeing the frames does not prove that the call has begun to wait, so it gets a moment of
    // real time before the clock moves.
    std::this_thread::sleep_for(30ms);
    // Stops 1 ms short of the 1000 ms bound, so the caller can check that the call still waits and
    // then add the last millisecond.
    clock.advance(999ms);
  }

  TempDir dir;
  rt::ManualClock clock;
  // Declared after the clock it points to, so it is destroyed first.
  dc::RpcState state;
};

TEST_F(Presence, HandshakeThenTheExactActivityFrame) {
  FakeDiscord discord(dir.path());
  dc::ActivityInput in;
  in.details = "Watching a film";
  in.state_text = "   ";
  in.large_image = "logo";
  in.large_text = "";
  in.small_text = "Live";
  in.start_timestamp = 1'700'000'000;
  // The button with a blank label is left out, so two of the three reach the frame. The state text
  // of three spaces stays, as for texts only an empty one counts as unset.
  in.buttons = std::vector<dc::ButtonInput>{{"Watch", "https://pelu.tv/w"}, {" ", "https://x"}, {"Site", "https://pelu.tv"}};
  EXPECT_EQ(set("1234", in), "");

  const auto f = discord.frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].op, 0u);
  EXPECT_EQ(f[0].body, json({{"v", 1}, {"client_id", "1234"}}));
  EXPECT_EQ(f[1].op, 1u);
  // The nonce differs from call to call, so it is taken from the frame and put into the expected
  // body.
  const std::string nonce = f[1].body.value("nonce", "");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(f[1].body, json({{"cmd", "SET_ACTIVITY"},
                             {"nonce", nonce},
                             {"args",
                              {{"pid", ::getpid()},
                               {"activity",
                                {{"details", "Watching a film"},
                                 {"state", "   "},
                                 {"timestamps", {{"start", 1'700'000'000}}},
                                 {"assets", {{"large_image", "logo"}, {"small_text", "Live"}}},
                                 {"buttons",
                                  {{{"label", "Watch"}, {"url", "https://pelu.tv/w"}},
                                   {{"label", "Site"}, {"url", "https://pelu.tv"}}}}}}}}}));
}

TEST(PresenceActivity, OnlyTheFieldsThatAreSetAndNotEmpty) {
  struct Case {
    const char* what;
    dc::ActivityInput in;
    json activity;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing", {}, json::object()});
  {
    dc::ActivityInput in;
    in.small_text = "s";
    cases.push_back({"only the small text", in, {{"assets", {{"small_text", "s"}}}}});
  }
  {
    dc::ActivityInput in;
    // A start of 0 is a value that was set, not a missing one, so it must appear.
    in.start_timestamp = 0;
    in.details = "";
    cases.push_back({"a start of 0, an empty text", in, {{"timestamps", {{"start", 0}}}}});
  }
  {
    dc::ActivityInput in;
    in.buttons = std::vector<dc::ButtonInput>{};
    cases.push_back({"no buttons", in, json::object()});
  }
  {
    dc::ActivityInput in;
    // A button is dropped when either its label or its url is blank. The third label is a
    // multi-byte character, so the blank check is not limited to ASCII.
    in.buttons = std::vector<dc::ButtonInput>{{"", "https://x"}, {"L", "\t"}, {"\xe2\x80\x83", "u"}};
    cases.push_back({"only blank buttons", in, json::object()});
  }
  {
    dc::ActivityInput in;
    in.buttons = std::vector<dc::ButtonInput>{{" a ", "u1"}, {"b", "u2"}, {"c", "u3"}};
    cases.push_back({"three buttons, kept untrimmed", in,
                     {{"buttons", {{{"label", " a "}, {"url", "u1"}}, {{"label", "b"}, {"url", "u2"}},
                                   {{"label", "c"}, {"url", "u3"}}}}}});
  }
  for (const auto& c : cases) EXPECT_EQ(dc::build_activity(c.in), c.activity) << c.what;
}

TEST_F(Presence, OneConnectionPerIdAndANewOneForAnotherId) {
  FakeDiscord discord(dir.path());
  EXPECT_EQ(set("1"), "");
  EXPECT_EQ(set("1"), "");
  // With blanks around it the id is another one.
  EXPECT_EQ(set(" 1 "), "");
  const auto f = discord.frames();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].op, 0u);
  EXPECT_EQ(f[2].conn, 1) << "the same id keeps its connection";
  // The two connections' frames may arrive in either order.
  std::vector<std::pair<int, json>> rest;
  // An activity body holds a changing nonce, so a fixed word stands for it. Sorting puts
  // connection 1 first, and within connection 2 the handshake object before the text, as JSON
  // objects order before strings.
  for (std::size_t i = 3; i < f.size(); ++i) rest.emplace_back(f[i].conn, f[i].op == 1 ? json("activity") : f[i].body);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::pair<int, json>>{
                      {1, json::object()}, {2, {{"v", 1}, {"client_id", " 1 "}}}, {2, "activity"}}))
      << "the old connection is told it ends; the new one shakes hands";
  for (std::size_t i = 3; i < f.size(); ++i) {
    if (f[i].conn == 1) {
      EXPECT_EQ(f[i].op, 2u);
    }
  }
}

TEST_F(Presence, ABlankIdTouchesNothing) {
  FakeDiscord discord(dir.path());
  EXPECT_EQ(set("1"), "");
  for (const char* id : {"", "   ", "\t\n"}) EXPECT_EQ(set(id), "discord client_id is empty") << '"' << id << '"';
  EXPECT_EQ(discord.count(), 2u);
  EXPECT_EQ(set("1"), "");
  EXPECT_EQ(discord.frames().back().conn, 1) << "the connection is still the first";
}

TEST_F(Presence, ClearAndDisconnect) {
  FakeDiscord discord(dir.path());
  EXPECT_EQ(dc::discord_clear(state), nullptr);
  EXPECT_EQ(discord.count(), 0u) << "nothing is sent without a connection";
  EXPECT_EQ(set("9"), "");
  EXPECT_EQ(dc::discord_clear(state), nullptr);
  auto f = discord.frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].body["args"], json({{"pid", ::getpid()}})) << "no activity clears it";
  EXPECT_EQ(dc::discord_disconnect(state), nullptr);
  EXPECT_EQ(dc::discord_disconnect(state), nullptr);
  // A close frame gets no reply, so the call can return before the fake has read it. The second
  // disconnect adds no frame.
  ASSERT_TRUE(eventually([&] { return discord.count() == 4; }));
  EXPECT_EQ(discord.frames()[3].op, 2u);
  // The same id connects afresh.
  EXPECT_EQ(set("9"), "");
  EXPECT_EQ(discord.frames()[4].op, 0u);
  EXPECT_EQ(discord.frames()[4].conn, 2);
}

TEST_F(Presence, WithoutDiscordEachCallTriesAgain) {
  EXPECT_EQ(set("1"), "Discord IPC connect failed: no Discord socket in " + dir.path().string());
  FakeDiscord discord(dir.path());
  EXPECT_EQ(set("1"), "");
  // The open connection belongs to id 1, so id 2 needs a new handshake, and that one is refused.
  discord.handshakes = FakeDiscord::Answer::refuse;
  EXPECT_EQ(set("2"), "Discord IPC connect failed: Discord closed the connection: Invalid Client ID");
  EXPECT_EQ(dc::discord_clear(state), nullptr) << "no client is left";
}

TEST_F(Presence, PingsAreAnsweredOnTheWay) {
  FakeDiscord discord(dir.path());
  discord.ping_first = true;
  EXPECT_EQ(set("1"), "");
  const auto f = discord.frames();
  ASSERT_GE(f.size(), 2u);
  // The ping comes before READY, so the pong must go out while the client still waits for its
  // handshake, ahead of the activity.
  EXPECT_EQ(f[1].op, 4u);
  EXPECT_EQ(f[1].body, json({{"ping", 1}}));
}

TEST_F(Presence, AHungDiscordHoldsACallNoLongerThanItsBound) {
  FakeDiscord discord(dir.path());
  discord.commands = FakeDiscord::Answer::never;
  auto call = std::async(std::launch::async, [&] { return set("1"); });
  // Two frames are the answered handshake and the activity that gets no reply.
  run_out(discord, 2);
  EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout) << "not before the bound";
  clock.advance(1ms);
  ASSERT_EQ(call.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(call.get(), "Discord set_activity failed: no answer from Discord within 1000 ms");

  // A Discord that did not answer is left alone for 30 s: calls fail at
  // once, without a frame; then the connection is made afresh.
  discord.commands = FakeDiscord::Answer::normally;
  for (const char* id : {"1", "2"})
    EXPECT_EQ(set(id), "Discord set_activity failed: no answer from Discord within 1000 ms (not tried again for 30 s)");
  // Both ids failed without a frame, so the pause covers Discord as a whole and not one client id.
  EXPECT_EQ(discord.count(), 2u);
  clock.advance(29s);
  EXPECT_NE(set("1"), "");
  clock.advance(1s);
  EXPECT_EQ(set("1"), "");
  EXPECT_EQ(discord.frames()[2].op, 0u);

  discord.handshakes = FakeDiscord::Answer::never;
  auto connect = std::async(std::launch::async, [&] { return set("2"); });
  // Four frames so far, then the close of id 1's connection and the handshake for id 2 make six.
  run_out(discord, 6);
  clock.advance(1ms);
  ASSERT_EQ(connect.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(connect.get(), "Discord IPC connect failed: no answer from Discord within 1000 ms");
  EXPECT_EQ(set("2"), "Discord IPC connect failed: no answer from Discord within 1000 ms (not tried again for 30 s)");
  EXPECT_EQ(discord.count(), 6u);
}

TEST_F(Presence, ARefusedActivityKeepsTheConnection) {
  FakeDiscord discord(dir.path());
  discord.commands = FakeDiscord::Answer::refuse;
  EXPECT_EQ(set("1"), "Discord set_activity failed: child \"activity\" fails");
  discord.commands = FakeDiscord::Answer::normally;
  EXPECT_EQ(set("1"), "");
  EXPECT_EQ(discord.frames()[2].op, 1u) << "no second handshake";
}

TEST_F(Presence, ADiscordThatWentAwayIsReconnectedOnTheNextCall) {
  FakeDiscord discord(dir.path());
  EXPECT_EQ(set("1"), "");
  discord.drop_connections();
  const std::string failed = set("1");
  // Only the start is compared, because the rest depends on how the break shows itself.
  EXPECT_EQ(failed.rfind("Discord set_activity failed: ", 0), 0u) << failed;
  EXPECT_EQ(dc::discord_clear(state), nullptr) << "the broken client was dropped";
  EXPECT_EQ(set("1"), "");
  EXPECT_EQ(discord.frames().back().conn, 2);
}

}  // namespace
}  // namespace nk::test
