/*
 * Runs a loopback HTTP server whose handler records each request and then plays back the answer
 * set up for its path, or a 404 when there is none. A test fills the table with route(), points
 * its client at url(), and reads seen() or paths() afterwards. Routes, records and two
 * notifications live in one shared block that the handler also holds; its mutex guards the routes
 * and the records. Parts waiting in answer() go on when the test calls release().
 */
#include "warmup/provider.hpp"

#include <algorithm>

namespace nk::test {

namespace {

// The first mode that matches wins: no_head, filler, plain body, endless, parts. `keep` holds the
// shared block in the coroutine's frame, so both notifications outlive the waits on them.
boost::asio::awaitable<void> answer(std::shared_ptr<void> keep, rt::loopback::Exchange& ex, Answer a,
                                    rt::loopback::Notify& gate, rt::loopback::Notify& never) {
  if (a.no_head) {
    co_await never.wait();
    co_return;
  }
  if (a.filler > 0) {
    rt::loopback::Headers h = a.headers;
    h.emplace_back("Content-Length", std::to_string(a.filler));
    const bool started = co_await ex.start_stream(a.status, h);
    if (!started) co_return;
    const std::string piece(256 * 1024, 'f');
    // The last piece is cut to what is left, so the body matches its Content-Length: 600 KiB goes
    // out as 256, 256 and 88 KiB.
    for (std::uint64_t left = a.filler; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      const bool more = co_await ex.write(std::string_view(piece).substr(0, n));
      if (!more) co_return;
      left -= n;
    }
    co_await ex.finish();
    co_return;
  }
  if (a.parts.empty() && !a.endless) {
    co_await ex.respond(a.status, a.body, a.headers, "");
    co_return;
  }
  rt::loopback::Headers h = a.headers;
  if (!a.chunked && !a.endless) {
    std::size_t total = 0;
    for (const auto& p : a.parts) total += p.size();
    h.emplace_back("Content-Length", std::to_string(total));
  }
  const bool started = co_await ex.start_stream(a.status, h);
  if (!started) co_return;
  if (a.endless) {
    const std::string piece(64 * 1024, 'x');
    for (;;) {
      const bool more = co_await ex.write(piece);
      if (!more) co_return;
    }
  }
  for (std::size_t i = 0; i < a.parts.size(); ++i) {
    if (i > 0) co_await gate.wait();
    const bool more = co_await ex.write(a.parts[i]);
    if (!more) co_return;
  }
  if (a.stall_after) {
    co_await never.wait();
    co_return;
  }
  co_await ex.finish();
}

}  // namespace

Provider::Provider() {
  rt::loopback::Options opts;
  opts.log_target = "tests::warmup";
  opts.log_tag = "[provider]";
  auto shared = shared_;
  server_ = rt::loopback::Server::start(rt_, opts, [shared](rt::loopback::Exchange& ex) -> boost::asio::awaitable<void> {
    Seen s;
    s.path = std::string(ex.path());
    if (auto v = ex.header("Authorization")) s.authorization = std::string(*v);
    if (auto v = ex.header("User-Agent")) s.user_agent = std::string(*v);
    // Copied under the lock and sent after it, so a waiting answer does not block route() or
    // seen().
    std::optional<Answer> a;
    {
      std::lock_guard lock(shared->mu);
      shared->seen.push_back(s);
      auto it = shared->routes.find(s.path);
      if (it != shared->routes.end()) a = it->second;
    }
    if (!a) a = serve(404);
    co_await answer(shared, ex, std::move(*a), shared->gate, shared->never);
  });
}

Provider::~Provider() {
  // The server goes before the runtime it was started on.
  server_->shutdown();
  server_.reset();
  rt_.stop();
}

void Provider::route(const std::string& path, Answer answer) {
  std::lock_guard lock(shared_->mu);
  shared_->routes[path] = std::move(answer);
}

std::uint16_t Provider::port() const { return server_->port(); }

std::string Provider::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<Seen> Provider::seen() const {
  std::lock_guard lock(shared_->mu);
  return shared_->seen;
}

std::vector<std::string> Provider::paths() const {
  std::vector<std::string> out;
  for (const auto& s : seen()) out.push_back(s.path);
  return out;
}

void Provider::release() { shared_->gate.notify(); }

}  // namespace nk::test
