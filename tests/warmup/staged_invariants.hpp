#pragma once
// Properties the reading of a staged answer keeps for any bytes a provider
// sends, for the fuzz target and its seed corpus. The first byte picks the
// piece size (4 to 67 bytes); the rest is the file.
#include "warmup/internal.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nk::test {

// Empty when every property holds; otherwise what broke.
inline std::string staged_invariant_failure(std::string_view data) {
  using namespace app_lib::warmup;
  if (data.empty()) return "";
  const std::size_t max = 4 + static_cast<unsigned char>(data[0]) % 64;
  const std::string bytes(data.substr(1));

  const std::string whole = utf8_lossy(bytes);
  if (!valid_utf8(whole)) return "the decoded text is not UTF-8";
  if (valid_utf8(bytes) && whole != bytes) return "valid UTF-8 changed in decoding";
  std::string json;
  append_json_string(json, whole);
  const auto back = nlohmann::json::parse(json, nullptr, false);
  if (!back.is_string() || back.get<std::string>() != whole) return "the JSON string does not give the text back";

  // The pieces as read_staged_piece_json cuts them, put together.
  std::string joined;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::string_view window = std::string_view(bytes).substr(at, max + 4);
    std::size_t n = window.size();
    if (n > max) {
      n = piece_end(window, max);
      if (n == 0 || n > max) return "a piece of " + std::to_string(n) + " bytes at " + std::to_string(at);
    }
    joined += utf8_lossy(std::string(window.substr(0, n)));
    at += n;
  }
  if (joined != whole) return "the pieces put together differ from the whole text";

  // The parts cut at fixed places, each found on its own.
  joined.clear();
  for (std::size_t at = 0; at < bytes.size(); at += max) {
    const std::size_t start = part_cut(bytes, at), end = part_cut(bytes, at + max);
    if (start + 3 < at || start > at || end < start) return "a part from " + std::to_string(start) + " to " + std::to_string(end);
    joined += utf8_lossy(bytes.substr(start, end - start));
  }
  if (joined != whole) return "the parts put together differ from the whole text";
  return "";
}

}  // namespace nk::test
