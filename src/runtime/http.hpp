#pragma once
// HTTP client over libcurl for the backend (upstream fetches of the local
// servers, the pages' HTTP plugin, downloads). Bodies stream with back-pressure:
// the transfer pauses while the reader is behind. Error texts never contain the
// request address (it may carry credentials).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nk::rt {
class Clock;
}

namespace nk::rt::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most connections all transfers together keep open for reuse once their
// answers are done; the idle ones beyond it are closed.
inline constexpr std::size_t kMaxKeptConnections = 32;

struct Request {
  std::string method = "GET";
  std::string url;           // http or https only; anything else is refused
  Headers headers;           // names and values are checked: no CR, LF or NUL
  std::string body;
  // Zero sets none of ours (libcurl's own limit of 300 s still applies).
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole-transfer limit; none means no limit (live streams).
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for the wait until the response head has arrived; none = no limit.
  std::optional<std::chrono::milliseconds> head_timeout;
  // The clock head_timeout is measured on (tests pass a ManualClock); none means
  // the global runtime's clock. Must outlive the open() call.
  Clock* clock = nullptr;
  // Redirects are not followed unless asked; callers that must control
  // redirects (credentials per origin) follow them by hand.
  bool follow_redirects = false;
  long max_redirects = 5;
  // No decompression unless asked ("Accept-Encoding" is left to the caller).
  bool decompress = false;
  // HTTP/1.1 only: TLS never offers HTTP/2, so each request in flight has a
  // connection of its own instead of sharing one as an HTTP/2 stream.
  bool http1_only = false;
  // Bytes buffered ahead of the reader before the transfer pauses.
  std::size_t buffer_limit = 4 * 1024 * 1024;
  // Connects to exactly this address, whatever the URL's host would resolve
  // to: the name is not looked up, and a connection to any other address is
  // refused. Such a request never goes through a proxy, configured or from
  // the environment, and never shares a connection with another transfer.
  // The URL's host still names the server (Host header, TLS name and
  // certificate check).
  struct Pin {
    std::string ip;  // "203.0.113.5" or "2001:db8::1", no brackets
    std::uint16_t port = 0;
  };
  std::optional<Pin> pin;
};

struct ResponseHead {
  int status = 0;
  Headers headers;            // in arrival order, names as sent
  std::string effective_url;  // after redirects followed by the client
  // Case-insensitive; the first match.
  std::optional<std::string> header(std::string_view name) const;
};

class Error : public std::runtime_error {
public:
  enum class Kind { InvalidRequest, Connect, Timeout, Tls, Protocol, TooManyRedirects, Aborted, Other };
  Error(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

// One transfer in flight. Destroying it aborts the transfer.
class Stream {
public:
  virtual ~Stream() = default;
  virtual const ResponseHead& head() const = 0;
  // The next piece of the body; none at the end. Throws Error on failure.
  // One read at a time. Cancelling a read (e.g. `||` with a timer) ends only
  // that wait; the transfer goes on.
  virtual boost::asio::awaitable<std::optional<std::string>> read() = 0;
  // Reads everything that is left, refusing more than max_bytes (Error Other).
  boost::asio::awaitable<std::string> read_all(std::size_t max_bytes = SIZE_MAX);
  // Hands a piece that read() returned back once its bytes are used, so that
  // the transfer fills it again instead of allocating (and faulting in) a new
  // one. Optional; for readers of large bodies.
  virtual void recycle(std::string piece) = 0;
  // Aborts the transfer; a pending read ends with Error Aborted.
  virtual void cancel() = 0;
  // Body bytes received and not yet read (bounded by about buffer_limit).
  virtual std::size_t buffered() const = 0;
};

// Starts the transfer and waits for the response head. Throws Error.
boost::asio::awaitable<std::unique_ptr<Stream>> open(Request request);

// Validation shared by every caller that builds requests from outside input.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);  // no CR, LF or NUL

}  // namespace nk::rt::http
