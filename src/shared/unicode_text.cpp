#include "shared/unicode_text.hpp"

#include <cstdint>

namespace app_lib {

namespace {

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length the lead byte announces and the range its second byte must
    // fall in (which rules out overlong forms, surrogates and values above
    // U+10FFFF); later bytes are plain continuation bytes.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c >= 0xe0 && c <= 0xef) len = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    std::size_t good = 1;
    while (len > 0 && good < len && i + good < s.size()) {
      const auto cc = static_cast<unsigned char>(s[i + good]);
      if (good == 1 ? (cc < lo || cc > hi) : (cc & 0xc0) != 0x80) break;
      ++good;
    }
    if (len > 0 && good == len) {
      out.append(s.substr(i, len));
    } else {
      // One replacement for the longest start of a sequence that was valid.
      out += "\xef\xbf\xbd";
    }
    i += good;
  }
  return out;
}

std::size_t white_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() - i < 2) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  // U+0085, U+00A0
  if (c == 0xc2) return c1 == 0x85 || c1 == 0xa0 ? 2 : 0;
  if (s.size() - i < 3) return 0;
  const auto c2 = static_cast<unsigned char>(s[i + 2]);
  // U+1680
  if (c == 0xe1) return c1 == 0x9a && c2 == 0x80 ? 3 : 0;
  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
  if (c == 0xe2 && c1 == 0x80) return c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf ? 3 : 0;
  if (c == 0xe2 && c1 == 0x81) return c2 == 0x9f ? 3 : 0;
  // U+3000
  if (c == 0xe3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  for (std::size_t n; (n = white_space_at(s, 0)) > 0;) s.remove_prefix(n);
  // The end of the last character that is not white space.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = white_space_at(s, i)) {
      i += n;
      continue;
    }
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
    end = i;
  }
  return s.substr(0, end);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return s.substr(0, i);
}

}  // namespace app_lib
