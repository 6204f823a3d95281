// The probe's hop loop: limits fixed once, each hop resolved and checked, a
// client pinned to the checked address, redirects followed here, the body
// read up to its cap.
#include "safe_fetch/errors.hpp"
#include "safe_fetch/safe_fetch.hpp"

#include "runtime/http.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "runtime/url.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

namespace app_lib::safe_fetch {

namespace http = nk::rt::http;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t kMinBudgetMs = 500, kMaxBudgetMs = 10'000;
constexpr std::uint64_t kMaxCap = 4 * 1024 * 1024;
constexpr int kMaxRedirects = 3;

[[noreturn]] void fail(std::string_view text) { throw CommandError(std::string(text)); }

// Tab and visible ASCII only: what a header value may hold to be read as text.
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// A value the probe sends must hold no control byte but tab (and no DEL); the
// client takes anything but CR, LF and NUL, so the rest is refused here, as a
// failed request.
bool sendable(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

void erase_all(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// The time until the deadline, or none once it has passed.
std::optional<milliseconds> time_left(nk::rt::Clock& clock, nk::rt::Clock::time_point deadline) {
  auto now = clock.now();
  if (now >= deadline) return std::nullopt;
  return std::max(std::chrono::duration_cast<milliseconds>(deadline - now), milliseconds(1));
}

std::optional<std::uint64_t> declared_length(const http::ResponseHead& head) {
  auto v = head.header("content-length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || v->empty()) return std::nullopt;
  return n;
}

// The text of a failed request or body read, with the address taken out, and
// its warn record.
std::string map_fetch_error(const http::Error& error, const nk::rt::Url& url) {
  std::string description = error.what();
  erase_all(description, url.href());
  erase_all(description, url.href_without_fragment());
  nk::rt::log_warn(kLogTarget, errors::request_failed_record(description));
  return error.kind() == http::Error::Kind::Timeout ? errors::request_timed_out(description)
                                                    : errors::request_failed(description);
}

// One hop's client: no redirects, no proxy, the whole exchange within the time
// left, and the host resolving to the checked address alone.
http::Request build_pinned_client(const CheckedAddress& address, milliseconds time_left) {
  http::Request req;
  req.follow_redirects = false;
  req.timeout = time_left;
  req.connect_timeout = time_left;
  req.pin = http::Request::Pin{address.ip.to_string(), address.port};
  return req;
}

boost::asio::awaitable<std::string> read_capped_body(http::Stream& stream, std::size_t cap, const nk::rt::Url& url) {
  std::string body;
  for (;;) {
    std::optional<std::string> chunk;
    std::optional<std::string> failure;
    try {
      chunk = co_await stream.read();
    } catch (const http::Error& e) {
      failure = map_fetch_error(e, url);
    }
    if (failure) fail(*failure);
    if (!chunk) co_return body;
    body += *chunk;
    if (body.size() > cap) fail(errors::kBodyTooLarge);
  }
}

}  // namespace

boost::asio::awaitable<SafeFetchResponse> guarded_fetch(const ProbeEnv& env, std::string url,
                                                        std::optional<std::string> user_agent,
                                                        std::optional<std::string> referer,
                                                        std::uint64_t timeout_ms, std::uint64_t max_bytes) {
  nk::rt::Clock& clock = env.clock ? *env.clock : nk::rt::Runtime::global().clock();
  const auto deadline = clock.now() + milliseconds(std::clamp(timeout_ms, kMinBudgetMs, kMaxBudgetMs));
  const std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(max_bytes, 1, kMaxCap));

  std::string why;
  auto current = nk::rt::Url::parse(url, nullptr, why);
  if (!current) fail(errors::bad_url(why));

  for (int redirects = 0;;) {
    if (!time_left(clock, deadline)) fail(errors::kDeadline);
    if (current->scheme() != "http" && current->scheme() != "https") fail(errors::kNotHttp);
    const std::string host = current->hostname();
    if (!current->has_host() || host.empty()) fail(errors::kNoHost);
    const auto port = current->port_or_default();
    if (!port) fail(errors::kNoPort);

    const CheckedAddress address = co_await resolve_public_address(env, host, *port);
    const auto left = time_left(clock, deadline);
    if (!left) fail(errors::kDeadline);

    http::Request req = build_pinned_client(address, *left);
    req.method = "GET";
    req.url = current->href();
    if (user_agent && !user_agent->empty()) req.headers.emplace_back("User-Agent", *user_agent);
    if (referer && !referer->empty()) req.headers.emplace_back("Referer", *referer);
    for (const auto& [name, value] : req.headers)
      if (!sendable(value)) fail(map_fetch_error(http::Error(http::Error::Kind::InvalidRequest, "invalid header value"), *current));

    std::unique_ptr<http::Stream> stream;
    std::optional<std::string> failure;
    try {
      stream = co_await http::open(std::move(req));
    } catch (const http::Error& e) {
      failure = map_fetch_error(e, *current);
    }
    if (failure) fail(*failure);

    const http::ResponseHead& head = stream->head();
    if (head.status >= 300 && head.status <= 399) {
      if (++redirects > kMaxRedirects) fail(errors::kTooManyRedirects);
      auto location = head.header("location");
      if (!location || !visible_ascii(*location)) fail(errors::kMissingLocation);
      auto next = nk::rt::Url::parse(*location, &*current, why);
      if (!next) fail(errors::bad_url(why));
      // The redirect's body is never read; its connection closes here.
      stream.reset();
      current = std::move(next);
      continue;
    }

    SafeFetchResponse out;
    out.status = static_cast<std::uint16_t>(head.status);
    if (auto type = head.header("content-type"); type && visible_ascii(*type)) out.content_type = *type;
    if (auto length = declared_length(head); length && *length > cap) fail(errors::kDeclaredTooLarge);
    std::string body = co_await read_capped_body(*stream, cap, *current);
    out.body = nk::rt::utf8_lossy(body);
    co_return out;
  }
}

nlohmann::ordered_json to_json(const SafeFetchResponse& r) {
  using Ordered = nlohmann::ordered_json;
  return Ordered{{"status", r.status},
                 {"contentType", r.content_type ? Ordered(*r.content_type) : Ordered(nullptr)},
                 {"body", r.body}};
}

}  // namespace app_lib::safe_fetch
