/*
 * Answers HTTP range requests from one in-memory body, one call of serve per connection. That call
 * logs each request under the mutex, has it answered, then reads the next one from the same socket
 * until the peer closes, an answer fails or keep-alive is off. An answer picks status and byte
 * span from the Range header and the mode, sends the head, then the body in paced pieces. Tests
 * steer it from other threads through atomics and through gates keyed by the exact Range text.
 */
#include "vod_proxy/origin.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <sstream>

namespace nk::test {

// The handler uses the other members, so up_ is declared last: it is built after them and
// destroyed before them.
RangeOrigin::RangeOrigin(std::string body)
    : body_(std::make_shared<const std::string>(std::move(body))),
      up_([this](UpstreamConn& c, const UpstreamRequest& r) { serve(c, r); }) {}

void RangeOrigin::hold(const std::string& range, std::size_t offset) {
  std::lock_guard lock(mu_);
  holds_[range] = Hold{offset, std::make_shared<Gate>()};
}

// The entry is erased, so later requests for this range run without a pause. An answer already
// waiting has its own shared pointer to the gate.
void RangeOrigin::release(const std::string& range) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mu_);
    auto it = holds_.find(range);
    if (it == holds_.end()) return;
    gate = it->second.gate;
    holds_.erase(it);
  }
  gate->open();
}

std::size_t RangeOrigin::count(const std::string& range) const {
  std::size_t n = 0;
  // requests() takes the mutex itself, so locking it here as well would deadlock.
  for (const auto& r : requests())
    if (r.header("range").value_or("") == range) ++n;
  return n;
}

// Both ends are inclusive. With size 1000, "bytes=-200" gives 800 to 999 and "bytes=100-" gives
// 100 to 999. A start past the end is still returned, so the caller must check it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> RangeOrigin::parse_range(const std::string& v,
                                                                               std::uint64_t size) {
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string spec = v.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return std::nullopt;
  try {
    if (dash == 0) {
      const std::uint64_t n = std::stoull(spec.substr(1));
      if (n == 0) return std::nullopt;
      return std::make_pair(size > n ? size - n : 0, size ? size - 1 : 0);
    }
    const std::uint64_t a = std::stoull(spec.substr(0, dash));
    const std::uint64_t b = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : UINT64_MAX;
    if (b < a) return std::nullopt;
    return std::make_pair(a, std::min(b, size ? size - 1 : 0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

std::string lower_ascii(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// The next request on a kept connection; none once the peer has closed it.
std::optional<UpstreamRequest> read_request(int fd) {
  std::string raw;
  char buf[4096];
  // Nothing after the blank line is kept, so a client must wait for its answer before sending the
  // next request.
  while (raw.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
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
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    req.headers[lower_ascii(line.substr(0, colon))] = value;
  }
  if (req.method.empty()) return std::nullopt;
  return req;
}

}  // namespace

std::vector<UpstreamRequest> RangeOrigin::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RangeOrigin::serve(UpstreamConn& c, const UpstreamRequest& first) {
  ++open_;
  // Lowers the open count on every way out of serve.
  struct Closed {
    std::atomic<std::size_t>& open;
    ~Closed() { --open; }
  } closed{open_};
  {
    std::lock_guard lock(mu_);
    requests_.push_back(first);
    ++connections_;
  }
  if (!answer(c, first)) return;
  // Like most servers, the connection stays open for the next request.
  while (keep_alive_.load() && !up_.stopping()) {
    auto next = read_request(c.fd());
    if (!next) return;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*next);
    }
    if (!answer(c, *next)) return;
  }
}

bool RangeOrigin::answer(UpstreamConn& c, const UpstreamRequest& r) {
  const std::string& body = *body_;
  const std::uint64_t size = body.size();
  const std::string range = r.header("range").value_or("");
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "video/x-matroska"}, {"Accept-Ranges", "bytes"},
      // Headers the proxy must not pass on.
      {"Set-Cookie", "origin=1"}, {"X-Origin-Only", "yes"}};

  std::uint64_t from = 0, to = size ? size - 1 : 0;
  int status = 200;
  const Mode mode = mode_.load();
  if (!range.empty() && mode != Mode::whole) {
    auto asked = parse_range(range, size);
    if (!asked || asked->first >= size) {
      // The explicit zero length ends this reply, so the connection can carry another request.
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      headers.emplace_back("Content-Length", "0");
      return send_head(c, 416, headers);
    }
    from = asked->first;
    to = mode == Mode::to_the_end ? size - 1 : asked->second;
    status = 206;
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
  }
  // Both ends count: 0 to 99 is 100 bytes. An empty body needs its own case, or it would come out
  // as 1.
  const std::uint64_t length = size ? to - from + 1 : 0;
  headers.emplace_back("Content-Length", std::to_string(length));
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
  if (!send_head(c, status, headers)) return false;
  const std::uint64_t rate = rate_.load();
  const auto began = std::chrono::steady_clock::now();

  std::optional<Hold> hold;
  {
    std::lock_guard lock(mu_);
    auto it = holds_.find(range);
    // Copied so that the mutex is free while the body is sent and release() can take it. The head
    // has already gone out, even for a hold at offset 0.
    if (it != holds_.end()) hold = it->second;
  }
  std::uint64_t sent = 0;
  const std::uint64_t stop_at = hold ? std::min<std::uint64_t>(hold->offset, length) : length;
  auto send_until = [&](std::uint64_t end) {
    while (sent < end && !up_.stopping()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, end - sent));
      if (!c.send(std::string_view(body).substr(from + sent, n))) return false;
      sent += n;
      // Timed from the start, so delays do not add up: at 1000000 bytes per second, 65536 bytes
      // are due after 65.536 ms.
      if (rate) std::this_thread::sleep_until(began + std::chrono::microseconds(sent * 1000000 / rate));
    }
    // False also when shutdown ended the loop early.
    return sent == end;
  };
  if (!send_until(stop_at)) return false;
  if (hold && !hold->gate->wait(up_)) return false;
  return send_until(length);
}

bool RangeOrigin::send_head(UpstreamConn& c, int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  // The hand-written head below has no Connection header, which in HTTP/1.1 means the connection
  // persists.
  if (!keep_alive_.load()) return c.send_head(status, headers);
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK\r\n" : " Error\r\n");
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "\r\n";
  return c.send(head);
}


}  // namespace nk::test
