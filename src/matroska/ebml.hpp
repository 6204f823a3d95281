#pragma once
// EBML variable-length integers and the element IDs this folder acts on. Shared
// by the header reader and the cluster scanner, which differ only in what they
// do when a header cannot be read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::matroska::ebml {

inline constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3;
inline constexpr std::uint64_t kSegment = 0x18538067;
inline constexpr std::uint64_t kInfo = 0x1549A966;
inline constexpr std::uint64_t kTimestampScale = 0x2AD7B1;
inline constexpr std::uint64_t kTracks = 0x1654AE6B;
inline constexpr std::uint64_t kCluster = 0x1F43B675;
inline constexpr std::uint64_t kTrackEntry = 0xAE;
inline constexpr std::uint64_t kTrackNumber = 0xD7;
inline constexpr std::uint64_t kTrackType = 0x83;
inline constexpr std::uint64_t kCodecId = 0x86;
inline constexpr std::uint64_t kFlagDefault = 0x88;
inline constexpr std::uint64_t kLanguage = 0x22B59C;
inline constexpr std::uint64_t kLanguageIetf = 0x22B59D;
inline constexpr std::uint64_t kName = 0x536E;

inline constexpr std::uint64_t kTimestamp = 0xE7;
inline constexpr std::uint64_t kSimpleBlock = 0xA3;
inline constexpr std::uint64_t kBlockGroup = 0xA0;
inline constexpr std::uint64_t kBlock = 0xA1;
inline constexpr std::uint64_t kBlockDuration = 0x9B;
inline constexpr std::uint64_t kCrc32 = 0xBF;
inline constexpr std::uint64_t kVoid = 0xEC;
inline constexpr std::uint64_t kSilentTracks = 0x5854;

// The elements that may open a cluster found by search and that continue a
// cluster of unknown size.
inline bool is_cluster_child(std::uint64_t id) {
  return id == kBlockGroup || id == kSimpleBlock || id == kCrc32 || id == kTimestamp || id == kVoid ||
         id == kSilentTracks;
}

struct Vint {
  enum class Status { ok, incomplete, invalid };
  Status status = Status::incomplete;
  unsigned len = 0;         // bytes of the field
  std::uint64_t value = 0;  // an ID with its marker bit; a size without it
  bool unknown = false;     // a size whose value bits are all ones

  bool ok() const { return status == Status::ok; }
};

// The first byte decides the length: one more than its leading zero bits. A
// first byte 0 is invalid; a field that runs past `n` is incomplete (as is an
// empty input).
inline unsigned vint_length(unsigned char first) {
  unsigned len = 1;
  for (unsigned char mask = 0x80; mask && !(first & mask); mask >>= 1) ++len;
  return len;
}

// The length of the field at p when it lies whole within n bytes; otherwise
// 0, with `v` saying why.
inline unsigned whole_field(const unsigned char* p, std::size_t n, Vint& v) {
  if (n == 0) return 0;
  if (p[0] == 0) {
    v.status = Vint::Status::invalid;
    return 0;
  }
  const unsigned len = vint_length(p[0]);
  return len > n ? 0 : len;
}

inline Vint read_id(const unsigned char* p, std::size_t n) {
  Vint v;
  const unsigned len = whole_field(p, n, v);
  if (len == 0) return v;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < len; ++i) value = (value << 8) | p[i];
  v.status = Vint::Status::ok;
  v.len = len;
  v.value = value;
  return v;
}

inline Vint read_size(const unsigned char* p, std::size_t n) {
  Vint v;
  const unsigned len = whole_field(p, n, v);
  if (len == 0) return v;
  // The marker bit goes; for an 8-byte field the first byte holds no value bits.
  std::uint64_t value = len == 8 ? 0 : (p[0] & (0xFFu >> len));
  for (unsigned i = 1; i < len; ++i) value = (value << 8) | p[i];
  const std::uint64_t all_ones = (std::uint64_t{1} << (7 * len)) - 1;
  v.status = Vint::Status::ok;
  v.len = len;
  v.value = value;
  v.unknown = value == all_ones;
  return v;
}

// Big-endian over every byte; a payload longer than 8 bytes keeps its last 8.
inline std::uint64_t read_uint(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

inline const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace app_lib::matroska::ebml

namespace app_lib::matroska {

// The TimestampScale a segment has when its Info does not say (nanoseconds per tick).
inline constexpr std::uint64_t kDefaultScale = 1000000;

// Payload bytes as UTF-8 with every invalid sequence replaced by U+FFFD (one
// per maximal invalid subpart, as browsers decode).
std::string decode_utf8_lossy(std::string_view bytes);

// CodecID, Language, Name...: decoded, control characters dropped, at most 200
// characters.
std::string read_ebml_string(std::string_view payload);

}  // namespace app_lib::matroska
