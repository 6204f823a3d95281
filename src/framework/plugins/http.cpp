// The pages' HTTP client: requests that the webview's own fetch cannot make
// (no cross-origin rules, a User-Agent of the page's choice).
//
// One request takes four steps, so that a large body never travels as one JSON
// text: "fetch" checks the request and gives it an id; "fetch_send" sends it
// and answers the response head; "fetch_read_body" answers the body in Base64
// pieces of at most 1 MiB, as fast as the page asks for them (the transfer
// pauses while the page is behind); "fetch_cancel" / "fetch_cancel_body" end it
// early. Redirects are followed here, not by the transfer, so that every
// address on the way is held against the call's scope.
#include "runtime/text.hpp"
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/http.hpp"
#include "runtime/loopback.hpp"
#include "runtime/url.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace nk::fw::plugins {

namespace {

namespace http = rt::http;
using detail::Refusal;

constexpr std::size_t kBodyPiece = 1024 * 1024;
constexpr int kDefaultMaxRedirects = 20;  // what the webview's fetch follows

struct Fetch final : detail::Resource {
  http::Request request;
  int max_redirects = kDefaultMaxRedirects;
  std::vector<const AccessScope*> scopes;

  std::mutex mutex;
  bool sent = false, cancelled = false, reading = false;
  std::unique_ptr<http::Stream> stream;
  std::string leftover;  // read beyond the last piece
  rt::loopback::Notify cancel_signal;

  void close() override {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (stream) stream->cancel();
    cancel_signal.notify();
  }
};

// The fetch standard's method normalisation: these six are matched in any case.
std::string normalise_method(std::string m) {
  std::string up = m;
  for (auto& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
    if (up == known) return up;
  return m;
}

using nk::rt::ascii_iequals;

// Headers that describe the connection or the framing belong to the transfer,
// as in the webview's fetch: a page value would desynchronise the exchange.
bool transfer_header(std::string_view name) {
  for (const char* n : {"connection", "content-length", "expect", "host", "keep-alive", "proxy-connection", "te",
                        "trailer", "transfer-encoding", "upgrade"})
    if (ascii_iequals(name, n)) return true;
  return false;
}

void add_header(http::Headers& out, const std::string& name, const Json& value) {
  if (!value.is_string()) throw Refusal(errors::header_not_string(name));
  const std::string& v = value.get_ref<const std::string&>();
  if (!http::valid_header_name(name)) throw Refusal(errors::invalid_header_name(name));
  if (v.find_first_of("\r\n") != std::string::npos) throw Refusal(errors::header_has_line_break(name));
  if (v.find('\0') != std::string::npos) throw Refusal(errors::header_has_nul(name));
  if (transfer_header(name)) return;
  out.emplace_back(name, v);
}

http::Headers parse_headers(const Json* h) {
  http::Headers out;
  if (!h) return out;
  if (h->is_object()) {
    for (auto& [name, value] : h->items()) add_header(out, name, value);
  } else if (h->is_array()) {
    for (const Json& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
        throw Refusal(errors::kHeaderPairs);
      add_header(out, pair[0].get<std::string>(), pair[1]);
    }
  } else {
    throw Refusal(errors::kHeaderList);
  }
  return out;
}

// Scheme first, then scope: a scope wide enough to name another scheme still
// never makes this client speak anything but HTTP.
rt::Url checked_url(const std::string& text, const std::vector<const AccessScope*>& scopes) {
  auto url = rt::Url::parse(text);
  // Text that is no address at all is outside every scope.
  if (!url) throw Refusal(errors::url_out_of_scope(text));
  if (url->scheme() != "http" && url->scheme() != "https")
    throw Refusal(errors::scheme_not_allowed(url->scheme()));
  if (!detail::url_in_scopes(scopes, *url)) throw Refusal(errors::url_out_of_scope(text));
  return *url;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Sent {
  std::unique_ptr<http::Stream> stream;
  std::string url;
  std::exception_ptr error;
};

// Sends the request and follows redirects the way the webview's fetch does,
// holding each new address against the scope before it is asked.
boost::asio::awaitable<Sent> send_following(http::Request req, int max_redirects,
                                            std::vector<const AccessScope*> scopes) {
  for (int hops = 0;; ++hops) {
    auto stream = co_await http::open(req);
    const int status = stream->head().status;
    auto location = stream->head().header("location");
    if (!is_redirect(status) || !location || max_redirects <= 0) co_return Sent{std::move(stream), req.url, nullptr};
    if (hops >= max_redirects) throw Refusal(errors::kTooManyRedirects);

    auto base = rt::Url::parse(req.url);
    auto next = base ? rt::Url::parse(*location, &*base) : std::nullopt;
    if (!next) throw Refusal(errors::kBadRedirect);
    rt::Url checked = checked_url(next->href(), scopes);
    stream.reset();  // ends the redirect's own transfer

    // 303 turns every method but HEAD into GET; 301 and 302 turn POST into GET.
    if ((status == 303 && req.method != "HEAD") || ((status == 301 || status == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.clear();
      std::erase_if(req.headers, [](const auto& h) {
        for (const char* n : {"content-type", "content-encoding", "content-language", "content-location"})
          if (ascii_iequals(h.first, n)) return true;
        return false;
      });
    }
    // Credentials meant for one origin are not handed to another.
    if (base->origin() != checked.origin())
      std::erase_if(req.headers, [](const auto& h) {
        return ascii_iequals(h.first, "authorization") || ascii_iequals(h.first, "cookie") || ascii_iequals(h.first, "proxy-authorization");
      });
    req.url = checked.href();
  }
}

// The same with its failure as a value: `||` waits for one branch to
// succeed, so a branch that throws would leave it waiting for the other.
boost::asio::awaitable<Sent> send_caught(http::Request req, int max_redirects, std::vector<const AccessScope*> scopes) {
  try {
    co_return co_await send_following(std::move(req), max_redirects, std::move(scopes));
  } catch (...) {
    co_return Sent{nullptr, {}, std::current_exception()};
  }
}

std::shared_ptr<Fetch> fetch_of(const InvocationPtr& inv, std::uint64_t rid) {
  auto f = detail::resources(inv->app()).get<Fetch>(rid);
  if (!f) throw Refusal(errors::unknown_request(rid));
  return f;
}

detail::CommandTable http_commands() {
  detail::CommandTable t;

  t["fetch"] = [](const InvocationPtr& inv) {
    const Json* cfg_ptr = detail::arg(inv->args(), "clientConfig");
    const Json& cfg = cfg_ptr ? *cfg_ptr : inv->args();
    auto f = std::make_shared<Fetch>();
    f->scopes = detail::call_scopes(*inv);

    std::string url = detail::require_string(cfg, "url");
    f->request.url = checked_url(url, f->scopes).href();
    f->request.method = normalise_method(detail::opt_string(cfg, "method").value_or("GET"));
    if (!http::valid_header_name(f->request.method)) throw Refusal(errors::invalid_method(f->request.method));
    f->request.headers = parse_headers(detail::arg(cfg, "headers"));
    if (auto data = detail::opt_string(cfg, "data")) {
      auto bytes = detail::base64_decode(*data);
      if (!bytes) throw Refusal(errors::kBodyNotBase64);
      if ((f->request.method == "GET" || f->request.method == "HEAD") && !bytes->empty())
        throw Refusal(errors::body_not_allowed(f->request.method));
      f->request.body = std::move(*bytes);
    }
    if (auto ms = detail::opt_int(cfg, "connectTimeout"); ms && *ms > 0)
      f->request.connect_timeout = std::chrono::milliseconds(*ms);
    if (auto ms = detail::opt_int(cfg, "timeout"); ms && *ms > 0) f->request.timeout = std::chrono::milliseconds(*ms);
    if (auto n = detail::opt_int(cfg, "maxRedirections")) f->max_redirects = static_cast<int>(std::clamp<std::int64_t>(*n, 0, 100));
    // Like the webview, the page sees bodies as the server meant them, not as
    // they were compressed on the wire.
    f->request.decompress = true;
    f->request.follow_redirects = false;

    inv->resolve(detail::resources(inv->app()).add(inv->window_label(), f));
  };

  t["fetch_send"] = [](const InvocationPtr& inv) {
    std::uint64_t rid = detail::require_rid(inv->args());
    auto f = fetch_of(inv, rid);
    {
      std::lock_guard lock(f->mutex);
      if (f->sent) throw Refusal(errors::already_sent(rid));
      f->sent = true;
      if (f->cancelled) throw Refusal(errors::kCancelled);
    }
    detail::spawn_task(inv, [inv, f, rid]() -> boost::asio::awaitable<void> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto& table = detail::resources(inv->app());
      try {
        auto first = co_await (send_caught(f->request, f->max_redirects, f->scopes) || f->cancel_signal.wait());
        if (first.index() == 1) throw Refusal(errors::kCancelled);
        Sent sent = std::move(std::get<0>(first));
        if (sent.error) std::rethrow_exception(sent.error);
        Json head = {{"status", sent.stream->head().status},
                     {"statusText", reason_phrase(sent.stream->head().status)},
                     {"url", sent.url},
                     {"rid", rid}};
        Json headers = Json::array();
        for (const auto& [n, v] : sent.stream->head().headers) headers.push_back(Json::array({n, v}));
        head["headers"] = std::move(headers);
        {
          std::lock_guard lock(f->mutex);
          if (f->cancelled) throw Refusal(errors::kCancelled);
          f->stream = std::move(sent.stream);
        }
        inv->resolve(std::move(head));
      } catch (...) {
        table.forget(rid);
        throw;
      }
    });
  };

  t["fetch_read_body"] = [](const InvocationPtr& inv) {
    std::uint64_t rid = detail::require_rid(inv->args());
    auto f = fetch_of(inv, rid);
    {
      std::lock_guard lock(f->mutex);
      if (!f->stream) throw Refusal(errors::no_response_yet(rid));
      if (f->reading) throw Refusal(errors::read_in_progress(rid));
      f->reading = true;
    }
    detail::spawn_task(inv, [inv, f, rid]() -> boost::asio::awaitable<void> {
      auto& table = detail::resources(inv->app());
      std::string out;
      bool done = false;
      try {
        out = std::move(f->leftover);
        f->leftover.clear();
        // Wait for the first bytes only; after that, hand over what has
        // arrived rather than hold the page back until a full piece is there.
        while (out.size() < kBodyPiece) {
          if (!out.empty() && f->stream->buffered() == 0) break;
          auto piece = co_await f->stream->read();
          if (!piece) {
            done = true;
            break;
          }
          out += *piece;
        }
      } catch (...) {
        table.forget(rid);
        std::lock_guard lock(f->mutex);
        f->reading = false;
        throw;
      }
      if (out.size() > kBodyPiece) {
        f->leftover = out.substr(kBodyPiece);
        out.resize(kBodyPiece);
      }
      {
        std::lock_guard lock(f->mutex);
        f->reading = false;
      }
      if (done) table.forget(rid);
      // Built by hand: Base64 needs no escaping, and a megabyte is not worth a
      // round through the JSON library.
      std::string text = "{\"data\":\"";
      text += detail::base64_encode(out);
      text += done ? "\",\"done\":true}" : "\",\"done\":false}";
      inv->resolve_json_text(std::move(text));
    });
  };

  auto cancel = [](const InvocationPtr& inv) {
    // Ending what has already ended is not an error.
    detail::resources(inv->app()).close(detail::require_rid(inv->args()));
    inv->resolve(nullptr);
  };
  t["fetch_cancel"] = cancel;
  t["fetch_cancel_body"] = cancel;
  return t;
}

}  // namespace

Plugin http() {
  Plugin p;
  p.name = "http";
  auto table = std::make_shared<detail::CommandTable>(http_commands());
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  p.on_window_created = [](App& app, Window& w) { detail::watch_window_resources(app, w); };
  return p;
}

}  // namespace nk::fw::plugins
