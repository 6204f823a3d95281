// Text out of Matroska bytes: lossy UTF-8, the string-element rule and the
// display text of subtitle frames.
#include "matroska/ebml.hpp"
#include "matroska/matroska.hpp"

namespace app_lib::matroska {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Counts characters kept, not bytes, so a string of four-byte characters can still take 800 bytes.
constexpr std::size_t kStringLimit = 200;
constexpr std::size_t kAssFieldsBeforeText = 8;

// One code point of valid UTF-8 at `i` (as decode_utf8_lossy writes it).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Nothing is validated here: `i` must be below the size and stand on a lead byte, which holds
  // for output of decode_utf8_lossy.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const unsigned len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The shifted mask keeps the lead's payload bits. For E2 80 A8, len is 3 and the mask 0x0F, so
  // cp goes 0x2, 0x80, 0x2028.
  char32_t cp = b & (0x7F >> len);
  for (unsigned k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// [first, last) of `s` without white space at the chosen ends.
std::string_view trim(std::string_view s, bool front) {
  // `begin` at the size means nothing visible has been seen yet, and `end` moves past each visible
  // character, so it stays 0 for blank input. The result is a view into `s`.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_code_point(s, i))) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (end == 0) return {};
  return front ? s.substr(begin, end - begin) : s.substr(0, end);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  // A single pass: replacements are not searched again. `from` must not be empty, or `pos` would
  // never advance; it also makes `pos == 0` below mean no match.
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::optional<std::string> ass_text(std::string_view payload) {
  const std::string decoded = decode_utf8_lossy(payload);
  std::size_t pos = 0;
  // In "0,0,Default,,0,0,0,,Hi, you" the eighth comma stands before "Hi", and the later comma
  // stays in the text. With fewer than eight the frame gives no cue.
  for (std::size_t commas = 0; commas < kAssFieldsBeforeText; ++commas) {
    pos = decoded.find(',', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  // Override blocks ({\i1}, {\pos(10,10)}) are styling, not text.
  std::string text;
  // Blocks do not nest: the first } closes one, and an unclosed { drops the rest. Comparing bytes
  // works because UTF-8 uses no ASCII byte inside a longer character.
  bool in_block = false;
  for (std::size_t i = pos; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (c == '{') in_block = true;
    else if (c == '}') in_block = false;
    else if (!in_block) text += c;
  }
  replace_all(text, "\\N", "\n");
  replace_all(text, "\\h", "\xC2\xA0");
  replace_all(text, "\\n", " ");
  // Trimming follows the replacements so that breaks and no-break spaces made from escapes at
  // either end go too.
  std::string_view kept = trim(text, true);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::optional<std::string> plain_text(std::string_view payload) {
  std::string text = decode_utf8_lossy(payload);
  // Pairs must go first; otherwise "a\r\nb" would end up with two line feeds.
  replace_all(text, "\r\n", "\n");
  replace_all(text, "\r", "\n");
  // Leading white space is kept; only the end is trimmed.
  std::string_view kept = trim(text, false);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    unsigned need = 0;
    // These bounds apply to the first continuation byte only. The narrowed ones keep out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lower = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, upper = 0x9F;
    else if (b == 0xF0) need = 3, lower = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, upper = 0x8F;
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The lead and every continuation byte that fits form one invalid
    // subpart when the sequence breaks off; the byte that broke it starts anew.
    std::size_t k = 1;
    // For E2 82 41 the loop stops at k = 2: one replacement is written, and 41 is then read as
    // "A".
    for (; k <= need && i + k < n; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
    }
    if (k == need + 1) out.append(bytes.substr(i, k));
    else out += kReplacement;
    i += k;
  }
  return out;
}

std::string strip_control_chars(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < limit;) {
    const std::size_t at = i;
    if (is_control(next_code_point(text, i))) continue;
    out.append(text.substr(at, i - at));
    ++kept;
  }
  return out;
}

std::string read_ebml_string(std::string_view payload) {
  // Decoding comes first because strip_control_chars needs valid UTF-8.
  return strip_control_chars(decode_utf8_lossy(payload), kStringLimit);
}

std::optional<std::string> subtitle_text(bool is_ass, std::string_view payload) {
  return is_ass ? ass_text(payload) : plain_text(payload);
}

}  // namespace app_lib::matroska
