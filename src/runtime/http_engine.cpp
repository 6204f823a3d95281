// The curl thread: one multi handle for every transfer of the process, driven
// by curl_multi_poll. Other threads never touch the multi handle; they queue a
// command and wake the poll with curl_multi_wakeup. Body bytes go to the
// transfer's queue; when the reader is behind by `buffer_limit` the write
// callback pauses the transfer, which stops reading the socket, so the server
// is slowed by TCP itself.
#include "runtime/text.hpp"
#include "runtime/http_internal.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nk::rt::http::detail {

namespace asio = boost::asio;

void wake(std::unique_ptr<Waiter> w, boost::system::error_code ec) {
  if (!w) return;
  asio::post(w->work.get_executor(), asio::append(std::move(w->handler), ec));
  w.reset();
  Transfer::waiters_in_flight.fetch_sub(1);
}

Transfer::~Transfer() {
  // Only a transfer that never reached the engine still owns its handles.
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
  if (connect_to) curl_slist_free_all(connect_to);
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

using nk::rt::ascii_iequals;

// "HTTP/1.1 200 OK", "HTTP/2 404": the status, or 0.
int parse_status_line(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  line.remove_prefix(sp + 1);
  int status = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// Makes the head being received the one the reader sees. Under t.mu.
void publish_head(Transfer& t) {
  t.head = std::move(t.block);
  t.block = {};
  char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t.head.effective_url = url;
  t.head_ready = true;
}

// Header lines of every response arrive here, redirects and interim answers
// included; the head is published at the blank line that ends the final one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.rfind("HTTP/", 0) == 0) {
      t.block = {};
      t.block.status = parse_status_line(line);
      t.block_has_location = false;
      return line.size();
    }
    if (trim(line).empty()) {
      const int status = t.block.status;
      if (status >= 100 && status < 200) return line.size();  // interim answer
      // curl follows any 3xx that names a location; the next head is the one.
      if (t.follow_redirects && status >= 300 && status < 400 && t.block_has_location) return line.size();
      std::unique_ptr<Waiter> w;
      {
        std::lock_guard lock(t.mu);
        if (!t.head_ready) {
          publish_head(t);
          w = t.take_waiter();
        }
      }
      wake(std::move(w));
      return line.size();
    }
    std::lock_guard lock(t.mu);
    if (t.head_ready) return line.size();  // trailers
    if ((line.front() == ' ' || line.front() == '\t') && !t.block.headers.empty()) {
      // An obsolete folded line continues the previous value.
      t.block.headers.back().second += ' ';
      t.block.headers.back().second += trim(line);
      return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    auto name = line.substr(0, colon);
    auto value = trim(line.substr(colon + 1));
    if (ascii_iequals(name, "location") && !value.empty()) t.block_has_location = true;
    t.block.headers.emplace_back(std::string(name), std::string(value));
    return line.size();
  } catch (...) {
    return 0;  // out of memory: fails the transfer
  }
}

// curl hands the body over in pieces of at most 16 KiB, however much one
// read of the socket brought. They are joined here into pieces of up to
// kPieceBytes, so that a reader behind the network takes one large piece per
// read instead of many small ones. A new piece is sized after what the
// transfer has delivered so far: a small answer never reserves a large
// buffer, and a piece is never reallocated while it fills. Pieces the reader
// recycled come first: memory just given back to the system and asked for
// again costs a page fault per page, more than the copy itself.
constexpr std::size_t kPieceBytes = 256 * 1024;

// The transfers that got body bytes during the current call into curl. Their
// readers are woken once that call returns: once per read of the socket, not
// once per 16 KiB. Curl thread only.
std::vector<Transfer*>& wakes_due() {
  static thread_local std::vector<Transfer*> due;
  return due;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  try {
    std::lock_guard lock(t.mu);
    if (t.aborted) return 0;
    if (!t.head_ready) publish_head(t);
    if (t.buffered >= t.buffer_limit) {
      // curl keeps this piece and hands it over again after the resume.
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (len) {
      std::string* back = t.chunks.empty() ? nullptr : &t.chunks.back();
      if (back && back->capacity() - back->size() >= len) {
        back->append(data, len);
      } else {
        const std::size_t cap = std::min(kPieceBytes, std::max<std::size_t>(t.buffer_limit / 2, 1));
        const std::size_t want = std::max<std::size_t>(len, std::min<std::uint64_t>(t.received, cap));
        // Spares smaller than a piece now is (the first ones of a transfer)
        // are dropped for good.
        while (!t.spares.empty() && t.spares.back().capacity() < want) t.spares.pop_back();
        std::string piece;
        if (!t.spares.empty()) {
          piece = std::move(t.spares.back());
          t.spares.pop_back();
        } else {
          piece.reserve(want);
        }
        piece.append(data, len);
        t.chunks.push_back(std::move(piece));
      }
      t.buffered += len;
      t.received += len;
    }
  } catch (...) {
    return 0;
  }
  if (!t.wake_due) {
    t.wake_due = true;
    wakes_due().push_back(&t);
  }
  return len;
}

// Wakes the readers of wakes_due(). Called right after every call into curl
// that may write, while the engine still holds each of those transfers.
void wake_due_readers() {
  auto& due = wakes_due();
  for (Transfer* t : due) {
    std::unique_ptr<Waiter> w;
    {
      std::lock_guard lock(t->mu);
      w = t->take_waiter();
    }
    t->wake_due = false;
    wake(std::move(w));
  }
  due.clear();
}

}  // namespace

// ---- error texts ------------------------------------------------------------

Error error_for(CURLcode code, CURL* easy) {
  using K = Error::Kind;
  long os_errno = 0;
  if (easy) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {K::Connect, "could not resolve host"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {K::Connect, "could not resolve proxy"};
    case CURLE_COULDNT_CONNECT:
      switch (os_errno) {
        case ECONNREFUSED: return {K::Connect, "connection refused"};
        case ENETUNREACH: return {K::Connect, "network unreachable"};
        case EHOSTUNREACH: return {K::Connect, "host unreachable"};
        case ETIMEDOUT: return {K::Timeout, "connection timed out"};
        default: return {K::Connect, "could not connect"};
      }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      if (easy) curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      return {K::Timeout, connected ? "timed out" : "connection timed out"};
    }
    case CURLE_SSL_CONNECT_ERROR:
      return {K::Tls, "TLS handshake failed"};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {K::Tls, "TLS certificate not trusted"};
    case CURLE_SSL_CERTPROBLEM: case CURLE_SSL_CIPHER: case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND: case CURLE_SSL_ENGINE_SETFAILED: case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED: case CURLE_SSL_CRL_BADFILE: case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: case CURLE_SSL_INVALIDCERTSTATUS: case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return {K::Tls, "TLS failure"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {K::TooManyRedirects, "too many redirects"};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {K::Protocol, "redirect to an unsupported scheme"};
    case CURLE_URL_MALFORMAT:
      return {K::Protocol, "malformed address"};
    case CURLE_GOT_NOTHING:
      return {K::Protocol, "empty reply from server"};
    case CURLE_WEIRD_SERVER_REPLY: case CURLE_HTTP2: case CURLE_HTTP2_STREAM: case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return {K::Protocol, "invalid response from server"};
    case CURLE_PARTIAL_FILE:
      return {K::Protocol, "connection closed before the body ended"};
    case CURLE_BAD_CONTENT_ENCODING:
      return {K::Protocol, "bad content encoding"};
    case CURLE_RECV_ERROR:
      return {K::Connect, os_errno == ECONNRESET ? "connection reset" : "receive failed"};
    case CURLE_SEND_ERROR:
      return {K::Connect, os_errno == ECONNRESET ? "connection reset" : "send failed"};
    case CURLE_WRITE_ERROR: case CURLE_ABORTED_BY_CALLBACK:
      return {K::Aborted, "aborted"};
    case CURLE_OUT_OF_MEMORY:
      return {K::Other, "out of memory"};
    case CURLE_FILESIZE_EXCEEDED:
      return {K::Other, "response too large"};
    default:
      return {K::Other, "transfer failed (curl error " + std::to_string(static_cast<int>(code)) + ")"};
  }
}

// ---- the engine ---------------------------------------------------------------

struct Engine::Impl {
  enum class Op { Start, Abort, Resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> t;
  };

  CURLM* multi = nullptr;
  std::mutex mu;
  std::vector<Command> queue;  // under mu
  bool stopping = false;       // under mu
  std::thread thread;
  // Curl thread only: the transfers in the multi handle, kept alive by it.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> live;

  void push(Op op, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      queue.push_back({op, std::move(t)});
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    // Writes to a socket the peer closed must fail with EPIPE, not kill the
    // process; curl leaves SIGPIPE alone once signals are off (CURLOPT_NOSIGNAL).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<Command> batch;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        batch.swap(queue);
      }
      for (auto& c : batch) apply(c);
      batch.clear();

      int running = 0;
      curl_multi_perform(multi, &running);
      wake_due_readers();
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      // curl shortens the wait to its own next timer.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  void apply(Command& c) {
    Transfer& t = *c.t;
    switch (c.op) {
      case Op::Start: {
        {
          std::lock_guard lock(t.mu);
          if (t.aborted) {
            t.done = true;
            return;
          }
        }
        CURL* easy = t.easy;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
          end(t, Error(Error::Kind::Other, "could not start the transfer"));
          return;
        }
        live.emplace(easy, std::move(c.t));
        break;
      }
      case Op::Abort:
        if (t.easy && live.count(t.easy)) finish(t.easy, CURLE_ABORTED_BY_CALLBACK);
        break;
      case Op::Resume: {
        if (!t.easy || !live.count(t.easy)) break;
        {
          std::lock_guard lock(t.mu);
          t.paused = false;
          t.resume_requested = false;
        }
        // May call the write callback at once with the piece it held back.
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        wake_due_readers();
        break;
      }
    }
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = live.find(easy);
    if (it == live.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    live.erase(it);
    std::optional<Error> error;
    if (code != CURLE_OK) error = error_for(code, easy);
    curl_multi_remove_handle(multi, easy);
    end(*t, std::move(error));
  }

  // Releases the curl handles and tells the reader. Curl thread only.
  void end(Transfer& t, std::optional<Error> error) {
    std::unique_ptr<Waiter> w;
    {
      std::lock_guard lock(t.mu);
      if (!error && !t.head_ready) {
        // A final answer whose head ended without the blank line curl needs,
        // or one we took for a redirect that curl did not follow.
        if (t.block.status != 0)
          publish_head(t);
        else
          error = Error(Error::Kind::Protocol, "no response from server");
      }
      t.done = true;
      if (!t.aborted && error) t.error = std::move(error);
      w = t.take_waiter();
    }
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    curl_slist_free_all(t.connect_to);
    t.connect_to = nullptr;
    wake(std::move(w));
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
    }
    curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    // The multi handle and the transfers are left as they are: other threads
    // may still queue commands (which are dropped) while the process ends.
  }
};

Engine::Engine() : impl_(new Impl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  // Without a bound the cache grows to four connections per transfer ever in
  // flight at once, and a burst of requests (a player's range requests, a
  // crowd of piece fetches) leaves hundreds of idle sockets open upstream for
  // minutes. Past this many, the connection idle longest is closed as another
  // comes back; connections in use are not limited.
  curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxKeptConnections));
  impl_->thread = std::thread([impl = impl_] { impl->run(); });
}

Engine& Engine::instance() {
  // Never destroyed; stopped at exit, before OpenSSL's own exit handler frees
  // what an ongoing TLS transfer would still use (atexit runs in reverse order).
  static Engine* engine = [] {
    auto* e = new Engine;
    std::atexit([] { instance().impl_->stop(); });
    return e;
  }();
  return *engine;
}

void Engine::start(std::shared_ptr<Transfer> t) {
  curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  impl_->push(Impl::Op::Start, std::move(t));
}

void Engine::abort(std::shared_ptr<Transfer> t) { impl_->push(Impl::Op::Abort, std::move(t)); }

void Engine::resume(std::shared_ptr<Transfer> t) { impl_->push(Impl::Op::Resume, std::move(t)); }

}  // namespace nk::rt::http::detail
