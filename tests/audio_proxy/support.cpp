#include "audio_proxy/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace nk::test {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}


const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}


}  // namespace

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- EventLog -------------------------------------------------------------------

std::function<void(std::string_view, const nlohmann::json&)> EventLog::emitter() {
  return [this](std::string_view name, const nlohmann::json& payload) {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    }
    cv_.notify_all();
  };
}

std::vector<std::pair<std::string, nlohmann::json>> EventLog::all() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::size_t EventLog::count() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

std::optional<std::pair<std::string, nlohmann::json>> EventLog::wait(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return events_.size() > index; })) return std::nullopt;
  return events_[index];
}

// ---- Upstream ---------------------------------------------------------------------

std::optional<std::string> UpstreamRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

UpstreamConn::~UpstreamConn() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

bool UpstreamConn::send(std::string_view bytes) { return send_all(fd_, bytes); }

bool UpstreamConn::send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n\r\n";
  return send(head);
}

void UpstreamConn::reply(int status, std::string_view body, std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  if (send_head(status, headers)) send(body);
}

Upstream::Upstream(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Upstream::~Upstream() {
  stop();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
}

void Upstream::stop() { stopping_.store(true); }

std::vector<UpstreamRequest> Upstream::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void Upstream::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    conns_.emplace_back([this, fd] {
      std::string raw;
      char buf[4096];
      while (raw.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
      }
      UpstreamRequest req;
      std::istringstream in(raw.substr(0, raw.find("\r\n\r\n")));
      std::string line;
      std::getline(in, line);
      std::istringstream rl(line);
      rl >> req.method >> req.target;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers[lower(line.substr(0, colon))] = value;
      }
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      {
        UpstreamConn conn(fd);
        if (!req.method.empty()) handler_(conn, req);
      }
      std::lock_guard lk(mu_);
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      ::close(fd);
    });
  }
}

void Gate::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::wait(const Upstream& up) {
  std::unique_lock lock(mu_);
  while (!open_) {
    if (up.stopping()) return false;
    cv_.wait_for(lock, 20ms);
  }
  return true;
}

// ---- LocalClient -----------------------------------------------------------------------

LocalClient::LocalClient(std::uint16_t port, const std::string& method, const std::string& target,
                         std::optional<std::string> host, const std::vector<std::pair<std::string, std::string>>& extra) {
  fd_ = connect_loopback(port);
  if (fd_ < 0) return;
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (host) req += "Host: " + *host + "\r\n";
  for (const auto& [name, value] : extra) req += name + ": " + value + "\r\n";
  req += "User-Agent: transcoder-test\r\n\r\n";
  send_all(fd_, req);
}

LocalClient::~LocalClient() {
  if (fd_ >= 0) ::close(fd_);
}

void LocalClient::set_small_buffer() {
  int size = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool LocalClient::fill(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool LocalClient::read_head(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (raw_.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return false;
  }
  const auto head_end = raw_.find("\r\n\r\n");
  std::istringstream in(raw_.substr(0, head_end));
  raw_.erase(0, head_end + 4);
  std::string line;
  std::getline(in, line);
  std::istringstream sl(line);
  std::string version;
  sl >> version >> status_;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    headers_[lower(line.substr(0, colon))] = value;
  }
  chunked_ = lower(header("transfer-encoding").value_or("")) == "chunked";
  if (auto cl = header("content-length")) length_left_ = std::stoull(*cl);
  if (status_ == 204 || status_ == 304) length_left_ = 0;
  return true;
}

std::optional<std::string> LocalClient::header(const std::string& name) const {
  auto it = headers_.find(name);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> LocalClient::read_some(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  };
  std::string out;
  for (;;) {
    if (ended_) return out.empty() ? std::nullopt : std::optional<std::string>(out);
    if (chunked_) {
      if (!chunk_left_) {
        auto eol = raw_.find("\r\n");
        if (eol == std::string::npos) {
          if (!out.empty()) return out;
          if (left().count() <= 0 || !fill(left())) return std::nullopt;
          continue;
        }
        chunk_left_ = std::stoull(raw_.substr(0, eol), nullptr, 16);
        raw_.erase(0, eol + 2);
        if (*chunk_left_ == 0) {
          ended_ = true;
          continue;
        }
      }
      if (raw_.empty()) {
        if (!out.empty()) return out;
        if (left().count() <= 0 || !fill(left())) return std::nullopt;
        continue;
      }
      const std::size_t take = std::min(*chunk_left_, raw_.size());
      out.append(raw_, 0, take);
      raw_.erase(0, take);
      *chunk_left_ -= take;
      if (*chunk_left_ == 0) {
        // The CRLF after the chunk's data.
        while (raw_.size() < 2) {
          if (!fill(std::max(left(), std::chrono::milliseconds(1000)))) {
            ended_ = fd_ < 0;
            return out;
          }
        }
        raw_.erase(0, 2);
        chunk_left_.reset();
      }
      return out;
    }
    // Length-delimited or close-delimited.
    if (length_left_ && *length_left_ == 0) {
      ended_ = true;
      continue;
    }
    if (raw_.empty()) {
      if (left().count() <= 0) return std::nullopt;
      if (!fill(left())) {
        if (fd_ < 0) ended_ = true;
        return std::nullopt;
      }
      continue;
    }
    std::size_t take = raw_.size();
    if (length_left_) take = std::min(take, *length_left_);
    out.append(raw_, 0, take);
    raw_.erase(0, take);
    if (length_left_) *length_left_ -= take;
    return out;
  }
}

std::optional<std::string> LocalClient::read_to_end(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string all;
  while (!ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto piece = read_some(left);
    if (piece) all += *piece;
    else if (!ended_) return std::nullopt;  // out of time, or cut off before the end
  }
  return all;
}

SimpleResponse simple_request(std::uint16_t port, const std::string& method, const std::string& target,
                              std::optional<std::string> host) {
  LocalClient c(port, method, target, std::move(host));
  SimpleResponse r;
  if (!c.read_head()) return r;
  r.status = c.status();
  for (const char* name : {"content-type", "access-control-allow-origin", "access-control-allow-methods",
                           "transfer-encoding", "content-length"})
    if (auto v = c.header(name)) r.headers[name] = *v;
  if (method != "HEAD") r.body = c.read_to_end(5s).value_or("<unfinished>");
  return r;
}

// ---- files and processes ----------------------------------------------------------------

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int run_command(const std::string& cmd) { return std::system(cmd.c_str()); }

nlohmann::json probe_streams(const std::filesystem::path& file) {
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,codec_name,channels,sample_rate -of json '" +
                          file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return nullptr;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams")) return nullptr;
  return j["streams"];
}

double probe_duration(const std::filesystem::path& file) {
  const std::string cmd = "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  buf[n] = 0;
  char* end = nullptr;
  const double d = std::strtod(buf, &end);
  return end == buf ? -1 : d;
}

bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool process_dead(int pid) {
  if (process_gone(pid)) return true;
  // "pid (name) S ...": the state follows the last parenthesis.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

int read_pid(const std::filesystem::path& pidfile, std::chrono::milliseconds limit) {
  int pid = 0;
  eventually(
      [&] {
        std::string s = read_file(pidfile);
        if (s.empty() || s.back() != '\n') return false;
        pid = std::atoi(s.c_str());
        return pid > 0;
      },
      limit);
  return pid;
}

namespace {

// A small /proc file, read without streams: the sampling tests call this
// thousands of times a second.
std::string read_proc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string_view> stat_fields(const std::string& stat) {
  std::vector<std::string_view> out;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return out;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    const auto b = rest.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    const auto e = rest.find(' ');
    out.push_back(rest.substr(0, e));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e);
  }
  return out;
}

}  // namespace

bool running_unsignalled(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc(dir + "/stat");
  const auto fields = stat_fields(stat);
  if (fields.size() < 7) return false;  // gone
  const std::string_view state = fields[0];
  // state ppid pgrp session tty_nr tpgid flags
  const unsigned long flags = std::stoul(std::string(fields[6]));
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  if (state == "Z" || state == "X" || state == "x" || (flags & kExiting)) return false;
  const std::string status = read_proc(dir + "/status");
  const unsigned long long kill_bit = 1ull << (SIGKILL - 1);
  for (const char* key : {"\nSigPnd:", "\nShdPnd:"}) {
    const auto at = status.find(key);
    if (at == std::string::npos) return false;
    if (std::stoull(status.substr(at + 8, 24), nullptr, 16) & kill_bit) return false;
  }
  return true;
}

std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace nk::test
