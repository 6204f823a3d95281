#pragma once
// Local HTTP servers on the loopback interface, and the small async pieces
// their sessions are made of.
//
// A server binds 127.0.0.1 on a port the system picks, accepts connections as
// tasks of the runtime and checks every request before any work is done: the
// method, the target, and a Host header that must be exactly
// "127.0.0.1:{port}" (a page on another origin that resolves its own name to
// 127.0.0.1 — DNS rebinding — cannot talk to us). Only then does the route
// handler see the request. OPTIONS preflights from the webview's app:// pages
// are answered by the server itself.
//
// Streamed bodies flow through a bounded ChunkQueue: a producer that gets ahead
// of the client waits for room, so a slow player slows its source down instead
// of growing memory.
//
// This header stays free of Beast and of Asio's heavier parts, because module
// faces include it.
#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nk::rt::loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

// ---- wake-ups -----------------------------------------------------------

// A notification that keeps one stored wake-up: notify() wakes the oldest
// waiter, or, when nobody waits, makes the next wait() return at once. Safe to
// use from any thread. A wait is cancellable through the awaiting coroutine's
// cancellation slot (`||`, task abort), ending with operation_aborted.
class Notify {
public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  boost::asio::awaitable<void> wait();
  // True when a wake-up is stored (nobody consumed it yet).
  bool pending() const;

private:
  struct State;
  std::shared_ptr<State> s_;
};

// A one-shot signal. The receiver sees `fired` once the sender fires, and
// `closed` when the sender is dropped without firing; both count as "done".
class OneShotSender;
class OneShotReceiver;
std::pair<OneShotSender, OneShotReceiver> make_one_shot();

class OneShotSender {
public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept;
  ~OneShotSender();
  explicit operator bool() const { return s_ != nullptr; }
  // Fires and lets go; a receiver that is gone is ignored.
  void fire();
  // Lets go without firing (the receiver sees `closed`).
  void reset();

private:
  friend std::pair<OneShotSender, OneShotReceiver> make_one_shot();
  std::shared_ptr<struct OneShotState> s_;
};

class OneShotReceiver {
public:
  enum class Outcome { fired, closed };
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  // Completes once the sender fired or was dropped. Cancellable.
  boost::asio::awaitable<Outcome> wait();

private:
  friend std::pair<OneShotSender, OneShotReceiver> make_one_shot();
  std::shared_ptr<struct OneShotState> s_;
};

// ---- chunk queue ----------------------------------------------------------

// One piece of a streamed body, shared (not copied) when it goes to more than
// one client.
using Chunk = std::shared_ptr<const std::string>;

struct ChunkQueueCore;

// The sending side. Copies share one sender: the queue counts as having no
// sender once the last copy is gone, and the receiver then ends after the
// chunks already queued.
class ChunkSender {
public:
  ChunkSender() = default;
  explicit operator bool() const { return core_ != nullptr; }
  // Waits while the queue is full. False when the receiving side is gone (the
  // chunk is dropped then). Cancellable.
  boost::asio::awaitable<bool> send(Chunk chunk);
  // Without waiting: false when full or closed.
  bool try_send(Chunk chunk);
  // Whether both are senders of the same queue.
  bool same_queue(const ChunkSender& other) const { return core_ && core_ == other.core_; }
  bool receiver_gone() const;

private:
  friend std::pair<ChunkSender, class ChunkReceiver> make_chunk_queue(std::size_t capacity);
  std::shared_ptr<ChunkQueueCore> core_;
  std::shared_ptr<struct ChunkSenderToken> token_;
};

// The receiving side; move-only. Dropping it (or close()) makes every send
// fail from then on.
class ChunkReceiver {
public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& o) noexcept;
  ~ChunkReceiver();
  explicit operator bool() const { return core_ != nullptr; }
  // The next chunk; none once the queue is empty and has no sender left, or
  // after close(). Cancellable.
  boost::asio::awaitable<std::optional<Chunk>> receive();
  void close();
  // A handle that closes this receiver from elsewhere (the client watcher).
  std::function<void()> closer() const;

private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity);
  std::shared_ptr<ChunkQueueCore> core_;
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity);

// ---- server -----------------------------------------------------------

class Exchange;

struct Options {
  // Log records of the server go to this target with this tag in front; the
  // module that runs the server sets its own (its module path, "[audio-proxy]").
  std::string log_target = "nk::rt::loopback";
  std::string log_tag = "[loopback]";
  // Methods the route handler sees, upper case. HEAD, when listed, reaches the
  // handler as itself; Exchange writes no body for it.
  std::vector<std::string> methods{"GET"};
  // Preflight: when set, OPTIONS on a path accepted by `preflight_paths` (all
  // paths when empty) is answered 204 with Access-Control-Allow-Origin "*" and
  // this Access-Control-Allow-Methods, checking neither Host nor anything else.
  std::optional<std::string> preflight_methods;
  std::function<bool(std::string_view path)> preflight_paths;
  // Whether the 403 for a wrong Host carries Access-Control-Allow-Origin "*".
  bool cors_on_refusal = true;
  // Tests only: asked before each accept; a non-zero errno fails that accept
  // as the system would (the pending connection stays queued).
  std::function<int()> accept_fault;
  // Instead of the above: OPTIONS on any path is answered 204 with an empty
  // body and no headers of the server's own, checking nothing else; the
  // answer layer adds what it decides.
  bool preflight_bare = false;
  // The socket send buffer of each connection in bytes (the system caps it);
  // zero leaves the system's own, which grows with the transfer. A server
  // that writes its body in pieces of a megabyte sets one that holds a piece,
  // so that each goes out in one call instead of waiting for room several
  // times.
  std::size_t send_buffer = 0;
  // Runs over the headers of every answer the server writes (the handler's,
  // and the server's own refusals and preflights) and may add or replace
  // some: CORS headers for a chosen set of origins, Vary. The request is
  // there to be read.
  std::function<void(const Exchange& request, Headers& headers)> answer_layer;
};

// One request and its answer. Every answer goes through exactly one of
// respond() or start_stream().
class Exchange {
public:
  virtual ~Exchange() = default;
  virtual std::string_view method() const = 0;
  // The request target as sent, and its path (without the query).
  virtual std::string_view target() const = 0;
  virtual std::string_view path() const = 0;
  // The first header of that name (case-insensitive).
  virtual std::optional<std::string_view> header(std::string_view name) const = 0;
  virtual std::uint16_t port() const = 0;
  virtual bool responded() const = 0;

  // A complete answer. An empty content_type sends none.
  virtual boost::asio::awaitable<void> respond(int status, std::string body, Headers headers = {},
                                               std::string_view content_type = "text/plain; charset=utf-8") = 0;
  // Writes the head of a streamed answer: chunked, unless `headers` carry a
  // Content-Length, in which case exactly that many bytes must follow. False
  // when the client is gone. Body pieces already at hand go out in the same
  // write as the head (one send, and the client wakes once for both).
  virtual boost::asio::awaitable<bool> start_stream(int status, Headers headers,
                                                    std::span<const std::string_view> first_pieces = {}) = 0;
  // One piece of the body; false once the client is gone.
  virtual boost::asio::awaitable<bool> write(std::string_view data) = 0;
  // Several pieces of the body, in order, as one write: one system call where
  // the socket has room, and no copy to join them first.
  virtual boost::asio::awaitable<bool> write_pieces(std::span<const std::string_view> pieces) = 0;
  // Ends a streamed answer; the connection is closed afterwards.
  virtual boost::asio::awaitable<void> finish() = 0;
  // Streams every chunk of `rx` until it ends or the client goes away, then
  // finishes. A client that closes its connection closes `rx` at once, even
  // while no chunk is coming, so the producer learns of it at its next send.
  virtual boost::asio::awaitable<void> stream(int status, Headers headers, ChunkReceiver rx) = 0;
  // True once writing failed or the client closed its end.
  virtual bool client_gone() const = 0;
};

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;

class Server {
public:
  // Binds 127.0.0.1:0 and starts accepting. Throws boost::system::system_error
  // (with the system's text) when the bind or the address query fails.
  static std::unique_ptr<Server> start(Runtime& rt, Options options, Handler handler);
  // Dropping the handle is the one-shot shutdown.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // False once the accept loop has ended: shut down, or its acceptor failed
  // for good (logged as "{tag} server exited: {error}"). A failed accept
  // (descriptors or memory running out) is logged once as "{tag} accept
  // failed: {error}; retrying" and retried after a short pause, so the server
  // serves again once the system has room.
  bool running() const;
  // Stops accepting; connections in progress finish. Idempotent.
  void shutdown();

  struct Impl;

private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// "127.0.0.1:{port}" with the Host rule of every loopback server: present,
// visible ASCII (or tab) only, equal byte for byte.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

}  // namespace nk::rt::loopback
