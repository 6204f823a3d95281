#include "runtime/loopback.hpp"

#include "runtime/log.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>

#include <atomic>
#include <limits>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

namespace nk::rt::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// ---- Notify ---------------------------------------------------------------

namespace {

using WaitHandler = asio::any_completion_handler<void(error_code)>;

struct Waiter {
  Waiter(WaitHandler h, asio::any_io_executor ex) : handler(std::move(h)), executor(std::move(ex)) {}
  // any_completion_handler's converting constructor would turn a copy into a
  // wrapper around the original, and Boost 1.81's move assignment recurses:
  // waiters are only ever move-constructed.
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  Waiter(Waiter&&) noexcept = default;
  Waiter& operator=(Waiter&&) = delete;

  WaitHandler handler;
  asio::any_io_executor executor;
};

// Never inline: notify() may be called while the caller holds its own locks,
// and a cancellation arrives from inside the awaiting coroutine's frame.
void complete(Waiter w, error_code ec) { asio::post(w.executor, asio::append(std::move(w.handler), ec)); }

}  // namespace

struct Notify::State {
  mutable std::mutex mu;
  bool stored = false;
  std::uint64_t next_id = 1;
  // Ordered by id, so the oldest waiter is woken first.
  std::map<std::uint64_t, Waiter> waiters;
};

Notify::Notify() : s_(std::make_shared<State>()) {}

Notify::~Notify() {
  // A waiter left behind would never be woken: end its wait instead.
  std::map<std::uint64_t, Waiter> left;
  {
    std::lock_guard lock(s_->mu);
    left.swap(s_->waiters);
  }
  for (auto& [id, w] : left) complete(std::move(w), asio::error::operation_aborted);
}

void Notify::notify() {
  std::optional<Waiter> w;
  {
    std::lock_guard lock(s_->mu);
    if (s_->waiters.empty()) {
      s_->stored = true;
      return;
    }
    auto it = s_->waiters.begin();
    w.emplace(std::move(it->second));
    s_->waiters.erase(it);
  }
  complete(std::move(*w), {});
}

bool Notify::pending() const {
  std::lock_guard lock(s_->mu);
  return s_->stored;
}

asio::awaitable<void> Notify::wait() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<State> s = s_;
  auto initiate = [s, ex](WaitHandler handler) {
    std::unique_lock lock(s->mu);
    if (s->stored) {
      s->stored = false;
      lock.unlock();
      complete(Waiter{std::move(handler), ex}, {});
      return;
    }
    const std::uint64_t id = s->next_id++;
    auto slot = asio::get_associated_cancellation_slot(handler);
    s->waiters.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(std::move(handler), ex));
    if (slot.is_connected()) {
      std::weak_ptr<State> weak = s;
      // Whoever takes the waiter out of the map completes it, so a
      // cancellation racing with notify() completes it exactly once.
      slot.assign([weak, id](asio::cancellation_type) {
        auto st = weak.lock();
        if (!st) return;
        std::unique_lock lk(st->mu);
        auto it = st->waiters.find(id);
        if (it == st->waiters.end()) return;
        Waiter taken = std::move(it->second);
        st->waiters.erase(it);
        lk.unlock();
        complete(std::move(taken), asio::error::operation_aborted);
      });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(initiate, asio::use_awaitable);
}

// ---- one-shot ---------------------------------------------------------------

struct OneShotState {
  std::mutex mu;
  bool fired = false;
  bool closed = false;
  Notify bell;
};

std::pair<OneShotSender, OneShotReceiver> make_one_shot() {
  auto s = std::make_shared<OneShotState>();
  OneShotSender tx;
  OneShotReceiver rx;
  tx.s_ = s;
  rx.s_ = s;
  return {std::move(tx), std::move(rx)};
}

OneShotSender& OneShotSender::operator=(OneShotSender&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
  }
  return *this;
}

OneShotSender::~OneShotSender() { reset(); }

void OneShotSender::fire() {
  auto s = std::move(s_);
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    s->fired = true;
  }
  s->bell.notify();
}

void OneShotSender::reset() {
  auto s = std::move(s_);
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    if (!s->fired) s->closed = true;
  }
  s->bell.notify();
}

asio::awaitable<OneShotReceiver::Outcome> OneShotReceiver::wait() {
  if (!s_) co_return Outcome::closed;
  for (;;) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->fired) co_return Outcome::fired;
      if (s_->closed) co_return Outcome::closed;
    }
    co_await s_->bell.wait();
  }
}

// ---- chunk queue ------------------------------------------------------------

struct ChunkQueueCore {
  std::mutex mu;
  std::deque<Chunk> queue;
  std::size_t capacity = 1;
  bool sender_alive = true;
  bool receiver_open = true;
  Notify space;  // rung when room appears or the receiver goes
  Notify data;   // rung when a chunk arrives or the sender goes

  void close_receiver() {
    {
      std::lock_guard lock(mu);
      receiver_open = false;
      queue.clear();
    }
    space.notify();
    data.notify();
  }
};

// Shared by all copies of one ChunkSender: its end is the end of the sender.
struct ChunkSenderToken {
  explicit ChunkSenderToken(std::shared_ptr<ChunkQueueCore> c) : core(std::move(c)) {}
  ChunkSenderToken(const ChunkSenderToken&) = delete;
  ChunkSenderToken& operator=(const ChunkSenderToken&) = delete;
  std::shared_ptr<ChunkQueueCore> core;
  ~ChunkSenderToken() {
    {
      std::lock_guard lock(core->mu);
      core->sender_alive = false;
    }
    core->data.notify();
  }
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity) {
  auto core = std::make_shared<ChunkQueueCore>();
  core->capacity = capacity == 0 ? 1 : capacity;
  ChunkSender tx;
  tx.core_ = core;
  tx.token_ = std::make_shared<ChunkSenderToken>(core);
  ChunkReceiver rx;
  rx.core_ = core;
  return {std::move(tx), std::move(rx)};
}

bool ChunkSender::try_send(Chunk chunk) {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->receiver_open || core_->queue.size() >= core_->capacity) return false;
    core_->queue.push_back(std::move(chunk));
  }
  core_->data.notify();
  return true;
}

asio::awaitable<bool> ChunkSender::send(Chunk chunk) {
  if (!core_) co_return false;
  for (;;) {
    bool sent = false, room_left = false;
    {
      std::lock_guard lock(core_->mu);
      if (!core_->receiver_open) co_return false;
      if (core_->queue.size() < core_->capacity) {
        core_->queue.push_back(std::move(chunk));
        sent = true;
        room_left = core_->queue.size() < core_->capacity;
      }
    }
    if (sent) {
      core_->data.notify();
      // Pass a wake-up on, should another sender be waiting for room too.
      if (room_left) core_->space.notify();
      co_return true;
    }
    co_await core_->space.wait();
  }
}

bool ChunkSender::receiver_gone() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mu);
  return !core_->receiver_open;
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& o) noexcept {
  if (this != &o) {
    close();
    core_ = std::move(o.core_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { close(); }

void ChunkReceiver::close() {
  if (core_) core_->close_receiver();
}

std::function<void()> ChunkReceiver::closer() const {
  std::weak_ptr<ChunkQueueCore> weak = core_;
  return [weak] {
    if (auto c = weak.lock()) c->close_receiver();
  };
}

asio::awaitable<std::optional<Chunk>> ChunkReceiver::receive() {
  if (!core_) co_return std::nullopt;
  for (;;) {
    std::optional<Chunk> got;
    {
      std::lock_guard lock(core_->mu);
      if (!core_->receiver_open) co_return std::nullopt;
      if (!core_->queue.empty()) {
        got = std::move(core_->queue.front());
        core_->queue.pop_front();
      } else if (!core_->sender_alive) {
        co_return std::nullopt;
      }
    }
    if (got) {
      core_->space.notify();
      co_return got;
    }
    co_await core_->data.wait();
  }
}

// ---- server -------------------------------------------------------------------

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  for (unsigned char c : *host)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return *host == "127.0.0.1:" + std::to_string(port);
}

namespace {

// How long a failed accept waits before the next try: long enough not to spin
// while the process is out of descriptors, short enough that a player barely
// notices.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Asio's own completion conditions hand the socket at most 64 KiB per call,
// so a body written in pieces of a megabyte took sixteen system calls and
// as many trips through the connection's strand, each a wake-up of some
// thread: the sender then waited on the scheduler more than on the socket.
// This one offers whatever is left, and the kernel takes what it has room
// for.
struct AllAtOnce {
  std::size_t operator()(const error_code& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

bool header_text_ok(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}


}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Runtime& r, Options o, Handler h)
      : rt(r), options(std::move(o)), handler(std::move(h)), acceptor(asio::make_strand(r.io())) {}

  Runtime& rt;
  Options options;
  Handler handler;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::atomic<bool> running{true};
  std::atomic<bool> shut{false};
  // Rung by shutdown, so a pause after a failed accept ends at once.
  Notify stopped;

  void log_warn(const std::string& text) const {
    nk::rt::log_warn(options.log_target, options.log_tag + " " + text);
  }

  asio::awaitable<void> accept_loop();

  void shutdown() {
    if (shut.exchange(true)) return;
    stopped.notify();
    // The acceptor belongs to its strand; closing it there ends the pending accept.
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->acceptor.close(ec);
    });
  }
};

namespace {

// One connection: owns its socket and buffers and keeps itself alive through
// every pending operation (the coroutines hold a shared reference). Everything
// of one connection runs on the socket's strand, so the request loop and the
// client watcher of a streamed answer never touch the socket at the same time.
class Connection final : public Exchange, public std::enable_shared_from_this<Connection> {
public:
  Connection(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  asio::awaitable<void> run();
  asio::any_io_executor stream_executor() { return stream_.get_executor(); }

  // ---- Exchange ----
  std::string_view method() const override { return method_; }
  std::string_view target() const override { return target_; }
  std::string_view path() const override { return path_; }
  std::optional<std::string_view> header(std::string_view name) const override {
    auto it = req_.find(name);
    if (it == req_.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
  }
  std::uint16_t port() const override { return server_->port; }
  bool responded() const override { return responded_; }
  bool client_gone() const override { return gone_; }

  asio::awaitable<void> respond(int status, std::string body, Headers headers, std::string_view content_type) override;
  asio::awaitable<bool> start_stream(int status, Headers headers,
                                     std::span<const std::string_view> first_pieces) override;
  asio::awaitable<bool> write(std::string_view data) override;
  asio::awaitable<bool> write_pieces(std::span<const std::string_view> pieces) override;
  asio::awaitable<void> finish() override;
  asio::awaitable<void> stream(int status, Headers headers, ChunkReceiver rx) override;

private:
  asio::awaitable<void> dispatch();
  asio::awaitable<void> watch_client(std::function<void()> on_gone);
  void fail(error_code ec, const char* what) const {
    // Clients going away mid-answer is ordinary: worth a debug line at most.
    if (ec == asio::error::operation_aborted || ec == beast::http::error::end_of_stream) return;
    if (log_enabled(Level::Debug)) log_debug(server_->options.log_target, server_->options.log_tag + " " + what + ": " + ec.message());
  }
  template <class Message>
  bool put_headers(Message& m, const Headers& headers) {
    for (const auto& [k, v] : headers) {
      if (k.empty() || !header_text_ok(k) || !header_text_ok(v)) return false;
      m.insert(k, v);
    }
    return true;
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Server::Impl> server_;
  bhttp::request<bhttp::string_body> req_;
  std::string method_, target_, path_;
  bool head_ = false;
  bool responded_ = false;
  bool streamed_ = false;
  bool chunked_ = false;
  bool gone_ = false;
  bool keep_alive_ = false;
};

asio::awaitable<void> Connection::run() {
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024);
    // A client that never finishes its request must not hold the connection for ever.
    stream_.expires_after(std::chrono::seconds(30));
    error_code ec;
    co_await bhttp::async_read(stream_, buffer_, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A request Beast could not parse gets one 400 before the close; a
      // client that simply left or timed out gets nothing.
      const bool malformed = ec.category() == make_error_code(bhttp::error::bad_target).category() &&
                             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
      if (malformed) {
        req_ = {};
        method_.clear();
        head_ = false;
        keep_alive_ = false;
        responded_ = false;
        co_await respond(400, "", {}, "");
      }
      fail(ec, "read");
      break;
    }
    stream_.expires_never();
    req_ = parser.release();
    method_ = std::string(req_.method_string());
    target_ = std::string(req_.target());
    path_ = target_.substr(0, target_.find('?'));
    head_ = req_.method() == bhttp::verb::head;
    keep_alive_ = req_.keep_alive();
    responded_ = streamed_ = chunked_ = false;

    co_await dispatch();
    if (!keep_alive_ || gone_ || streamed_) break;
  }
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

asio::awaitable<void> Connection::dispatch() {
  const Options& opt = server_->options;
  if (req_.method() == bhttp::verb::options && opt.preflight_bare) {
    co_await respond(204, "", {}, "");
    co_return;
  }
  if (req_.method() == bhttp::verb::options && opt.preflight_methods &&
      (!opt.preflight_paths || opt.preflight_paths(path_))) {
    // (Headers built first: GCC 12 miscompiles brace lists inside co_await.)
    Headers h;
    h.emplace_back("Access-Control-Allow-Origin", "*");
    h.emplace_back("Access-Control-Allow-Methods", *opt.preflight_methods);
    co_await respond(204, "", std::move(h), "");
    co_return;
  }
  bool allowed = false;
  std::string allow;
  for (const auto& m : opt.methods) {
    if (m == method_) allowed = true;
    allow += (allow.empty() ? "" : ", ") + m;
  }
  if (!allowed) {
    Headers h;
    h.emplace_back("Allow", allow);
    co_await respond(405, "", std::move(h), "");
    co_return;
  }
  if (target_.empty() || target_.front() != '/') {
    co_await respond(400, "", {}, "");
    co_return;
  }
  // Before any work: a request that does not name this server exactly is
  // refused, whatever it asks for.
  if (!host_allowed(header("Host"), server_->port)) {
    Headers h;
    if (opt.cors_on_refusal) h.emplace_back("Access-Control-Allow-Origin", "*");
    co_await respond(403, "forbidden", std::move(h), "text/plain; charset=utf-8");
    co_return;
  }
  std::string failure;
  try {
    co_await server_->handler(*this);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    server_->log_warn("request failed: " + failure);
    if (!responded_) co_await respond(500, "", {}, "");
    co_return;
  }
  if (!responded_) co_await respond(404, "", {}, "");
}

asio::awaitable<void> Connection::respond(int status, std::string body, Headers headers, std::string_view content_type) {
  if (responded_) co_return;
  responded_ = true;
  if (server_->options.answer_layer) server_->options.answer_layer(*this, headers);
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), req_.version() ? req_.version() : 11};
  if (!put_headers(res, headers)) {
    res = {bhttp::status::internal_server_error, res.version()};
    body.clear();
    content_type = {};
  }
  if (!content_type.empty()) res.set(bhttp::field::content_type, content_type);
  res.keep_alive(keep_alive_);
  res.body() = std::move(body);
  res.prepare_payload();
  error_code ec;
  if (head_) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    co_await bhttp::async_write_header(stream_, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(stream_, res, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    gone_ = true;
    fail(ec, "write");
  }
}

asio::awaitable<bool> Connection::start_stream(int status, Headers headers,
                                               std::span<const std::string_view> first_pieces) {
  if (responded_) co_return false;
  responded_ = true;
  streamed_ = true;
  if (server_->options.answer_layer) server_->options.answer_layer(*this, headers);
  bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), req_.version() ? req_.version() : 11};
  if (!put_headers(res, headers)) {
    streamed_ = false;
    responded_ = false;
    co_await respond(500, "", {}, "");
    co_return false;
  }
  // A streamed answer is the last one on its connection: the client watcher
  // reads from the socket while it runs.
  res.keep_alive(false);
  chunked_ = res.find(bhttp::field::content_length) == res.end();
  if (chunked_) res.chunked(true);
  error_code ec;
  std::vector<asio::const_buffer> body;
  if (!head_)
    for (std::string_view p : first_pieces)
      if (!p.empty()) body.emplace_back(p.data(), p.size());
  if (body.empty()) {
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    co_await bhttp::async_write_header(stream_, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    std::ostringstream text;
    text << res.base();
    const std::string head = std::move(text).str();
    if (chunked_)
      co_await asio::async_write(stream_, beast::buffers_cat(asio::buffer(head), bhttp::make_chunk(body)), AllAtOnce{},
                                 asio::redirect_error(asio::use_awaitable, ec));
    else
      co_await asio::async_write(stream_, beast::buffers_cat(asio::buffer(head), body), AllAtOnce{},
                                 asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    gone_ = true;
    fail(ec, "write header");
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> Connection::write(std::string_view data) {
  const std::string_view one[] = {data};
  co_return co_await write_pieces(one);
}

asio::awaitable<bool> Connection::write_pieces(std::span<const std::string_view> pieces) {
  if (gone_) co_return false;
  if (head_) co_return true;
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) buffers.emplace_back(p.data(), p.size());
  if (buffers.empty()) co_return true;
  error_code ec;
  if (chunked_) {
    co_await asio::async_write(stream_, bhttp::make_chunk(buffers), AllAtOnce{},
                               asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await asio::async_write(stream_, buffers, AllAtOnce{}, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    gone_ = true;
    fail(ec, "write body");
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> Connection::finish() {
  if (gone_ || head_ || !chunked_) co_return;
  error_code ec;
  co_await asio::async_write(stream_, bhttp::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    gone_ = true;
    fail(ec, "write last chunk");
  }
}

asio::awaitable<void> Connection::watch_client(std::function<void()> on_gone) {
  char scratch[512];
  for (;;) {
    error_code ec;
    co_await stream_.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Anything a client sends while its answer streams is ignored.
  }
  gone_ = true;
  on_gone();
}

asio::awaitable<void> Connection::stream(int status, Headers headers, ChunkReceiver rx) {
  if (!co_await start_stream(status, std::move(headers), {}) || head_) {
    rx.close();
    co_return;
  }
  // A player that closes its connection while no chunk is due would otherwise
  // be noticed only at the next write; the watcher notices at once and closes
  // the queue, so its producer learns of it at its next send.
  asio::co_spawn(stream_.get_executor(),
                 [self = shared_from_this(), closer = rx.closer()]() { return self->watch_client(closer); },
                 asio::detached);
  for (;;) {
    auto chunk = co_await rx.receive();
    if (!chunk || !*chunk) break;
    if (!co_await write(**chunk)) break;
  }
  rx.close();
  co_await finish();
  // Closing the socket (in run) ends the watcher's read.
}

}  // namespace

asio::awaitable<void> Server::Impl::accept_loop() {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();  // for the connections
  std::string failure;
  bool failing = false;
  for (;;) {
    error_code ec;
    tcp::socket socket(asio::make_strand(rt.io()));
    if (const int injected = options.accept_fault ? options.accept_fault() : 0)
      ec.assign(injected, boost::system::system_category());
    else
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Only a closed acceptor ends the loop.
      if (shut.load() || ec == asio::error::operation_aborted) break;
      if (!acceptor.is_open()) {
        failure = ec.message();
        break;
      }
      if (ec == asio::error::connection_aborted) continue;  // that client gave up; the next one may not
      // Out of descriptors, buffers or memory: the connection waits in the
      // backlog until something is freed. One line per run of failures.
      if (!failing) log_warn("accept failed: " + ec.message() + "; retrying");
      failing = true;
      co_await (rt.clock().sleep_for(kAcceptRetryPause) || stopped.wait());
      continue;
    }
    failing = false;
    error_code nd;
    socket.set_option(tcp::no_delay(true), nd);
    if (options.send_buffer > 0)
      socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(options.send_buffer)), nd);
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto conn = std::make_shared<Connection>(std::move(socket), self);
    // The lambda, and with it the connection, lives as long as the coroutine.
    asio::co_spawn(conn->stream_executor(), [conn]() { return conn->run(); }, asio::detached);
  }
  running.store(false);
  error_code ignored;
  acceptor.close(ignored);
  if (!failure.empty()) log_warn("server exited: " + failure);
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_) impl_->shutdown();
}

std::unique_ptr<Server> Server::start(Runtime& rt, Options options, Handler handler) {
  auto impl = std::make_shared<Impl>(rt, std::move(options), std::move(handler));
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(ep.protocol());
  // A child started by anything but our own spawner (which closes every
  // descriptor) would otherwise keep the port listening after a shutdown, and
  // connections would queue there unanswered.
  ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  impl->acceptor.bind(ep);
  impl->acceptor.listen(asio::socket_base::max_listen_connections);
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(impl->acceptor.get_executor(), [impl]() { return impl->accept_loop(); }, [impl](std::exception_ptr e) {
    if (!e) return;
    impl->running.store(false);
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      impl->log_warn(std::string("server exited: ") + ex.what());
    } catch (...) {
      impl->log_warn("server exited: unknown error");
    }
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }
bool Server::running() const { return impl_->running.load(); }
void Server::shutdown() { impl_->shutdown(); }

}  // namespace nk::rt::loopback
