// Debian's mpv and VLC: a second title goes to the running player, an exit
// is reported, a dead socket gives way to a new player. Media made by ffmpeg.
#include "external_player/fixture.hpp"

#include "runtime/log.hpp"
#include "runtime/process.hpp"

#include <poll.h>
#include <sys/stat.h>

namespace nk::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kMpv = "/usr/bin/mpv";
const std::string kVlc = "/usr/bin/vlc";

// One request over an mpv socket; the reply line with our request id.
std::optional<json> mpv_request(const std::string& pipe, const json& command) {
  // Close-on-exec keeps this descriptor out of the players and helpers that the tests spawn.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copying one byte less than the array holds keeps the final zero from the initialisation above,
  // so the path stays terminated even when it is cut.
  std::strncpy(a.sun_path, pipe.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // mpv reads one JSON command per line, so the newline is what completes the request. The id
  // tells our reply from the events mpv sends unasked on the same socket.
  const std::string line = json{{"command", command}, {"request_id", 77}}.dump() + "\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string got;
  std::optional<json> reply;
  // The two seconds bound the whole exchange. The poll below waits 100 ms at a time so that this
  // limit is looked at again even when mpv stays silent.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!reply && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means mpv closed the connection and a negative count is an error; both end the loop,
    // and the caller gets no value.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // One read may bring several lines or only part of one. Complete lines are taken off the
    // front, and an unfinished one stays in the buffer until the next read adds its end.
    for (auto nl = got.find('\n'); nl != std::string::npos; nl = got.find('\n')) {
      // With exceptions switched off, a line that is not JSON gives a discarded value, which the
      // object test below passes over.
      auto v = json::parse(got.substr(0, nl), nullptr, false);
      got.erase(0, nl + 1);
      if (v.is_object() && v.value("request_id", 0) == 77) reply = v;
    }
  }
  ::close(fd);
  return reply;
}

class RealPlayers : public PlayerTest {
protected:
  // The players run in real time, so the watchers must as well; the exit test below measures their
  // delay on the steady clock.
  bool manual_clock() const override { return false; }

  void SetUp() override {
    PlayerTest::SetUp();
    // Long enough never to end during a test, and tiny.
    for (const char* name : {"a.ogg", "b.ogg"}) {
      // Ten minutes of mono silence at 8 kHz. A title that ended by itself could let the player
      // stop or move on in the middle of a test.
      const std::string file = (dir / name).string();
      ASSERT_EQ(run_command("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 600 -c:a libvorbis '" +
                            file + "'"),
                0);
    }
  }
  std::string media(const char* name) { return (dir / name).string(); }
  // The null outputs let mpv run without a display or sound device, and the idle option keeps it
  // alive when nothing is loaded.
  std::vector<std::string> mpv_args(const char* title) { return {"--vo=null", "--ao=null", "--idle", media(title)}; }
  ep::ReuseConfig reuse(const char* kind, const std::string& url) { return ep::ReuseConfig{kind, true, url}; }
  // Asking for a property proves that mpv accepts and answers, which the mere presence of the
  // socket file would not. Any reply carrying our id counts, even an error, since the data is not
  // looked at.
  bool listening(const std::string& pipe) {
    return eventually([&] { return mpv_request(pipe, {"get_property", "pid"}).has_value(); });
  }
};

TEST_F(RealPlayers, MpvTakesTheNextTitleAndItsExitIsReported) {
  if (!std::filesystem::exists(kMpv)) GTEST_SKIP() << "mpv is not installed";
  const auto first = launch(kMpv, mpv_args("a.ogg"), "launch", reuse("mpv", media("a.ogg")));
  ASSERT_EQ(first["reused"], false);
  const auto pid = first["pid"].get<std::uint32_t>();
  // The socket path is read from the session that the launch stored, so the test talks to the same
  // socket a later launch would use.
  const std::string pipe = state->player_session("mpv")->pipe;
  // The second launch must not come before mpv answers. Until then there is nothing to hand the
  // title to, and the reuse checked below could not work.
  ASSERT_TRUE(listening(pipe));

  const auto second = launch(kMpv, mpv_args("b.ogg"), "launch", reuse("mpv", media("b.ogg")));
  // Comparing the whole object also rules out further fields: the pid is that of the first launch,
  // and no new process is reported.
  EXPECT_EQ(second, json({{"pid", pid}, {"reused", true}}));
  EXPECT_TRUE(eventually([&] {
    // mpv loads a file after it has accepted the command, so the old path may be returned for a
    // while. An error reply has no data and compares as null, which simply leads to another try.
    auto r = mpv_request(pipe, {"get_property", "path"});
    return r && r->value("data", json()) == media("b.ogg");
  })) << "mpv plays the second title";
  EXPECT_TRUE(eventually([&] {
    // A title that was loaded but left paused would pass the path check, so playback is checked
    // separately.
    auto r = mpv_request(pipe, {"get_property", "pause"});
    return r && r->value("data", json()) == false;
  }));

  // Taken before the kill, so the measured time includes the player's end and its reaping.
  const auto killed = std::chrono::steady_clock::now();
  kill_player(pid);
  // The wait is longer than the 2.5 s allowed below. A report after 3 s, for example, still
  // arrives here and then fails on its delay instead of looking like a missing event.
  ASSERT_TRUE(eventually([&] { return !exits().empty(); }, 4s));
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 2500ms);
  // Two titles were launched but one process ended, so the list must hold exactly one event.
  EXPECT_EQ(exits(), (std::vector<std::pair<std::string, json>>{{"nk:external-player-exited", {{"kind", "mpv"}}}}));
  // Neither this nor the socket check waits, so the session and the socket must be gone by the
  // time the event can be seen.
  EXPECT_FALSE(state->player_session("mpv"));
  EXPECT_FALSE(std::filesystem::exists(pipe)) << "no socket is left behind";
}

TEST_F(RealPlayers, ADeadMpvSocketGivesWayToANewPlayerWithOneWarning) {
  if (!std::filesystem::exists(kMpv)) GTEST_SKIP() << "mpv is not installed";
  const auto first = launch(kMpv, mpv_args("a.ogg"), "launch", reuse("mpv", media("a.ogg")));
  const std::string pipe = state->player_session("mpv")->pipe;
  ASSERT_TRUE(listening(pipe));
  // The player still runs, but its socket is a dead one now.
  std::filesystem::remove(pipe);
  // A socket file without a listener refuses the connection, while a missing file would give a
  // different error. The old file has to be removed first because a socket cannot be bound to an
  // existing path.
  ASSERT_TRUE(make_dead_socket(pipe));

  // Logging starts only after the first player is up, so the log holds what the second launch
  // writes and the line count below means something.
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir / "logs", .file_names = {"t"}});
  const auto second = launch(kMpv, mpv_args("b.ogg"), "launch", reuse("mpv", media("b.ogg")));
  // The log is shut down before it is read, so that the file is finished when its lines are
  // counted.
  nk::rt::shutdown_logging();
  EXPECT_EQ(second["reused"], false);
  EXPECT_NE(second["pid"], first["pid"]);
  const std::string log = read_file(dir / "logs" / "t.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // 111 is the Linux number for a refused connection, which shows that the dead socket was really
  // tried.
  EXPECT_NE(log.find("mpv reuse send failed: IPC:Connection refused (os error 111)"), std::string::npos) << log;
  // The path is taken from the session again, because the session must now lead to the new
  // player's live socket.
  ASSERT_TRUE(listening(state->player_session("mpv")->pipe));
}

// VLC refuses to run as root: as root the players, and the session bus that
// carries their single-instance hand-over, run as nobody.
class RealVlc : public RealPlayers {
protected:
  void SetUp() override {
    RealPlayers::SetUp();
    if (!std::filesystem::exists(kVlc) || !nk::rt::find_on_path("dbus-daemon") || !nk::rt::find_on_path("dbus-send"))
      GTEST_SKIP() << "VLC or D-Bus is not installed";
    const bool root = ::geteuid() == 0;
    // The prefix ends in a blank so it can be put directly before a command; for an ordinary user
    // it is empty and the command runs unchanged.
    as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The directory belongs to the user running the test. Opening it lets nobody reach the media
    // and the wrapper script.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // A home of its own gives VLC a writable place for its settings and keeps those of the user
    // running the tests out of play.
    std::filesystem::create_directories(dir / "home");
    std::filesystem::permissions(dir / "home", std::filesystem::perms::all);
    nk::rt::SpawnOptions bus;
    // The exec replaces the shell, so the child held here is the bus daemon itself. Without
    // forking it stays that child, and it prints its address on standard output, which is the pipe
    // read below.
    bus.argv = {"sh", "-c", "exec " + as_user + "dbus-daemon --session --nofork --print-address=1"};
    bus.pipe_stdout = true;
    bus_daemon = nk::rt::spawn(bus);
    std::string line;
    // Reading byte by byte stops exactly at the end of the address line. If the daemon fails to
    // start, the pipe ends and the line stays empty, which the assertion below catches.
    char c;
    while (::read(bus_daemon.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "no session bus";
    bus_address = line;
    // Each step of the wrapper replaces the process before it, so the pid seen by the launch
    // becomes that of VLC. The quoted argument list passes file names with blanks through
    // unchanged.
    wrapper = write_script(dir / "vlc-as-user", "exec " + as_user + "env HOME='" + (dir / "home").string() +
                                                    "' DBUS_SESSION_BUS_ADDRESS='" + bus_address + "' " + kVlc +
                                                    " \"$@\"\n")
                  .string();
  }
  // What the running VLC says over its MPRIS interface.
  std::string dbus_get(const std::string& what) {
    nk::rt::SpawnOptions q;
    // The property name goes into the shell line without quotes, so it has to be a plain word such
    // as Metadata.
    q.argv = {"sh", "-c",
              as_user + "dbus-send --bus='" + bus_address +
                  "' --print-reply --dest=org.mpris.MediaPlayer2.vlc /org/mpris/MediaPlayer2 "
                  "org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:" + what};
    q.pipe_stdout = true;
    auto child = nk::rt::spawn(q);
    std::string out;
    char buf[4096];
    // The output is read to its end before the wait; a child blocked on a full pipe would
    // otherwise never exit. While VLC is not on the bus yet, the text lacks the expected address
    // and the caller tries again.
    for (ssize_t n; (n = ::read(child.stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    child.wait();
    return out;
  }
  // The dummy interface and outputs let VLC run without a desktop, a display or a sound device.
  std::vector<std::string> vlc_args(const char* title) {
    return {"-I", "dummy", "--vout=dummy", "--aout=dummy", media(title)};
  }

  std::string as_user, bus_address, wrapper;
  nk::rt::Child bus_daemon;
};

TEST_F(RealVlc, ASecondTitleGoesToTheRunningInstance) {
  const auto first = launch(wrapper, vlc_args("a.ogg"), "launch", reuse("vlc", media("a.ogg")));
  ASSERT_EQ(first["reused"], false);
  // Once VLC reports the first title, it is known to be on the bus, where the second launch can
  // find it. The path is absolute, so the address has three slashes in a row.
  ASSERT_TRUE(eventually([&] { return dbus_get("Metadata").find("file://" + media("a.ogg")) != std::string::npos; }, 15s));

  const auto second = launch(wrapper, vlc_args("b.ogg"), "launch", reuse("vlc", media("b.ogg")));
  EXPECT_EQ(second, json({{"pid", first["pid"]}, {"reused", true}}));
  EXPECT_TRUE(eventually([&] { return dbus_get("Metadata").find("file://" + media("b.ogg")) != std::string::npos; }, 15s));
  // The session must keep the pid of the process that plays, since that is the one whose exit has
  // to be noticed.
  EXPECT_EQ(state->player_session("vlc")->pid, first["pid"].get<std::uint32_t>());
}

}  // namespace
}  // namespace nk::test
