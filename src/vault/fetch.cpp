// How the vault's downloads talk to servers and judge what comes back: the
// requests, the 500 ms watch over every wait, the busy-account test, the
// text of error bodies, the manifest and address tests, the source stamp,
// and the reason word of a final failure.
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "runtime/text.hpp"
#include "runtime/url.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace app_lib::vault {

namespace asio = boost::asio;
namespace http = nk::rt::http;

namespace {

// Changes only A to Z, whatever the locale; bytes above 127 pass through, so the result has the
// same length as the input.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts a tab and the bytes 32 to 126. An empty text passes.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// A header value with any other byte counts as absent, so the callers below have one case to
// handle for both a missing and an unreadable header.
std::optional<std::string> visible_header(const http::ResponseHead& head, std::string_view name) {
  auto v = head.header(name);
  if (!v || !visible_ascii(*v)) return std::nullopt;
  return v;
}

// Writes one code point in one to four bytes: U+20AC falls in the third range and becomes E2 82
// AC. Surrogates and values above U+10FFFF are not tested here; the callers keep them out.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes without failing: each unpaired surrogate and an odd last byte become U+FFFD, and
// decoding goes on after them. The byte order mark must already be removed by the caller.
std::string utf16_to_utf8(std::string_view b, bool big_endian) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  std::size_t i = 0;
  // Reads the two bytes at `at` and `at + 1` without a bounds test, so each call is preceded by a
  // test that both exist.
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return big_endian ? (x << 8 | y) : (y << 8 | x);
  };
  while (i + 1 < b.size()) {
    const std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        const std::uint32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          i += 2;
          // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D
          // << 10) + 0x200 = U+1F600.
          put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          continue;
        }
      }
      // Only the high surrogate has been consumed here, so the unit after it is decoded on its own
      // in the next round rather than lost.
      put_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      put_utf8(out, kReplacement);
    } else {
      put_utf8(out, u);
    }
  }
  if (i < b.size()) put_utf8(out, kReplacement);  // an odd byte at the end
  return out;
}

// Each byte value is its own code point, so 0xE9 becomes C3 A9 and no input can fail.
std::string latin1_to_utf8(std::string_view b) {
  std::string out;
  for (unsigned char c : b) put_utf8(out, c);
  return out;
}

// A charset name as a label may spell it; anything else (a slash that would
// ask iconv for transliteration, spaces, control characters) is no name.
bool plausible_charset_name(std::string_view name) {
  // The name is expected in lower case, as charset_of returns it; a capital letter is refused.
  if (name.empty() || name.size() > 40) return false;
  for (unsigned char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
      return false;
  return true;
}

// The bytes in the named charset as UTF-8 through iconv; a byte the charset
// does not define becomes U+FFFD. None when iconv does not know the name.
std::optional<std::string> iconv_to_utf8(std::string_view b, const std::string& charset) {
  if (!plausible_charset_name(charset)) return std::nullopt;
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string buf(4096, '\0');
  char* in = const_cast<char*>(b.data());
  std::size_t in_left = b.size();
  // UTF-8 has no shift states: nothing is left to flush at the end.
  while (in_left > 0) {
    char* to = buf.data();
    std::size_t to_left = buf.size();
    const std::size_t r = ::iconv(cd, &in, &in_left, &to, &to_left);
    // errno is copied at once, because the append that follows may allocate and change it.
    const int err = errno;
    out.append(buf.data(), buf.size() - to_left);
    // Success means the input is used up and the loop ends. E2BIG means only that the 4096-byte
    // buffer is full: its contents are already appended, and the next round goes on from where
    // iconv stopped.
    if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    // An undefined or cut-off sequence: one replacement, then the next byte.
    put_utf8(out, 0xFFFD);
    // iconv leaves `in` at the start of the sequence it could not convert. Skipping one byte
    // guarantees progress, and the call after it returns the converter to its initial state.
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

// The charset parameter of a Content-Type, lower-cased and unquoted.
std::string charset_of(std::string_view content_type) {
  const std::string lower = ascii_lower(content_type);
  std::size_t at = 0;
  // The word may occur without being a parameter, so the search goes on until one is followed by
  // an equals sign. `text/html; Charset="UTF-8"` gives utf-8.
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    // Moving past this occurrence first lets the `continue` below find the next one; without it
    // the same word would be found for ever.
    at = i;
    while (i < lower.size() && lower[i] == ' ') ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && lower[i] == ' ') ++i;
    std::size_t end = i;
    if (i < lower.size() && lower[i] == '"') {
      // The increment moves i past the opening quote, so the returned part starts after it. A
      // quote that is not closed takes the rest of the value.
      end = lower.find('"', ++i);
      if (end == std::string::npos) end = lower.size();
    } else {
      while (end < lower.size() && lower[end] != ';' && lower[end] != ' ') ++end;
    }
    return lower.substr(i, end - i);
  }
  // An empty name tells decode_answer_text to read the bytes as UTF-8.
  return {};
}


}  // namespace

// Callers test is_account_busy before this, because 509 satisfies both and has to count as a busy
// account.
bool is_status_retried(int status) { return status == 408 || status >= 500; }
// classify_failure compares against this exact wording, so the two have to change together.
std::string answered(int status) { return "the server answered " + std::to_string(status); }

// The three statuses on the first line decide alone. A 403 counts only when its body speaks of
// connections, since it may as well mean a plain refusal; with any other status the text is not
// looked at.
bool is_account_busy(int status, std::string_view text) {
  if (status == 429 || status == 458 || status == 509) return true;
  if (status != 403) return false;
  const std::string lower = ascii_lower(text);
  for (std::string_view needle : {"max connection", "too many connection", "connection limit"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

// A byte order mark outranks the declared charset and is removed. Without one the charset
// parameter decides, and UTF-8 with replacements is the last resort, so some text comes back for
// any input.
std::string decode_answer_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return nk::rt::utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  const std::string charset = content_type && visible_ascii(*content_type) ? charset_of(*content_type) : "";
  // A bare "utf-16" without a byte order mark is read as little-endian.
  if (charset == "utf-16le" || charset == "utf-16") return utf16_to_utf8(bytes, false);
  if (charset == "utf-16be") return utf16_to_utf8(bytes, true);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") return latin1_to_utf8(bytes);
  // When iconv does not know the name, control falls through to the UTF-8 reading below instead of
  // failing.
  if (!charset.empty() && charset != "utf-8" && charset != "utf8")
    if (auto text = iconv_to_utf8(bytes, charset)) return std::move(*text);
  return nk::rt::utf8_lossy(bytes);
}

// The order of the tests matters: the general "the server answered" prefix also matches 5xx and
// 408, so those are taken out first. 503 and 408 give "network", 404 gives "unavailable".
std::string classify_failure(std::string_view m) {
  if (m == errors::kDiskFull) return "disk";
  // The number is searched for inside the message because os_error puts it at the end, behind the
  // system's words and any prefix a caller added.
  if (m.find("os error 28") != std::string_view::npos || m.find("os error 112") != std::string_view::npos)
    return "disk";
  if (m.starts_with("the server answered 5")) return "network";
  if (m == errors::kPlaylistNotAFile) return "unavailable";
  if (m == "the server answered 408") return "network";
  if (m.starts_with("the server answered")) return "unavailable";
  return "other";
}

bool looks_like_hls_url(std::string_view url) {
  const std::string head = ascii_lower(url.substr(0, url.find_first_of("?#")));
  return head.size() > 4 && head.ends_with(".m3u8");
}

// The declared type is tried first, by substring, so parameters and vendor prefixes do not matter.
// The path of the effective address decides only when the type says nothing of a manifest.
bool is_manifest_response(const http::ResponseHead& head) {
  const std::string type = ascii_lower(visible_header(head, "Content-Type").value_or(""));
  if (type.find("mpegurl") != std::string::npos || type.find("dash+xml") != std::string::npos) return true;
  auto u = nk::rt::Url::parse(head.effective_url);
  if (!u) return false;
  const std::string path = ascii_lower(u->pathname());
  return path.ends_with(".m3u8") || path.ends_with(".m3u") || path.ends_with(".mpd");
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range_of(const http::ResponseHead& head) {
  // "bytes first-last/size"
  auto v = visible_header(head, "Content-Range");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.size() < 6 || !nk::rt::ascii_iequals(s.substr(0, 6), "bytes ")) return std::nullopt;
  s.remove_prefix(6);
  // The total after the slash is not parsed, so a server that sends "*" there is still understood.
  const auto dash = s.find('-'), slash = s.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = nk::rt::parse_plain_unsigned(s.substr(0, dash));
  auto last = nk::rt::parse_plain_unsigned(s.substr(dash + 1, slash - dash - 1));
  // Excluding the largest value keeps the length below from wrapping to zero. "bytes 100-199/1000"
  // gives the offset 100 and the length 100.
  if (!first || !last || *last < *first || *last == UINT64_MAX) return std::nullopt;
  return std::pair{*first, *last - *first + 1};
}

// None means either no header or one that is not a plain number; fetch_piece then skips its length
// test.
std::optional<std::uint64_t> content_length_of(const http::ResponseHead& head) {
  auto v = visible_header(head, "Content-Length");
  if (!v) return std::nullopt;
  return nk::rt::parse_plain_unsigned(*v);
}

// Joins size, ETag and Last-Modified with bars, leaving unknown fields empty. source_stamps_match
// splits the result again and relies on this order.
std::string source_stamp(const http::ResponseHead& head) {
  std::string size;
  // The Content-Length of a 206 counts only the part sent, so the size of the whole file is taken
  // from behind the slash of Content-Range: "bytes 0-99/1000" gives 1000.
  if (head.status == 206) {
    if (auto range = visible_header(head, "Content-Range")) {
      const auto slash = range->rfind('/');
      size = slash == std::string::npos ? *range : range->substr(slash + 1);
      // A star means the server does not know the size; the empty field then matches any size.
      if (size == "*") size.clear();
    }
  } else if (auto length = content_length_of(head)) {
    size = std::to_string(*length);
  }
  return size + "|" + visible_header(head, "ETag").value_or("") + "|" +
         visible_header(head, "Last-Modified").value_or("");
}

namespace {

// Returns one field more than there are bars, so even an empty stamp yields one empty field. The
// views point into the caller's text.
std::vector<std::string_view> stamp_fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto bar = s.find('|');
    out.push_back(s.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    s.remove_prefix(bar + 1);
  }
}

// An empty field is not a number, which keeps an unknown size from triggering the reordering
// below.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Two stamps differ only where both hold a value and the values disagree. "1000||" therefore
// matches "1000|x|", but not "1001|x|"; stamps with no field known on both sides match.
bool source_stamps_match(std::string_view stored, std::string_view fresh) {
  auto a = stamp_fields(stored);
  const auto b = stamp_fields(fresh);
  // The other order, "{etag}|{last-modified}|{size}": a size last and a
  // first field that cannot be one.
  if (a.size() == 3 && all_digits(a[2]) && !a[0].empty() && !all_digits(a[0])) a = {a[2], a[0], a[1]};
  // Only the fields present in both are compared, so a shorter stamp is judged by what it has.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!a[i].empty() && !b[i].empty() && a[i] != b[i]) return false;
  return true;
}

std::string segment_extension(std::string_view url) {
  std::string path;
  if (auto u = nk::rt::Url::parse(url))
    path = u->pathname();
  else
    path = std::string(url);
  // Only the last path component is searched, so a dot in a folder name is not taken for an
  // ending.
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "ts";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext.size() > 4) return "ts";
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "ts";
  return ext;
}

bool usable_user_agent(std::string_view ua) {
  // A horizontal tab is white space inside a field value (RFC 9110); every
  // other control character could end the header line or start another.
  for (unsigned char c : ua)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Besides the scheme, a non-empty host is required, because guard_host and the client need one to
// connect to. Whether the host is public is not decided here but in guard_host.
bool fetchable_address(std::string_view url) {
  auto u = nk::rt::Url::parse(url);
  return u && (u->scheme() == "http" || u->scheme() == "https") && u->has_host() && !u->hostname().empty();
}

// ---- the watch ------------------------------------------------------------------------------

Watch watch_of(Vault& v, const DownloadHandles& h) {
  // An address that does not parse leaves own_host empty, and guard_host then exempts no host from
  // its test.
  auto u = nk::rt::Url::parse(h.spec.url);
  return Watch{&v, h.job.cancel, u && u->has_host() ? u->hostname() : std::string()};
}

// A hold is a point in time on the vault's own clock: while now lies before hold_deadline the
// downloads pause, and once it has passed nothing needs to be reset.
bool Watch::stopping() const {
  return cancel->load() || vault->now_ms() < vault->hold_deadline.load();
}

// Meaningful only after stopping() returned true, since it answers Paused whenever the cancel flag
// is clear. A cancel wins over a hold when both apply.
Attempt::Kind Watch::stop_kind() const {
  return cancel->load() ? Attempt::Kind::Stopped : Attempt::Kind::Paused;
}

// Ends only with a reason to give up: Stopped or Paused from the flags, or Failed when the idle
// time has run out. Without `idle` it runs until a stop. The flags are read once per kTick, which
// bounds how late a stop is noticed.
asio::awaitable<Attempt::Kind> watch_wait(Watch w, std::optional<nk::rt::Clock::duration> idle) {
  nk::rt::Clock& clock = w.vault->runtime().clock();
  const auto start = clock.now();
  for (;;) {
    co_await clock.sleep_for(kTick);
    // Tested before the idle time, so a stop in the same tick is not reported as a server that
    // went silent.
    if (w.stopping()) co_return w.stop_kind();
    if (idle && clock.now() - start >= *idle) co_return Attempt::Kind::Failed;
  }
}

// A missing, blank or "identity" coding, in any letter case, means plain bytes. Any other value
// counts as encoded, even a list such as "identity, gzip".
bool is_encoded_answer(const http::ResponseHead& head) {
  const auto coding = head.header("Content-Encoding");
  if (!coding) return false;
  const std::string c = ascii_lower(*coding);
  const auto first = c.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const auto last = c.find_last_not_of(" \t");
  return c.substr(first, last - first + 1) != "identity";
}

// The request carries a limit for connecting; the waits for the head and for each read are limited
// by watch_wait, which can also react to a stop.
http::Request vault_request(const std::string& url, const std::optional<std::string>& user_agent) {
  http::Request req;
  req.url = url;
  req.connect_timeout = kConnectTimeout;
  // open_watched follows redirects by hand, each hop through the host guard.
  req.follow_redirects = false;
  req.decompress = false;
  // The stored copy is the file as it is: a body in a content coding would
  // be stored compressed.
  req.headers.emplace_back("Accept-Encoding", "identity");
  if (user_agent) req.headers.emplace_back("User-Agent", *user_agent);
  return req;
}

// HTTP ranges name the last byte inclusively: offset 100 and length 50 ask for "bytes=100-149". A
// zero length cannot be written that way, so no header is added for it.
http::Request piece_request(const VaultPiece& piece, const std::optional<std::string>& user_agent) {
  http::Request req = vault_request(piece.url, user_agent);
  req.http1_only = true;
  if (piece.range && piece.range->second > 0)
    req.headers.emplace_back("Range", "bytes=" + std::to_string(piece.range->first) + "-" +
                                          std::to_string(piece.range->first + piece.range->second - 1));
  return req;
}

namespace {

// A race ends only when one branch succeeds, so the network's failures are
// turned into values before they race the watch.
asio::awaitable<Opened> try_open(http::Request req) {
  try {
    auto stream = co_await http::open(std::move(req));
    // The fields of Opened are stream, stop, error and refused, in this order; each path fills
    // exactly one of them.
    co_return Opened{std::move(stream), std::nullopt, {}, {}};
  } catch (const std::exception& e) {
    co_return Opened{nullptr, std::nullopt, e.what(), {}};
  }
}

// A Read with neither piece, stop nor error marks the end of the body; the read loops depend on
// telling that from a failure.
asio::awaitable<Read> try_read(http::Stream& stream) {
  try {
    auto piece = co_await stream.read();
    co_return Read{std::move(piece), std::nullopt, std::nullopt};
  } catch (const std::exception& e) {
    co_return Read{std::nullopt, std::nullopt, std::string(e.what())};
  }
}

}  // namespace

namespace {

asio::awaitable<Opened> open_once(const Watch& w, http::Request req) {
  using namespace asio::experimental::awaitable_operators;
  auto opening = try_open(std::move(req));
  auto watching = watch_wait(w, kReadTimeout);
  // Whichever finishes first ends the other: an answer cancels the watch, and a stop or time-out
  // cancels the opening.
  auto first = co_await (std::move(opening) || std::move(watching));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  // Failed can come from watch_wait only as the idle limit, so it becomes a time-out error; the
  // other kinds are passed on as a stop.
  if (std::get<1>(first) == Attempt::Kind::Failed)
    co_return Opened{nullptr, std::nullopt, std::string(errors::kTimedOut), {}};
  co_return Opened{nullptr, std::get<1>(first), {}, {}};
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request to a host other than the download's own goes only to a public
// address, the one checked here (pinned, so that a second lookup cannot land
// elsewhere). A lookup that fails is the network's fault and retried.
struct Guarded {
  // Set when the address must not be contacted, which open_watched turns into a final refusal;
  // `error` stands for a failed lookup that may succeed later. With both empty the request may go
  // out.
  std::optional<std::string> refused;
  std::optional<std::string> error;
};
asio::awaitable<Guarded> guard_host(const Watch& w, http::Request& req) {
  // The pin of the previous hop belongs to another host and must not steer this connection.
  req.pin.reset();
  auto u = nk::rt::Url::parse(req.url);
  if (!u || !u->has_host()) co_return Guarded{std::string(errors::kRedirectUnusable), {}};
  // The download's own host is exempt whatever the port: it is neither looked up nor pinned here,
  // so a server on a local network keeps working.
  if (!w.own_host.empty() && u->hostname() == w.own_host) co_return Guarded{};
  const auto port = u->port_or_default();
  if (!port) co_return Guarded{std::string(errors::kRedirectUnusable), {}};
  app_lib::safe_fetch::ProbeEnv env;
  env.resolve = w.vault->resolver();
  std::optional<std::string> failure;
  app_lib::safe_fetch::CheckedAddress checked;
  try {
    checked = co_await app_lib::safe_fetch::resolve_public_address(env, u->hostname(), *port);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    // The prefix separates a lookup that found a forbidden address, which is final, from one that
    // merely failed.
    if (failure->starts_with("BLOCKED:")) co_return Guarded{std::string(errors::kNotPublic), {}};
    co_return Guarded{{}, std::move(failure)};
  }
  req.pin = http::Request::Pin{checked.ip.to_string(), checked.port};
  co_return Guarded{};
}

}  // namespace

asio::awaitable<Opened> open_watched(Watch w, http::Request req) {
  // Redirects are followed here rather than by the client, so that every
  // hop's host passes the guard before anything connects to it.
  req.follow_redirects = false;
  // Hop 0 is the original request, so up to kMaxRedirects + 1 requests are sent before the chain
  // is given up.
  for (int hop = 0;; ++hop) {
    Guarded guarded = co_await guard_host(w, req);
    if (guarded.refused) co_return Opened{nullptr, std::nullopt, {}, std::move(guarded.refused)};
    if (guarded.error) co_return Opened{nullptr, std::nullopt, std::move(*guarded.error), {}};
    const std::string url = req.url;
    // A copy goes out so that the headers, Range and User-Agent among them, are still there for
    // the next hop.
    http::Request sent = req;
    Opened opened = co_await open_once(w, std::move(sent));
    if (!opened.stream || !is_redirect(opened.stream->head().status)) co_return opened;
    const auto location = opened.stream->head().header("Location");
    // A redirect without a target is handed back as the answer; the callers then treat its 3xx
    // status as a failure.
    if (!location) co_return opened;
    // Location may be relative, so it is resolved against the address of this hop and not against
    // the first one.
    auto next = nk::rt::Url::parse(*location, url);
    if (!next || !fetchable_address(next->href_without_fragment()))
      co_return Opened{nullptr, std::nullopt, {}, std::string(errors::kRedirectUnusable)};
    if (hop + 1 > kMaxRedirects) co_return Opened{nullptr, std::nullopt, {}, std::string(errors::kTooManyRedirects)};
    // The redirect's stream is given up before the next request opens, so its unread body does not
    // linger.
    opened.stream.reset();
    req.url = next->href_without_fragment();
  }
}

asio::awaitable<Read> read_watched(Watch w, http::Stream& stream) {
  using namespace asio::experimental::awaitable_operators;
  // With body bytes already buffered the read cannot wait: the flags are
  // tested here, and the race with a timer is spared for the reads that can.
  if (stream.buffered() > 0) {
    if (w.stopping()) co_return Read{std::nullopt, w.stop_kind(), std::nullopt};
    co_return co_await try_read(stream);
  }
  // The time limit starts anew with each read. A slow but steady body may take any length of time;
  // only a silence of kReadTimeout ends it.
  auto reading = try_read(stream);
  auto watching = watch_wait(w, kReadTimeout);
  auto got = co_await (std::move(reading) || std::move(watching));
  if (got.index() == 0) co_return std::move(std::get<0>(got));
  if (std::get<1>(got) == Attempt::Kind::Failed) co_return Read{std::nullopt, std::nullopt, std::string(errors::kTimedOut)};
  co_return Read{std::nullopt, std::get<1>(got), std::nullopt};
}

// None means a stop, with its kind in *stop; a text, possibly empty, means the status can be
// judged.
asio::awaitable<std::optional<std::string>> error_text(Watch w, http::Stream& stream, Attempt::Kind* stop) {
  std::string body;
  for (;;) {
    Read r = co_await read_watched(w, stream);
    if (r.stop) {
      *stop = *r.stop;
      co_return std::nullopt;
    }
    if (r.error) {
      // A half-read explanation is dropped, leaving the decision to the status alone.
      body.clear();
      break;
    }
    if (!r.piece) break;
    body += *r.piece;
    // Enough for the busy-account words. The test follows the append, so the text can exceed the
    // limit by one piece.
    if (body.size() > 64 * 1024) break;
  }
  co_return decode_answer_text(body, stream.head().header("Content-Type"));
}

// Fetches a playlist as text. Refusals, encoded bodies, oversized bodies and most statuses are
// final; connection failures, broken bodies, 408 and 5xx may be retried. The text is filled only
// when the outcome is Done.
asio::awaitable<Fetched> vault_fetch(Watch w, std::string url, std::optional<std::string> user_agent) {
  Opened opened = co_await open_watched(w, vault_request(url, user_agent));
  if (opened.stop) co_return Fetched{Attempt{*opened.stop, {}}, {}};
  if (opened.refused) co_return Fetched{Attempt::failed(*opened.refused), {}};
  if (!opened.stream) co_return Fetched{Attempt::retry(errors::cannot_reach(opened.error)), {}};
  http::Stream& stream = *opened.stream;
  const int status = stream.head().status;
  if (status < 200 || status > 299) {
    Attempt::Kind stop{};
    auto text = co_await error_text(w, stream, &stop);
    if (!text) co_return Fetched{Attempt{stop, {}}, {}};
    // Comes before the retry test so that 509 is not retried as an ordinary server error.
    if (is_account_busy(status, *text)) co_return Fetched{Attempt::failed(std::string(errors::kAccountBusy)), {}};
    if (is_status_retried(status)) co_return Fetched{Attempt::retry(answered(status)), {}};
    co_return Fetched{Attempt::failed(answered(status)), {}};
  }
  if (is_encoded_answer(stream.head())) co_return Fetched{Attempt::failed(std::string(errors::kEncodedAnswer)), {}};
  std::string body;
  for (;;) {
    Read r = co_await read_watched(w, stream);
    if (r.stop) co_return Fetched{Attempt{*r.stop, {}}, {}};
    if (r.error) co_return Fetched{Attempt::retry(errors::interrupted(*r.error)), {}};
    if (!r.piece) break;
    // Tested before appending, so the body held in memory stays within kMaxPlaylistBytes even when
    // no length was announced.
    if (body.size() + r.piece->size() > kMaxPlaylistBytes)
      co_return Fetched{Attempt::failed(std::string(errors::kTooLarge)), {}};
    body += *r.piece;
  }
  co_return Fetched{Attempt::done(), decode_answer_text(body, stream.head().header("Content-Type"))};
}

namespace {
struct SegmentStats {
  // Atomic because the one set of totals is shared by all downloads of the process.
  std::atomic<std::uint64_t> count{0}, ms{0}, bytes{0};
};
SegmentStats& segment_stats() {
  static SegmentStats s;
  return s;
}
}  // namespace

void record_segment_stats(nk::rt::Clock::duration elapsed, std::uint64_t length) {
  auto& s = segment_stats();
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // fetch_add returns the value before the addition, so each total below is that value plus this
  // segment's own share.
  const std::uint64_t ms_before = s.ms.fetch_add(ms);
  const std::uint64_t bytes_before = s.bytes.fetch_add(length);
  const std::uint64_t n = s.count.fetch_add(1) + 1;
  // Until 30 segments have gathered only the totals grow; then they are reset and one line is
  // logged.
  if (n < 30) return;
  s.count.store(0);
  s.ms.store(0);
  s.bytes.store(0);
  // The times of parallel requests are added up, so the speed is that of one request and not of
  // the whole download. 30 segments with 15000 ms and 60 MB together give 500 ms and 2 MB each, at
  // 4 MB/s.
  const double total_ms = static_cast<double>(ms_before + ms);
  const double mb = static_cast<double>(bytes_before + length) / 1'000'000.0;
  char line[200];
  std::snprintf(line, sizeof line, "[vault] last %llu segments: %.0f ms and %.2f MB each on average, %.2f MB/s per request",
                static_cast<unsigned long long>(n), total_ms / static_cast<double>(n), mb / static_cast<double>(n),
                mb / (std::max(total_ms, 1.0) / 1000.0));
  nk::rt::log_info(kLogTarget, line);
}

}  // namespace app_lib::vault
