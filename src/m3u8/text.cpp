// The playlist text as the parsers and rewriters see it: lines, white space
// and the numbers in tag attributes.
#include "m3u8/internal.hpp"

#include <charconv>
#include <string>

namespace app_lib::m3u8::detail {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point encoded by s[0..n) when those bytes are one well-formed
// UTF-8 sequence; none otherwise.
std::optional<char32_t> decode(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  if (n == 1) return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
  char32_t c;
  if (n == 2 && (b(0) & 0xE0) == 0xC0) c = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  else if (n == 3 && (b(0) & 0xF0) == 0xE0) c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  else return std::nullopt;  // no White_Space character needs four bytes
  // Overlong forms are not the character they seem to spell.
  if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800)) return std::nullopt;
  return c;
}

// Bytes of white space at the start of s (0 when none).
std::size_t leading_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (auto c = decode(s.substr(0, n))) return is_white_space(*c) ? n : 0;
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const auto lead = static_cast<unsigned char>(s[s.size() - n]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the sequence starts further back
    auto c = decode(s.substr(s.size() - n));
    return c && is_white_space(*c) ? n : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::string> key_line_uri(std::string_view trimmed) {
  if (!starts_with(trimmed, kKey)) return std::nullopt;
  auto attrs = parse_attribute_list(trimmed);
  auto it = attrs.find("URI");
  if (it == attrs.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<double> parse_decimal(std::string_view s) {
  // Checked by hand first: from_chars would also take "inf", "nan" and hex.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t body = i;
  std::size_t whole = digits(), fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no sign of its own: it reads the text after it.
  const std::string_view plain = s.substr(body);
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // Beyond what a double holds (1e999, 1e-999): unreadable, like any other
  // text that gives no usable duration.
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace app_lib::m3u8::detail
