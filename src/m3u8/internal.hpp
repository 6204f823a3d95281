#pragma once
// What the parsers and the rewriters share, so that both read a playlist the
// same way: its lines, the white space around them, the tag prefixes, the
// address lines and the key lines that name a key.
#include "m3u8/m3u8.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace app_lib::m3u8::detail {

inline constexpr std::string_view kStreamInfTag = "#EXT-X-STREAM-INF";
inline constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF:";
inline constexpr std::string_view kMedia = "#EXT-X-MEDIA:";
inline constexpr std::string_view kExtinf = "#EXTINF:";
inline constexpr std::string_view kMap = "#EXT-X-MAP:";
inline constexpr std::string_view kKey = "#EXT-X-KEY:";
inline constexpr std::string_view kByteRange = "#EXT-X-BYTERANGE:";
inline constexpr std::string_view kQuotedUri = "URI=\"";

// The lines of a playlist without their ends: split at each line feed, a
// carriage return just before it belonging to the end; a last piece without a
// line feed is a line unless empty. A lone carriage return ends nothing.
std::vector<std::string_view> split_lines(std::string_view text);

// Without the Unicode White_Space characters at the ends (or at the start
// only). A byte-order mark is not white space; bytes that are not UTF-8 are
// never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A trimmed line that is neither empty nor a tag or comment.
inline bool is_address_line(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() != '#'; }

// The first address line at or after `from`: the line a variant tag's entry
// ends with. The lines before it (blank lines, comments, other tags) belong to
// the entry uninterpreted.
std::optional<std::size_t> find_address_line(const std::vector<std::string_view>& lines, std::size_t from);

// The key a trimmed line names: its URI attribute when the line is a key tag
// and the URI is there and not empty. The media parser lists exactly these
// keys and the media rewriter counts exactly these lines, so a key line
// without an address (METHOD=NONE, or URI="") never shifts the names of the
// keys after it.
std::optional<std::string> key_line_uri(std::string_view trimmed);

// A decimal floating-point number (sign, fraction, exponent); none for
// anything else, infinities and NaN included.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace app_lib::m3u8::detail
