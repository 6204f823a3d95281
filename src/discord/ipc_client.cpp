// Discord's local IPC: a Unix socket "discord-ipc-N" in the user's runtime
// folder, frames of a little-endian opcode and length followed by JSON. The
// handshake is answered by a "READY" dispatch; each command by a frame with
// the same nonce. Discord may ping meanwhile and expects its pong.
#include "discord/discord.hpp"
#include "discord/errors.hpp"

#include "runtime/runtime.hpp"
#include "shared/bounded_child.hpp"
#include "shared/shared.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app_lib::discord {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };
// Presence frames are a few kilobytes; anything far larger is no frame of ours.
constexpr std::uint32_t kMaxFrame = 1 << 20;
// How often a wait looks at its clock.
constexpr auto kSlice = 10ms;

struct Frame {
  std::uint32_t op = 0;
  json body;
};

std::vector<std::filesystem::path> default_dirs() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || runtime_dir[0] != '/') throw IpcError(std::string(errors::kNoRuntimeDir), true);
  const std::filesystem::path base(runtime_dir);
  return {base, base / "app" / "com.discordapp.Discord", base / "snap.discord"};
}

long long millis(nk::rt::Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Exchange {
public:
  Exchange(int fd, nk::rt::Clock& clock, nk::rt::Clock::duration wait)
      : fd_(fd), clock_(clock), wait_(wait), deadline_(clock.now() + wait) {}

  void write(std::uint32_t op, const json& body) {
    const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string bytes(8, '\0');
    const auto len = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<char>((op >> (8 * i)) & 0xff);
      bytes[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
    }
    bytes += payload;
    std::string_view rest(bytes);
    while (!rest.empty()) {
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ready(POLLOUT);
      } else {
        throw IpcError(errors::io_failed("write to Discord", os_error_text(errno)), true);
      }
    }
  }

  Frame read() {
    unsigned char head[8];
    read_exact(head, sizeof head);
    Frame f;
    std::uint32_t len = 0;
    for (int i = 3; i >= 0; --i) {
      f.op = (f.op << 8) | head[i];
      len = (len << 8) | head[4 + i];
    }
    if (len > kMaxFrame) throw IpcError(std::string(errors::kBadFrame), true);
    std::string payload(len, '\0');
    read_exact(payload.data(), len);
    f.body = json::parse(payload, nullptr, false);
    if (f.body.is_discarded()) throw IpcError(std::string(errors::kBadFrame), true);
    return f;
  }

  // The next frame that is no ping (answered on the way); a close frame ends
  // the connection.
  Frame next() {
    for (;;) {
      Frame f = read();
      if (f.op == kPing) {
        write(kPong, f.body);
        continue;
      }
      if (f.op == kClose) {
        const std::string message = f.body.is_object() && f.body.contains("message") && f.body["message"].is_string()
                                        ? f.body["message"].get<std::string>()
                                        : f.body.dump();
        throw IpcError(errors::closed_by_discord(message), true);
      }
      return f;
    }
  }

private:
  void read_exact(void* into, std::size_t n) {
    auto* p = static_cast<char*>(into);
    while (n > 0) {
      const ssize_t got = ::recv(fd_, p, n, 0);
      if (got > 0) {
        p += got;
        n -= static_cast<std::size_t>(got);
      } else if (got == 0) {
        throw IpcError(std::string(errors::kPeerClosed), true);
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ready(POLLIN);
      } else {
        throw IpcError(errors::io_failed("read from Discord", os_error_text(errno)), true);
      }
    }
  }

  // Waits in short slices, so that the limit is measured on the clock.
  void ready(short events) {
    for (;;) {
      const auto now = clock_.now();
      if (now >= deadline_) throw IpcError(errors::no_reply(millis(wait_)), true, true);
      const auto slice = std::min<nk::rt::Clock::duration>(kSlice, deadline_ - now);
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, millis(slice))));
      if (r > 0) return;
      if (r < 0 && errno != EINTR) throw IpcError(errors::io_failed("wait for Discord", os_error_text(errno)), true);
    }
  }

  int fd_;
  nk::rt::Clock& clock_;
  nk::rt::Clock::duration wait_;
  nk::rt::Clock::time_point deadline_;
};

// A socket of Discord's that this user owns; -1 when none answers.
int open_socket(const std::filesystem::path& path) {
  sockaddr_un a{};
  if (path.native().size() >= sizeof a.sun_path) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A Unix socket connects at once or not at all (a full backlog counts as
  // not answering).
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // What the activity says (the title being watched) goes only to a peer
  // running as this user.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct IpcClient::Impl {
  std::string client_id;
  IpcOptions options;
  nk::rt::Clock* clock = nullptr;
  int fd = -1;

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int usable_fd() const {
    if (fd < 0) throw IpcError(std::string(errors::kPeerClosed), true);
    return fd;
  }
};

IpcClient::IpcClient(std::string client_id, IpcOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->client_id = std::move(client_id);
  impl_->clock = options.clock ? options.clock : &nk::rt::Runtime::global().clock();
  impl_->options = std::move(options);
}

IpcClient::~IpcClient() { impl_->drop(); }

void IpcClient::connect() {
  const auto dirs = impl_->options.dirs.empty() ? default_dirs() : impl_->options.dirs;
  impl_->drop();
  for (const auto& dir : dirs) {
    for (int n = 0; n < 10 && impl_->fd < 0; ++n) impl_->fd = open_socket(dir / ("discord-ipc-" + std::to_string(n)));
    if (impl_->fd >= 0) break;
  }
  if (impl_->fd < 0) throw IpcError(errors::no_socket(dirs.front().string()), true);
  try {
    Exchange x(impl_->fd, *impl_->clock, impl_->options.connect_wait);
    x.write(kHandshake, json{{"v", 1}, {"client_id", impl_->client_id}});
    for (;;) {
      Frame f = x.next();
      if (f.op != kFrame || !f.body.is_object()) continue;
      const json evt = f.body.value("evt", json());
      if (evt == "READY") return;
      if (evt == "ERROR") {
        const json data = f.body.value("data", json::object());
        throw IpcError(errors::refused(data.is_object() ? data.value("message", std::string()) : data.dump()), true);
      }
    }
  } catch (...) {
    impl_->drop();
    throw;
  }
}

json IpcClient::request(const json& args) {
  Exchange x(impl_->usable_fd(), *impl_->clock, impl_->options.reply_wait);
  const std::string nonce = random_token();
  x.write(kFrame, json{{"cmd", "SET_ACTIVITY"}, {"args", args}, {"nonce", nonce}});
  for (;;) {
    Frame f = x.next();
    if (f.op != kFrame || !f.body.is_object() || f.body.value("nonce", json()) != nonce) continue;
    if (f.body.value("evt", json()) == "ERROR") {
      const json data = f.body.value("data", json::object());
      throw IpcError(data.is_object() ? data.value("message", std::string("error")) : data.dump(), false);
    }
    return f.body;
  }
}

void IpcClient::set_activity(const json& activity) {
  request(json{{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}});
}

void IpcClient::clear_activity() { request(json{{"pid", static_cast<std::int64_t>(::getpid())}}); }

void IpcClient::close() noexcept {
  if (impl_->fd < 0) return;
  try {
    // Nothing is awaited: a Discord that does not read does not hold us.
    Exchange x(impl_->fd, *impl_->clock, std::chrono::milliseconds(0));
    x.write(kClose, json::object());
  } catch (...) {
  }
  ::shutdown(impl_->fd, SHUT_RDWR);
  impl_->drop();
}

}  // namespace app_lib::discord
