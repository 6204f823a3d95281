/*
 * Turns a child's error stream into a short list of text lines that error messages can quote. One
 * coroutine splits the reads into lines, carrying an unfinished one over to the next read, checks
 * each as UTF-8 and pushes it into the tail. The tail has its own mutex, so its text can be asked
 * for while reading goes on.
 */
#include "shared/stderr_tail.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace app_lib {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadBuffer = 8192;
// A diagnostic line longer than this is cut: the tail is for people to read.
constexpr std::size_t kMaxLine = 4096;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence's last byte sits at i + n and must exist: a lone E2 82 at the end (n = 2, size
    // 2) is refused.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Refuses code points written longer than needed (C0 80 decodes to 0, below 0x80), those past
    // the Unicode range, and surrogates (ED A0 80 decodes to 0xd800).
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

void StderrTail::push(std::string line) {
  std::lock_guard lock(mu_);
  if (lines_.size() >= kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string StderrTail::suffix() const {
  std::lock_guard lock(mu_);
  if (lines_.empty()) return {};
  std::string out = " (";
  bool first = true;
  for (const auto& l : lines_) {
    if (!first) out += " | ";
    out += l;
    first = false;
  }
  out += ")";
  return out;
}

asio::awaitable<void> collect_stderr_lines(int fd, StderrTail& tail) {
  asio::posix::stream_descriptor err(co_await asio::this_coro::executor, fd);
  std::vector<char> buf(kReadBuffer);
  std::string line;
  bool overlong = false;
  auto take_line = [&]() -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    // An empty line is kept too and takes one of the tail's places.
    tail.push(std::move(line));
    line.clear();
    overlong = false;
    return true;
  };
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await err.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    std::string_view data(buf.data(), n);
    while (!data.empty()) {
      const auto nl = data.find('\n');
      const std::string_view part = data.substr(0, nl);
      if (!overlong) {
        line.append(part.substr(0, kMaxLine > line.size() ? kMaxLine - line.size() : 0));
        if (line.size() >= kMaxLine) {
          // The flag has to outlive the cut, which can leave the line shorter than the limit
          // again. With 4,095 ASCII bytes and the first byte of a two-byte character, that byte is
          // dropped; without the flag the next read would append the rest of the character.
          overlong = true;
          // Cut at a character boundary, so the kept part is still text.
          while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) line.pop_back();
          if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xc0) line.pop_back();
        }
      }
      // The unfinished line stays in `line`, and the next read continues it.
      if (nl == std::string_view::npos) break;
      // A line that is not text ends the collection; what was kept stays.
      if (!take_line()) co_return;
      data.remove_prefix(nl + 1);
    }
  }
  // The stream ended without a final line feed; a remainder that is not valid UTF-8 is dropped.
  if (!line.empty()) take_line();
}

}  // namespace app_lib
