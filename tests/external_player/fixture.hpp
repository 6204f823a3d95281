#pragma once
// A player state on a runtime of its own with a manual clock, an event log,
// a private socket folder, stand-in players written as scripts, and a fake
// mpv IPC server. Every player a test starts is killed and reaped at the end.
#include "external_player/external_player.hpp"

#include "audio_proxy/support.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

namespace nk::test {

namespace ep = app_lib::external_player;

// A Unix socket bound at path (not listening yet), or -1.
int bind_unix_socket(const std::string& path);
// A socket file nobody listens on, as a killed server leaves it.
bool make_dead_socket(const std::string& path);

// A Unix socket that answers each request line with answer(line); an empty
// answer sends nothing. One connection at a time, on a thread of its own.
class FakeMpv {
public:
  FakeMpv(std::filesystem::path path, std::function<std::string(const std::string& line)> answer);
  ~FakeMpv();
  std::vector<std::string> lines() const;
  const std::filesystem::path& path() const { return path_; }

private:
  void serve();
  std::filesystem::path path_;
  std::function<std::string(const std::string&)> answer_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class PlayerTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Real players are timed by real time: their waits are short anyway.
  virtual bool manual_clock() const { return true; }

  // A stand-in player: answers "--version" (anywhere) with version_line, otherwise
  // writes its arguments, one a line, to "<name>.args" and runs body.
  std::string standin(const std::string& name, const std::string& version_line, const std::string& body = "exec sleep 60\n");
  // The arguments a stand-in was started with, once it has written them.
  std::vector<std::string> args_of(const std::string& name);

  nlohmann::json launch(const std::string& path, std::vector<std::string> args, const std::string& mode,
                        std::optional<ep::ReuseConfig> reuse = std::nullopt);
  std::string launch_error(const std::string& path, std::vector<std::string> args, const std::string& mode,
                           std::optional<ep::ReuseConfig> reuse = std::nullopt);
  // Kills a started player's process group and waits until it is reaped.
  void kill_player(std::uint32_t pid);
  // Whether a hand-over to mpv is parked in its pause before the next connect attempt:
  // the earliest wait ends one retry from now. Counting waits cannot tell: a connect
  // attempt holds one too (to the end of the whole wait), as does a watcher.
  bool ipc_retry_parked() const;
  // Moves the manual clock by one watcher pass once the watchers wait on it.
  void pass_watchers(std::size_t waiting);
  std::vector<std::pair<std::string, nlohmann::json>> exits() const;

  TempDir dir;
  std::unique_ptr<rt::Runtime> rt;
  std::shared_ptr<rt::ManualClock> clock;
  std::shared_ptr<ep::ExternalPlayerState> state;
  EventLog events;
  std::mutex started_mu;
  std::set<std::uint32_t> started;
};

}  // namespace nk::test
