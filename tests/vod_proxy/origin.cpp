#include "vod_proxy/origin.hpp"

#include <algorithm>

namespace nk::test {

RangeOrigin::RangeOrigin(std::string body)
    : body_(std::make_shared<const std::string>(std::move(body))),
      up_([this](UpstreamConn& c, const UpstreamRequest& r) { serve(c, r); }) {}

void RangeOrigin::hold(const std::string& range, std::size_t offset) {
  std::lock_guard lock(mu_);
  holds_[range] = Hold{offset, std::make_shared<Gate>()};
}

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
  for (const auto& r : requests())
    if (r.header("range").value_or("") == range) ++n;
  return n;
}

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

void RangeOrigin::serve(UpstreamConn& c, const UpstreamRequest& r) {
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
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      c.reply(416, "", headers);
      return;
    }
    from = asked->first;
    to = mode == Mode::to_the_end ? size - 1 : asked->second;
    status = 206;
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
  }
  const std::uint64_t length = size ? to - from + 1 : 0;
  headers.emplace_back("Content-Length", std::to_string(length));
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
  if (!c.send_head(status, headers)) return;
  const std::uint64_t rate = rate_.load();
  const auto began = std::chrono::steady_clock::now();

  std::optional<Hold> hold;
  {
    std::lock_guard lock(mu_);
    auto it = holds_.find(range);
    if (it != holds_.end()) hold = it->second;
  }
  std::uint64_t sent = 0;
  const std::uint64_t stop_at = hold ? std::min<std::uint64_t>(hold->offset, length) : length;
  auto send_until = [&](std::uint64_t end) {
    while (sent < end && !up_.stopping()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, end - sent));
      if (!c.send(std::string_view(body).substr(from + sent, n))) return false;
      sent += n;
      if (rate) std::this_thread::sleep_until(began + std::chrono::microseconds(sent * 1000000 / rate));
    }
    return sent == end;
  };
  if (!send_until(stop_at)) return;
  if (hold && !hold->gate->wait(up_)) return;
  send_until(length);
}

}  // namespace nk::test
