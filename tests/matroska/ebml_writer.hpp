#pragma once
// A small EBML writer for byte fixtures: elements with minimal or chosen size
// fields, unknown sizes, and the Matroska pieces the readers look at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::test::ebml {

// An ID as its bytes, marker bit included (0x1A45DFA3 is four bytes).
inline std::string id(std::uint64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value);
  return out;
}

// A size field; `len` 0 picks the shortest one that is not all ones.
inline std::string size(std::uint64_t value, unsigned len = 0) {
  if (len == 0) {
    len = 1;
    while (len < 8 && value >= (std::uint64_t{1} << (7 * len)) - 1) ++len;
  }
  std::string out(len, '\0');
  std::uint64_t v = value;
  for (unsigned i = len; i-- > 0;) {
    out[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out[0] = static_cast<char>(static_cast<unsigned char>(out[0]) | (0x80 >> (len - 1)));
  return out;
}

// The size "unknown" in a field of `len` bytes (0xFF in one, 0x01FFFFFFFFFFFFFF in eight).
inline std::string unknown_size(unsigned len = 1) {
  std::string out(len, '\xFF');
  out[0] = static_cast<char>(0xFF >> (len - 1));
  return out;
}

inline std::string el(std::uint64_t element_id, std::string_view payload) {
  return id(element_id) + size(payload.size()) + std::string(payload);
}
inline std::string el_sized(std::uint64_t element_id, std::uint64_t stated, std::string_view payload,
                            unsigned len = 0) {
  return id(element_id) + size(stated, len) + std::string(payload);
}
inline std::string el_unknown(std::uint64_t element_id, std::string_view payload, unsigned len = 8) {
  return id(element_id) + unknown_size(len) + std::string(payload);
}

// Big-endian, shortest (0 is one byte), or exactly `len` bytes.
inline std::string uint_bytes(std::uint64_t v, unsigned len = 0) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  } while (v);
  while (len && out.size() < len) out.insert(out.begin(), '\0');
  return out;
}
inline std::string uint_el(std::uint64_t element_id, std::uint64_t v) { return el(element_id, uint_bytes(v)); }

// ---- Matroska ------------------------------------------------------------------

inline std::string ebml_header() {
  return el(0x1A45DFA3, uint_el(0x4286, 1) + el(0x4282, "matroska") + uint_el(0x4287, 4) + uint_el(0x4285, 2));
}
inline std::string segment(std::string_view children) { return el_sized(0x18538067, children.size(), children, 8); }
inline std::string segment_unknown(std::string_view children) { return el_unknown(0x18538067, children); }
inline std::string info(std::optional<std::uint64_t> scale, std::string_view more = {}) {
  std::string p = scale ? uint_el(0x2AD7B1, *scale) : "";
  return el(0x1549A966, p + el(0x4D80, "fixture") + std::string(more));
}
inline std::string void_el(std::size_t payload) { return el(0xEC, std::string(payload, '\0')); }

struct Track {
  std::optional<std::uint64_t> number;
  std::optional<std::uint64_t> type;
  std::optional<std::string> codec;
  std::optional<std::string> language;
  std::optional<std::string> language_ietf;
  std::optional<std::string> name;
  std::optional<std::uint64_t> flag_default;
};

inline std::string track_entry(const Track& t) {
  std::string p;
  if (t.number) p += uint_el(0xD7, *t.number);
  p += uint_el(0x73C5, 0x1234);  // TrackUID, skipped by the reader
  if (t.type) p += uint_el(0x83, *t.type);
  if (t.codec) p += el(0x86, *t.codec);
  if (t.flag_default) p += uint_el(0x88, *t.flag_default);
  if (t.language) p += el(0x22B59C, *t.language);
  if (t.language_ietf) p += el(0x22B59D, *t.language_ietf);
  if (t.name) p += el(0x536E, *t.name);
  return el(0xAE, p);
}

inline std::string tracks(const std::vector<Track>& list) {
  std::string p;
  for (const auto& t : list) p += track_entry(t);
  return el(0x1654AE6B, p);
}

// A file's front: EBML header, Segment of known size, Info, Tracks.
inline std::string front(const std::vector<Track>& list, std::uint64_t scale = 1000000) {
  return ebml_header() + segment(info(scale) + tracks(list));
}

// ---- clusters ---------------------------------------------------------------------

inline std::string block_body(std::uint64_t track, std::int16_t relative, unsigned char flags, std::string_view data) {
  const auto rel = static_cast<std::uint16_t>(relative);
  std::string p = size(track);
  p += static_cast<char>(rel >> 8);
  p += static_cast<char>(rel & 0xFF);
  p += static_cast<char>(flags);
  p += data;
  return p;
}
inline std::string simple_block(std::uint64_t track, std::int16_t relative, std::string_view data,
                                unsigned char flags = 0x80) {
  return el(0xA3, block_body(track, relative, flags, data));
}
inline std::string block_group(std::uint64_t track, std::int16_t relative, std::string_view data,
                               std::optional<std::uint64_t> duration = std::nullopt, unsigned char flags = 0) {
  std::string p = el(0xA1, block_body(track, relative, flags, data));
  if (duration) p += uint_el(0x9B, *duration);
  return el(0xA0, p);
}
inline std::string timestamp(std::uint64_t ticks) { return uint_el(0xE7, ticks); }
inline std::string cluster(std::uint64_t ticks, std::string_view children) {
  return el(0x1F43B675, timestamp(ticks) + std::string(children));
}
inline std::string cluster_unknown(std::uint64_t ticks, std::string_view children) {
  return el_unknown(0x1F43B675, timestamp(ticks) + std::string(children));
}
inline std::string crc32_el() { return el(0xBF, std::string("\x01\x02\x03\x04", 4)); }
inline std::string cues_el(std::string_view payload = std::string(12, '\x11')) { return el(0x1C53BB6B, payload); }

// ASS event fields as Matroska stores them: ReadOrder, Layer, Style, Name,
// MarginL, MarginR, MarginV, Effect, Text.
inline std::string ass_event(std::string_view text, int read_order = 0) {
  return std::to_string(read_order) + ",0,Default,,0,0,0,," + std::string(text);
}

}  // namespace nk::test::ebml
