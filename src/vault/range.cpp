// The pure parts of the playback server's answers: the Range header, the
// content type of a path, and the origins CORS answers.
#include "vault/internal.hpp"

#include "runtime/text.hpp"

namespace app_lib::vault {

namespace {

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> position(std::string_view s) { return nk::rt::parse_plain_unsigned(s); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value, std::uint64_t size) {
  if (size == 0) return std::nullopt;
  value = trim_space(value);
  // The unit is case-insensitive (RFC 9110, 14.1): "Bytes=0-1" is a range too.
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !nk::rt::ascii_iequals(value.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto from = trim_space(value.substr(0, dash));
  const auto to = trim_space(value.substr(dash + 1));
  // One range only: a list fails in the number after the first dash.
  if (from.empty()) {
    // The suffix form "-N": the last N bytes (all of them when N exceeds the
    // size); "-0" asks for nothing and cannot be satisfied.
    auto n = position(to);
    if (!n || *n == 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{*n >= size ? 0 : size - *n, size - 1};
  }
  auto first = position(from);
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (!to.empty()) {
    auto l = position(to);
    if (!l) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  if (last < *first) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{*first, last};
}

std::string_view vault_mime_type(std::string_view path) {
  std::string lower(path);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ends_with(lower, ".m3u8") || ends_with(lower, ".m3u")) return "application/vnd.apple.mpegurl";
  if (ends_with(lower, ".ts")) return "video/mp2t";
  if (ends_with(lower, ".vtt")) return "text/vtt";
  if (ends_with(lower, ".mkv")) return "video/x-matroska";
  if (ends_with(lower, ".webm")) return "video/webm";
  return "video/mp4";
}

bool is_page_origin(std::string_view origin) {
  // The framework serves the embedded pages under its custom scheme only;
  // no http or https origin carries them, so none is let in.
  return origin == "app://localhost";
}

}  // namespace app_lib::vault
