// Handing a title to a running mpv over its JSON IPC socket: one request per
// line, each answered by a line with an "error" member. Every wait (connect,
// each reply) is bounded, and a reply is one read of at most 1024 bytes.
#include "external_player/errors.hpp"
#include "external_player/external_player.hpp"

#include "shared/bounded_child.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace app_lib::external_player {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 500ms;
constexpr auto kRetry = 25ms;
constexpr std::size_t kReplyBytes = 1024;

// mpv's quoting of a value of exactly that many bytes: "%3%abc", so commas,
// equals signs and percent signs inside need no escaping.
void add_option(std::string& options, std::string_view key, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  if (!options.empty()) options += ',';
  options += std::string(key) + "=%" + std::to_string(value->size()) + "%" + *value;
}

std::string line_of(const nlohmann::json& command) { return nlohmann::json{{"command", command}}.dump() + "\n"; }

std::string error_text(const error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return os_error_text(ec.value());
  return ec.message();
}

using Socket = asio::local::stream_protocol::socket;

// Writes one request line and waits for one read of the reply.
asio::awaitable<std::variant<std::string, std::string>> roundtrip(Socket& sock, nk::rt::Clock& clock,
                                                                 const std::string& request) {
  using namespace asio::experimental::awaitable_operators;
  using Out = std::variant<std::string, std::string>;  // reply bytes, or an error text
  error_code ec;
  co_await asio::async_write(sock, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Out(std::in_place_index<1>, errors::ipc_failed(error_text(ec)));

  auto buf = std::make_shared<std::array<char, kReplyBytes>>();
  auto read_once = [&sock, buf]() -> asio::awaitable<std::size_t> {
    error_code rec;
    // A read error counts as a reply of no bytes.
    std::size_t n = co_await sock.async_read_some(asio::buffer(*buf), asio::redirect_error(asio::use_awaitable, rec));
    co_return rec ? 0 : n;
  };
  auto r = co_await (read_once() || clock.sleep_for(kWait));
  if (r.index() == 1) co_return Out(std::in_place_index<1>, std::string(errors::kNoReply));
  const std::size_t n = std::get<0>(r);
  if (n == 0) co_return Out(std::in_place_index<1>, std::string(errors::kEmptyReply));
  co_return Out(std::in_place_index<0>, std::string(buf->data(), n));
}

}  // namespace

std::string mpv_loadfile_command(const std::string& url, const std::optional<std::string>& user_agent,
                                 const std::optional<std::string>& referrer, bool index_form) {
  std::string options;
  add_option(options, "user-agent", user_agent);
  add_option(options, "referrer", referrer);
  nlohmann::json command = {"loadfile", url, "replace"};
  if (!options.empty()) {
    if (index_form) command.push_back(-1);
    command.push_back(options);
  }
  return line_of(command);
}

std::optional<std::string> mpv_reply_error(std::string_view reply) {
  while (!reply.empty()) {
    const auto nl = reply.find('\n');
    std::string_view line = reply.substr(0, nl);
    reply = nl == std::string_view::npos ? std::string_view() : reply.substr(nl + 1);
    if (line.empty()) continue;
    // Event lines and a line cut by the read's size are passed over.
    const auto v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) continue;
    const auto it = v.find("error");
    if (it == v.end() || !it->is_string()) continue;
    const auto& e = it->get_ref<const std::string&>();
    if (e != "success") return e;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> mpv_ipc_load(nk::rt::Clock& clock, std::string pipe, std::string url,
                                                         std::optional<std::string> user_agent,
                                                         std::optional<std::string> referrer) {
  using namespace asio::experimental::awaitable_operators;
  const bool has_options = (user_agent && !user_agent->empty()) || (referrer && !referrer->empty());
  const std::string load = mpv_loadfile_command(url, user_agent, referrer, true);
  const std::string resume = line_of({"set_property", "pause", false});

  Socket sock(co_await asio::this_coro::executor);
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = asio::local::stream_protocol::endpoint(pipe);
  } catch (const boost::system::system_error& e) {
    co_return errors::ipc_failed(error_text(e.code()));
  }
  // A player started a moment ago may not listen yet: a missing or refused
  // socket is tried again until the wait is over.
  const auto deadline = clock.now() + kWait;
  for (;;) {
    auto connect = [&sock, &endpoint]() -> asio::awaitable<error_code> {
      error_code ec;
      co_await sock.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
      co_return ec;
    };
    auto connected = co_await (connect() || clock.sleep_until(deadline));
    if (connected.index() == 1) co_return errors::ipc_failed(os_error_text(ETIMEDOUT));
    const error_code ec = std::get<0>(connected);
    if (!ec) break;
    const bool not_yet = ec == asio::error::connection_refused || ec == asio::error::not_found ||
                         ec == boost::system::errc::no_such_file_or_directory;
    if (!not_yet || clock.now() + kRetry > deadline) co_return errors::ipc_failed(error_text(ec));
    error_code closed;
    sock.close(closed);
    co_await clock.sleep_for(kRetry);
    if (clock.now() >= deadline) co_return errors::ipc_failed(error_text(ec));
  }

  auto reply = co_await roundtrip(sock, clock, load);
  if (reply.index() == 1) co_return std::get<1>(reply);
  auto failure = mpv_reply_error(std::get<0>(reply));
  // An mpv older than loadfile's index argument refuses it: the same request
  // without it follows, once.
  if (failure && *failure == "invalid parameter" && has_options) {
    reply = co_await roundtrip(sock, clock, mpv_loadfile_command(url, user_agent, referrer, false));
    if (reply.index() == 1) co_return std::get<1>(reply);
    failure = mpv_reply_error(std::get<0>(reply));
  }
  if (failure) co_return errors::mpv_replied(*failure);

  // The reply of the last exchange is in, so no read is pending while this
  // is written; its own reply is not awaited.
  error_code ec;
  co_await asio::async_write(sock, asio::buffer(resume), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return errors::ipc_failed(error_text(ec));
  co_return std::nullopt;
}

}  // namespace app_lib::external_player
