#pragma once
// Small text helpers shared by the protocol code (header names, URL pieces,
// bodies read as text): never locale-dependent.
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

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD:
// the text a page holds after decoding them (the Encoding Standard's decoder).
std::string utf8_lossy(std::string_view bytes);

}  // namespace nk::rt
