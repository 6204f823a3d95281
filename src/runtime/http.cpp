// The coroutine face of the HTTP client: request checks, the curl options of a
// transfer, and the reader side of the body queue that the curl thread fills.
#include "runtime/text.hpp"
#include "runtime/http.hpp"

#include "runtime/clock.hpp"
#include "runtime/http_internal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/url.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace nk::rt::http {

namespace asio = boost::asio;
using boost::system::error_code;
using detail::Transfer;
using detail::Waiter;

namespace {


using nk::rt::ascii_iequals;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

Error aborted() { return Error(Error::Kind::Aborted, "aborted"); }

// ---- waiting for the curl thread --------------------------------------------

asio::execution_context& context_of(const Waiter& w) {
  return asio::query(w.work.get_executor(), asio::execution::context);
}

// A waiter parked in a transfer holds a coroutine of some execution context.
// When that context goes away first (a runtime stopped while one of its
// transfers still runs), the curl thread would later hand the waiter to a
// context that no longer exists. The context's shutdown takes its waiters back
// and destroys them, as it does with the rest of its unfinished work.
class ParkedWaiters final : public asio::execution_context::service {
public:
  using key_type = ParkedWaiters;
  static inline asio::execution_context::id id;

  explicit ParkedWaiters(asio::execution_context& ctx) : service(ctx) {}

  // Under t.mu.
  void park(const std::shared_ptr<Transfer>& t) {
    if (t->parked_in == this) return;
    t->parked_in = this;
    std::lock_guard lock(mu_);
    if (parked_.size() >= prune_at_) {
      std::erase_if(parked_, [](const std::weak_ptr<Transfer>& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, parked_.size() * 2);
    }
    parked_.push_back(t);
  }

private:
  void shutdown() override {
    std::vector<std::weak_ptr<Transfer>> parked;
    {
      std::lock_guard lock(mu_);
      parked.swap(parked_);
    }
    for (const auto& weak : parked) {
      auto t = weak.lock();
      if (!t) continue;
      std::unique_ptr<Waiter> w;
      {
        std::lock_guard lock(t->mu);
        if (t->waiter && &context_of(*t->waiter) == &context()) w = std::move(t->waiter);
      }
      // Outside the lock: the coroutine's frames may end the transfer as they go.
      w.reset();
    }
    // A waiter the curl thread took just before is being handed over now;
    // the context's queue still takes it, and drops it with the rest.
    while (Transfer::waiters_in_flight.load() > 0) std::this_thread::yield();
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<Transfer>> parked_;
  std::size_t prune_at_ = 64;
};

enum class Need { Head, Data };

// Under t.mu.
bool ready(const Transfer& t, Need need) {
  if (t.aborted || t.done) return true;
  return need == Need::Head ? t.head_ready : !t.chunks.empty();
}

// Suspends until the transfer can answer `need`. operation_aborted when the
// awaiting coroutine is cancelled; the transfer itself is left alone.
asio::awaitable<error_code> wait_for(std::shared_ptr<Transfer> t, Need need) {
  auto ex = co_await asio::this_coro::executor;
  auto initiate = [t, need, ex](asio::any_completion_handler<void(error_code)> handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto w = std::unique_ptr<Waiter>(new Waiter{0, std::move(handler), asio::make_work_guard(ex)});
    std::unique_lock lock(t->mu);
    if (ready(*t, need)) {
      lock.unlock();
      asio::post(ex, asio::append(std::move(w->handler), error_code{}));
      return;
    }
    w->id = t->next_waiter_id++;
    asio::use_service<ParkedWaiters>(asio::query(ex, asio::execution::context)).park(t);
    if (slot.is_connected()) {
      // Whoever takes the waiter out under the lock completes it, so a
      // cancellation racing with the curl thread completes it exactly once.
      slot.assign([weak = std::weak_ptr<Transfer>(t), id = w->id](asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        std::unique_ptr<Waiter> taken;
        {
          std::lock_guard lk(s->mu);
          if (s->waiter && s->waiter->id == id) taken = s->take_waiter();
        }
        detail::wake(std::move(taken), asio::error::operation_aborted);
      });
    }
    t->waiter = std::move(w);
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(error_code)>(initiate, token);
  co_return ec;
}

asio::awaitable<void> wait_head(std::shared_ptr<Transfer> t) {
  const error_code ec = co_await wait_for(std::move(t), Need::Head);
  if (ec) throw aborted();
}

// Ends the transfer for whoever owns it. Safe to call more than once.
void abort_transfer(const std::shared_ptr<Transfer>& t) {
  std::unique_ptr<Waiter> w;
  bool running;
  {
    std::lock_guard lock(t->mu);
    if (t->aborted) return;
    t->aborted = true;
    t->chunks.clear();
    t->buffered = 0;
    running = !t->done;
    w = t->take_waiter();
  }
  detail::wake(std::move(w));
  if (running) detail::Engine::instance().abort(t);
}

class StreamImpl final : public Stream {
public:
  explicit StreamImpl(std::shared_ptr<Transfer> t) : t_(std::move(t)) {
    std::lock_guard lock(t_->mu);
    head_ = t_->head;
  }
  ~StreamImpl() override { abort_transfer(t_); }

  const ResponseHead& head() const override { return head_; }

  asio::awaitable<std::optional<std::string>> read() override {
    for (;;) {
      bool resume = false;
      std::optional<std::string> chunk;
      {
        std::lock_guard lock(t_->mu);
        if (t_->aborted) throw aborted();
        if (!t_->chunks.empty()) {
          chunk = std::move(t_->chunks.front());
          t_->chunks.pop_front();
          t_->buffered -= chunk->size();
          // Half the limit before resuming, so a reader just behind the
          // network does not pause and resume the transfer for every piece.
          if (t_->paused && !t_->resume_requested && t_->buffered <= t_->buffer_limit / 2) {
            t_->resume_requested = true;
            resume = true;
          }
        } else if (t_->done) {
          if (t_->error) throw *t_->error;
          co_return std::nullopt;
        }
      }
      if (chunk) {
        if (resume) detail::Engine::instance().resume(t_);
        co_return chunk;
      }
      const error_code ec = co_await wait_for(t_, Need::Data);
      if (ec) throw Error(Error::Kind::Aborted, "read cancelled");
    }
  }

  void recycle(std::string piece) override {
    // A few spares cover the pieces in flight between the reader and the
    // network; more would only hold memory.
    constexpr std::size_t kMaxSpares = 4;
    piece.clear();
    std::lock_guard lock(t_->mu);
    if (t_->aborted || t_->done || t_->spares.size() >= kMaxSpares || piece.capacity() < 16 * 1024) return;
    t_->spares.push_back(std::move(piece));
  }

  void cancel() override { abort_transfer(t_); }

  std::size_t buffered() const override {
    std::lock_guard lock(t_->mu);
    return t_->buffered;
  }

private:
  std::shared_ptr<Transfer> t_;
  ResponseHead head_;
};

// Only the pinned address may be connected to: curl asks here for every
// socket it opens, so neither a second resolution nor a stray address can
// slip past the connect-to rule.
curl_socket_t open_pinned_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  const auto& t = *static_cast<const Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
  if (t.pinned_len == 0 || address->family != t.pinned.ss_family || address->addrlen < t.pinned_len)
    return CURL_SOCKET_BAD;
  bool same = false;
  if (address->family == AF_INET) {
    const auto* got = reinterpret_cast<const sockaddr_in*>(&address->addr);
    const auto* want = reinterpret_cast<const sockaddr_in*>(&t.pinned);
    same = got->sin_port == want->sin_port && got->sin_addr.s_addr == want->sin_addr.s_addr;
  } else if (address->family == AF_INET6) {
    const auto* got = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    const auto* want = reinterpret_cast<const sockaddr_in6*>(&t.pinned);
    same = got->sin6_port == want->sin6_port &&
           std::memcmp(&got->sin6_addr, &want->sin6_addr, sizeof(in6_addr)) == 0;
  }
  if (!same) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The address of a pin as curl will offer it to open_pinned_socket.
bool pinned_address(const Request::Pin& pin, Transfer& t) {
  t.pinned = {};
  if (in_addr a4{}; ::inet_pton(AF_INET, pin.ip.c_str(), &a4) == 1) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&t.pinned);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(pin.port);
    sa->sin_addr = a4;
    t.pinned_len = sizeof(sockaddr_in);
    return true;
  }
  if (in6_addr a6{}; ::inet_pton(AF_INET6, pin.ip.c_str(), &a6) == 1) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&t.pinned);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(pin.port);
    sa->sin6_addr = a6;
    t.pinned_len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool is_loopback_host(const Url& url) {
  const std::string h = url.hostname();
  return h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

// Checks the request and builds its curl handle. Throws Error InvalidRequest.
std::shared_ptr<Transfer> prepare(const Request& req) {
  using K = Error::Kind;
  auto url = Url::parse(req.url);
  if (!url) throw Error(K::InvalidRequest, "invalid address");
  if (url->scheme() != "http" && url->scheme() != "https") throw Error(K::InvalidRequest, "unsupported scheme");
  if (!is_token(req.method)) throw Error(K::InvalidRequest, "invalid method");
  bool has_content_type = false, has_expect = false;
  for (const auto& [name, value] : req.headers) {
    if (!valid_header_name(name)) throw Error(K::InvalidRequest, "invalid header name");
    if (!valid_header_value(value)) throw Error(K::InvalidRequest, "invalid header value");
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    has_expect = has_expect || ascii_iequals(name, "expect");
  }

  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) throw Error(K::Other, "out of memory");
  t->buffer_limit = std::max<std::size_t>(req.buffer_limit, 1);
  t->follow_redirects = req.follow_redirects;
  t->body = req.body;
  CURL* e = t->easy;

  // The parser's serialisation, so that curl requests exactly the address the
  // rest of the program reasoned about (same host, same path).
  const std::string target = url->href_without_fragment();
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (req.http1_only) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (req.decompress)
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  else
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (req.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(req.timeout->count(), 1)));
  // The local servers must never be reached through a proxy from the environment.
  if (is_loopback_host(*url) || req.pin) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (req.pin) {
    if (req.pin->port == 0 || !pinned_address(*req.pin, *t)) throw Error(K::InvalidRequest, "invalid pinned address");
    const bool v6 = t->pinned.ss_family == AF_INET6;
    // Any host and port of this transfer goes to the pinned address.
    const std::string rule =
        "::" + (v6 ? "[" + req.pin->ip + "]" : req.pin->ip) + ":" + std::to_string(req.pin->port);
    t->connect_to = curl_slist_append(nullptr, rule.c_str());
    if (!t->connect_to) throw Error(K::Other, "out of memory");
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  }

  const bool has_body = !req.body.empty() || req.method == "POST";
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (has_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.c_str());
  }

  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) throw Error(K::Other, "out of memory");
    t->header_list = next;
  };
  for (const auto& [name, value] : req.headers) add(value.empty() ? name + ";" : name + ": " + value);
  // curl would label every body as a form and wait for "100 Continue" before
  // large uploads; neither is what the caller asked for.
  if (has_body && !has_content_type) add("Content-Type:");
  if (has_body && !has_expect) add("Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

// Aborts a started transfer unless ownership passed to a Stream.
struct AbortGuard {
  std::shared_ptr<Transfer> t;
  ~AbortGuard() {
    if (t) abort_transfer(t);
  }
};

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return v;
  return std::nullopt;
}

bool valid_header_name(std::string_view name) { return is_token(name); }

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

asio::awaitable<std::string> Stream::read_all(std::size_t max_bytes) {
  std::string all;
  while (auto chunk = co_await read()) {
    if (chunk->size() > max_bytes - all.size()) {
      cancel();
      throw Error(Error::Kind::Other, "response too large");
    }
    all += *chunk;
  }
  co_return all;
}

asio::awaitable<std::unique_ptr<Stream>> open(Request request) {
  using namespace asio::experimental::awaitable_operators;
  auto t = prepare(request);
  detail::Engine::instance().start(t);
  AbortGuard guard{t};

  if (request.head_timeout) {
    Clock& clock = request.clock ? *request.clock : Runtime::global().clock();
    auto first = co_await (wait_head(t) || clock.sleep_for(*request.head_timeout));
    if (first.index() == 1) throw Error(Error::Kind::Timeout, "timed out waiting for the response");
  } else {
    co_await wait_head(t);
  }
  {
    std::lock_guard lock(t->mu);
    if (t->aborted) throw aborted();
    if (!t->head_ready) throw t->error.value_or(Error(Error::Kind::Other, "transfer failed"));
  }
  auto stream = std::make_unique<StreamImpl>(std::move(guard.t));
  co_return stream;
}

}  // namespace nk::rt::http
