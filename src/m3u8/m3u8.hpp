#pragma once
// HLS playlists (RFC 8216) as the vault keeps them offline: telling a master
// playlist from a media playlist, reading tag attributes, listing variants,
// renditions, segments, keys and the initialisation section, choosing the one
// variant to save, resolving addresses, and rewriting both kinds of playlist so
// that they name local files.
//
// Everything here is a function of its arguments: no state, no input or
// output, no errors. What cannot be read becomes a default or an absent value
// and the caller decides what that means.
//
// Byte ranges are read (each segment's, and the map's), so that a saved copy
// fetches each range once; the rewrite can drop them when every range is
// kept as a file of its own. Deliberately not handled: I-frame and session tags (left out of a rewritten master),
// discontinuities and live playlists (every tag not named here is copied as
// it stands in a media playlist). A key whose URI is not a quoted string keeps
// its remote address in the rewrite, as a segment line beyond the given names
// does.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::m3u8 {

// Attribute names in ASCII upper case; values trimmed, quotes removed.
using AttributeMap = std::map<std::string, std::string>;

struct HlsVariant {
  std::string uri;  // the address line after the tag, trimmed, unresolved
  std::uint64_t bandwidth = 0;
  std::optional<std::uint64_t> average_bandwidth;
  std::optional<std::string> resolution;
  std::optional<std::string> audio;      // audio group id
  std::optional<std::string> subtitles;  // subtitle group id
};

enum class HlsRenditionType { Audio, Subtitles, Other };

struct HlsRendition {
  HlsRenditionType kind = HlsRenditionType::Other;
  std::string group_id;
  std::optional<std::string> language;
  std::optional<std::string> name;
  bool is_default = false;
  std::optional<std::string> uri;  // absent when missing or empty
};

struct HlsMasterPlaylist {
  std::vector<HlsVariant> variants;
  std::vector<HlsRendition> renditions;
};

// (offset, length) inside the addressed resource.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct HlsMediaPlaylist {
  std::vector<std::string> segments;  // every address line, trimmed
  // One per segment: the EXT-X-BYTERANGE before it, its offset filled in
  // from the previous range of the same address when the tag omits it.
  std::vector<std::optional<ByteRange>> segment_ranges;
  std::optional<ByteRange> map_range;  // the BYTERANGE of the map named by map_uri
  std::vector<std::string> keys;      // the URI of every key line that names one
  std::optional<std::string> map_uri;  // of the last map line with a URI (an empty one counts)
  double duration = 0;                 // seconds, the sum of every EXTINF
};

bool is_master_playlist(std::string_view text);
AttributeMap parse_attribute_list(std::string_view line);
HlsMasterPlaylist parse_master_playlist(std::string_view text);
HlsMediaPlaylist parse_media_playlist(std::string_view text);

std::optional<std::uint32_t> variant_height(const HlsVariant& variant);
// The variant of the greatest height not above the limit (ties: the higher
// bandwidth, then the later one); when all are taller, the smallest (ties: the
// lower bandwidth, then the earlier one); without any height, the highest
// bandwidth (ties: the later one). None only for an empty list.
const HlsVariant* choose_variant(const std::vector<HlsVariant>& variants, std::uint32_t height_limit);

// The reference resolved against an absolute base address, serialised by the
// URL Standard; none when the base is not absolute or the reference does not resolve.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// The line with the value of its first quoted URI attribute replaced; the
// line unchanged when it has no complete one.
std::string replace_uri_attribute(std::string_view line, std::string_view value);

// Keeps the entries of the chosen variant (its address becoming local_path)
// and the renditions found in the map (their URI becoming the mapped path);
// leaves out every other entry and every other tag that carries an address.
std::string rewrite_master_playlist(std::string_view text, std::string_view chosen_uri, std::string_view local_path,
                                    const std::map<std::string, std::string>& renditions);
// Names the i-th segment, the k-th key and every initialisation section by the
// given local names, in the order parse_media_playlist lists them.
// With drop_byte_ranges, EXT-X-BYTERANGE lines and the map's BYTERANGE
// attribute are left out: each named piece then holds its range alone.
std::string rewrite_media_playlist(std::string_view text, const std::vector<std::string>& segment_names,
                                   const std::optional<std::string>& init_name,
                                   const std::vector<std::string>& key_names, bool drop_byte_ranges = false);

}  // namespace app_lib::m3u8
