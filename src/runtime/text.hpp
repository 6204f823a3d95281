#pragma once
// Small text helpers shared by the protocol code (header names, URL pieces,
// bodies read as text): never locale-dependent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nk::rt {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One or more ASCII digits with an optional leading "+", read as a number no
// larger than `max`; none for anything else (a sign alone, "-", an overflow).
inline std::optional<std::uint64_t> parse_plain_unsigned(std::string_view s, std::uint64_t max = UINT64_MAX) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD:
// the text a page holds after decoding them (the Encoding Standard's decoder).
std::string utf8_lossy(std::string_view bytes);

}  // namespace nk::rt
