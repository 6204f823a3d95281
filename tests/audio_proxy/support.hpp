#pragma once
// Test helpers for the transcoder: an upstream HTTP server standing in for a
// stream server, a plain HTTP client for the local address, media made by
// ffmpeg, stand-in ffmpeg scripts, and a recorder for emitted events.
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nk::test {

using namespace std::chrono_literals;

// ---- running coroutines from the test thread -----------------------------------

template <class T>
T run_sync(rt::Runtime& rt, boost::asio::awaitable<T> aw, std::chrono::milliseconds limit = 30s) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  // On a strand, as the program runs a command: the races inside must not
  // run their branches on two workers at once.
  boost::asio::co_spawn(boost::asio::make_strand(rt.io()), std::move(aw), [p](std::exception_ptr e, T v) {
    if (e) p->set_exception(e);
    else p->set_value(std::move(v));
  });
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

// The error text a command rejected with, or "" when it succeeded.
template <class T>
std::string error_of(rt::Runtime& rt, boost::asio::awaitable<T> aw, std::chrono::milliseconds limit = 30s) {
  try {
    run_sync(rt, std::move(aw), limit);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// Waits (really, but only until it holds) for a condition; false after `limit`.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s);

// ---- events --------------------------------------------------------------------------

class EventLog {
public:
  std::function<void(std::string_view, const nlohmann::json&)> emitter();
  std::vector<std::pair<std::string, nlohmann::json>> all() const;
  std::size_t count() const;
  // The first event at or after `index`, waiting up to `limit`.
  std::optional<std::pair<std::string, nlohmann::json>> wait(std::size_t index = 0, std::chrono::milliseconds limit = 10s);

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// ---- the upstream server --------------------------------------------------------------

struct UpstreamRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& lower_name) const;
};

// All of `bytes` to the socket; false once the peer is gone.
bool send_all(int fd, std::string_view bytes);
// A connected socket to 127.0.0.1:port; -1 when nothing listens there.
int connect_loopback(std::uint16_t port);

// One accepted connection, handled on its own thread.
class UpstreamConn {
public:
  explicit UpstreamConn(int fd) : fd_(fd) {}
  ~UpstreamConn();
  // False once the peer is gone.
  bool send(std::string_view bytes);
  bool send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {});
  // A complete answer with Content-Length.
  void reply(int status, std::string_view body, std::vector<std::pair<std::string, std::string>> headers = {});
  int fd() const { return fd_; }

private:
  int fd_;
};

class Upstream {
public:
  using Handler = std::function<void(UpstreamConn&, const UpstreamRequest&)>;
  explicit Upstream(Handler handler);
  ~Upstream();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<UpstreamRequest> requests() const;
  // Ends every handler that waits on stopping().
  void stop();
  bool stopping() const { return stopping_.load(); }

private:
  void accept_loop();
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<UpstreamRequest> requests_;
  std::vector<std::thread> conns_;
  std::vector<int> open_fds_;
};

// A gate a handler waits on before it sends its body.
class Gate {
public:
  void open();
  // False when the upstream is stopping first.
  bool wait(const Upstream& up);

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// ---- a client for the local server -------------------------------------------------------

class LocalClient {
public:
  // Connects and sends a request; `host` none sends no Host header.
  LocalClient(std::uint16_t port, const std::string& method, const std::string& target,
              std::optional<std::string> host, const std::vector<std::pair<std::string, std::string>>& extra = {});
  ~LocalClient();
  // Reads the head (status line and headers). False on failure.
  bool read_head(std::chrono::milliseconds limit = 10s);
  int status() const { return status_; }
  std::optional<std::string> header(const std::string& lower_name) const;
  // Decoded body bytes that arrive within `limit` (at least one byte, or
  // none at the end of the body / of the connection).
  std::optional<std::string> read_some(std::chrono::milliseconds limit = 10s);
  // The rest of the body, up to its end; none when it did not end in time.
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit = 30s);
  bool ended() const { return ended_; }
  // Stops reading: the socket's receive buffer is made small, so a sender
  // that goes on soon finds the connection full.
  void set_small_buffer();

private:
  bool fill(std::chrono::milliseconds limit);  // reads more raw bytes
  int fd_ = -1;
  std::string raw_;
  int status_ = 0;
  std::map<std::string, std::string> headers_;
  bool chunked_ = false;
  bool ended_ = false;
  std::optional<std::size_t> chunk_left_;
  std::optional<std::size_t> length_left_;
};

// The full answer to one request.
struct SimpleResponse {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};
SimpleResponse simple_request(std::uint16_t port, const std::string& method, const std::string& target,
                              std::optional<std::string> host);

// ---- files, media and processes ----------------------------------------------------------------

// Writes an executable shell script.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Runs a command line of the test's own making; its exit status.
int run_command(const std::string& cmd);
// ffprobe's streams of a file: codec_type, codec_name, channels, sample_rate.
nlohmann::json probe_streams(const std::filesystem::path& file);
// ffprobe's duration of a file in seconds; negative when it has none.
double probe_duration(const std::filesystem::path& file);

// True once no process has that pid (killed and reaped, not a zombie).
bool process_gone(int pid);
// True once it has ended (gone, or a zombie nobody has reaped yet).
bool process_dead(int pid);
int read_pid(const std::filesystem::path& pidfile, std::chrono::milliseconds limit = 10s);

// True while the process runs and has not been sent SIGKILL (nor begun to
// exit): a kill that is pending counts as signalled.
bool running_unsignalled(int pid);

// A port on 127.0.0.1 on which nothing listens.
std::uint16_t unused_port();

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace nk::test
