#include "external_player/fixture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace nk::test {

// ---- sockets ----

int bind_unix_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct starts zeroed and the copy stops one byte short, so sun_path keeps its closing NUL.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool make_dead_socket(const std::string& path) {
  const int fd = bind_unix_socket(path);
  if (fd < 0) return false;
  ::close(fd);
  // Closing a Unix socket does not unlink its file, so the path stays and a connect to it is
  // refused.
  return true;
}

// ---- FakeMpv -------------------------------------------------------------------------

FakeMpv::FakeMpv(std::filesystem::path path, std::function<std::string(const std::string&)> answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
  listen_fd_ = bind_unix_socket(path_);
  if (listen_fd_ < 0 || ::listen(listen_fd_, 4) != 0)
    throw std::runtime_error("fake mpv cannot listen on " + path_.string());
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
  // Started last, because serve() uses listen_fd_ and wake_ at once. In the body, mu_ and lines_
  // exist too, although they are declared after thread_.
  thread_ = std::thread([this] { serve(); });
}

FakeMpv::~FakeMpv() {
  (void)!::write(wake_[1], "x", 1);
  // serve() polls these descriptors until it ends, so they are closed after the join.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  // A bind fails on an existing path; removing the file lets the next fake take the same name.
  std::filesystem::remove(path_);
}


std::vector<std::string> FakeMpv::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void FakeMpv::serve() {
  int conn = -1;
  std::string pending;
  for (;;) {
    // The second slot is the connection if there is one, else the listener, so a second client
    // waits in the backlog until the first has gone.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {conn >= 0 ? conn : listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) break;
    if (conn < 0) {
      conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      continue;
    }
    char buf[4096];
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) {
      ::close(conn);
      conn = -1;
      // Half a line from one client must not run into the first line of the next.
      pending.clear();
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    // A read can hold several lines or a part of one: "a\nb" yields "a\n" and keeps "b" for the
    // next read.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      {
        // Stored before the answer goes out, so a client that has its reply can count on lines()
        // holding the request.
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      const std::string reply = answer_(line);
      if (!reply.empty()) (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  if (conn >= 0) ::close(conn);
}

// ---- PlayerTest ------------------------------------------------------------------------

void PlayerTest::SetUp() {
  rt = std::make_unique<rt::Runtime>(4, 2);
  if (manual_clock()) {
    clock = std::make_shared<rt::ManualClock>();
    rt->set_clock(clock);
  }
  state = std::make_shared<ep::ExternalPlayerState>(*rt);
  state->set_emitter(events.emitter());
  state->set_pipe_dir(dir / "sockets");
}

void PlayerTest::TearDown() {
  // A copy, because kill_player locks started_mu and erases from the set.
  std::set<std::uint32_t> players;
  {
    std::lock_guard lock(started_mu);
    players = started;
  }
  for (auto pid : players) kill_player(pid);
  // The state was built on *rt, so it is let go before the runtime stops.
  state.reset();
  clock.reset();
  rt->stop();
  rt.reset();
}

std::string PlayerTest::standin(const std::string& name, const std::string& version_line, const std::string& body) {
  const auto argfile = dir / (name + ".args");
  // The arguments go to a ".tmp" file that is then renamed, so args_of cannot see a half-written
  // list.
  return write_script(dir / name, "for a in \"$@\"; do [ \"$a\" = --version ] && { echo '" + version_line +
                                      "'; exit 0; }; done\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argfile.string() + ".tmp'\n"
                                  "mv '" + argfile.string() + ".tmp' '" + argfile.string() + "'\n" + body)
      .string();
}

std::vector<std::string> PlayerTest::args_of(const std::string& name) {
  const auto argfile = dir / (name + ".args");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(argfile); })) << name << " did not start";
  std::vector<std::string> out;
  std::ifstream in(argfile);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

nlohmann::json PlayerTest::launch(const std::string& path, std::vector<std::string> args, const std::string& mode,
                                  std::optional<ep::ReuseConfig> reuse) {
  auto out = run_sync(*rt, ep::launch_external_player(*state, path, std::move(args), mode, std::move(reuse)));
  // Locked after the launch has ended, so that two launches can overlap. A reused pid is in the
  // set already, and a result without a pid adds nothing.
  std::lock_guard lock(started_mu);
  if (out.contains("pid")) started.insert(out["pid"].get<std::uint32_t>());
  return out;
}

std::string PlayerTest::launch_error(const std::string& path, std::vector<std::string> args, const std::string& mode,
                                     std::optional<ep::ReuseConfig> reuse) {
  try {
    launch(path, std::move(args), mode, std::move(reuse));
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void PlayerTest::kill_player(std::uint32_t pid) {
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !state->process_is_running(pid) && process_gone(static_cast<int>(pid)); }))
      << "player " << pid << " was not reaped";
  std::lock_guard lock(started_mu);
  started.erase(pid);
}

bool PlayerTest::ipc_retry_parked() const {
  return clock->next_deadline() == clock->now() + std::chrono::milliseconds(25);
}

void PlayerTest::pass_watchers(std::size_t waiting) {
  // A wait that began after the advance would count from the new time and miss this pass.
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() >= waiting; })) << clock->pending_waits();
  clock->advance(std::chrono::seconds(2));
}

std::vector<std::pair<std::string, nlohmann::json>> PlayerTest::exits() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (auto& e : events.all())
    if (e.first == ep::kExitedEvent) out.push_back(e);
  return out;
}

}  // namespace nk::test
