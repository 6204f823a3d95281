#pragma once
// Readers for Matroska and WebM bytes fetched from a remote title: the front
// of the file (track list and timestamp scale), the text of one subtitle frame,
// and a streaming scanner that finds the text subtitle frames in clusters as
// the bytes of any byte range pass by.
//
// Everything here reads outside bytes and none of it reports an error: what
// cannot be read ends a walk or yields nothing. No size read from the file is
// ever used to allocate; elements are walked over by counting, and the few
// pieces that are gathered (subtitle frames) grow only with bytes that have
// actually arrived, under a fixed ceiling.
//
// Depends on the standard library only, so that the fuzz targets build it with
// any compiler.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::matroska {

// ---- front of the file -------------------------------------------------------

inline constexpr std::uint8_t kTrackVideo = 1;
inline constexpr std::uint8_t kTrackAudio = 2;
inline constexpr std::uint8_t kTrackSubtitle = 17;

struct MatroskaTrack {
  std::uint64_t number = 0;
  std::uint8_t type = 0;  // the lowest 8 bits of TrackType
  std::string codec;      // empty when the entry names none
  std::optional<std::string> language;  // LanguageIETF, else Language
  std::optional<std::string> name;
  bool default_flag = true;  // FlagDefault; true when the entry has none

  friend bool operator==(const MatroskaTrack&, const MatroskaTrack&) = default;
};

struct MatroskaHeader {
  std::vector<MatroskaTrack> tracks;  // of the last Tracks element read
  // Nanoseconds per tick: 1000000 when none was read; 0 is kept as read.
  std::uint64_t timestamp_scale = 1000000;
};

// The track list and scale from the first bytes of a file. Present once a
// Tracks element was reached (even an empty one) before the first Cluster;
// absent when the bytes do not start with an EBML header followed directly by
// a Segment.
std::optional<MatroskaHeader> parse_matroska_header(std::string_view bytes);

// A TrackEntry of the front of a file and where its ID byte lies, counted from
// the file's first byte.
struct TrackEntryAt {
  std::uint64_t offset = 0;
  MatroskaTrack track;
};

struct FrontTrackEntries {
  // False while the bytes end before the first Tracks element is whole (or
  // before the walk reaches it or a Cluster): more bytes may change the answer.
  bool complete = false;
  // The entries of known size of that Tracks element, in file order.
  std::vector<TrackEntryAt> entries;
};

// The TrackEntry elements of the first Tracks element, read from the front of
// a file as far as it has arrived. Complete with no entries when the bytes are
// not Matroska, a header cannot be read, or a Cluster or an element of unknown
// size comes first.
FrontTrackEntries locate_track_entries(std::string_view front);

// ---- text --------------------------------------------------------------------

// The display text of one subtitle frame: ASS/SSA event fields (after the 8th
// comma, override blocks dropped, \N \h \n turned into text) or plain UTF-8
// (line ends normalised). None for a frame that gives no cue.
std::optional<std::string> subtitle_text(bool is_ass, std::string_view payload);

// The characters of `text` (valid UTF-8) that are not control characters
// (U+0000-U+001F, U+007F-U+009F), stopping after `limit` characters kept.
std::string strip_control_chars(std::string_view text, std::size_t limit);

// ---- clusters ----------------------------------------------------------------

struct SubtitleCue {
  std::string text;
  std::uint64_t track_number = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  friend bool operator==(const SubtitleCue&, const SubtitleCue&) = default;
};

// Track number to whether the track is ASS/SSA (true) or plain UTF-8 (false).
using SubtitleTrackMap = std::map<std::uint64_t, bool>;

// The state of one streaming scan. The bytes of a response may begin anywhere
// in a file and arrive in pieces of any size; the scanner finds its footing at
// the next plausible Cluster and keeps what it needs between calls. Its buffer
// holds at most one slice plus an unfinished element header.
class ClusterScanState {
public:
  // The largest piece of input handled in one step.
  static constexpr std::size_t kSlice = 16384;
  // The ceiling of `buffered()`: a slice plus the longest header and look-ahead.
  static constexpr std::size_t kBufferCeiling = kSlice + 64;

  // A scale of 0 counts as 1000000.
  ClusterScanState(SubtitleTrackMap subtitle_tracks, std::uint64_t timestamp_scale);

  // Bytes received and not yet consumed.
  std::size_t buffered() const { return buf_.size() - head_; }
  // Bytes of a subtitle frame gathered so far.
  std::size_t collected() const { return pending_ ? pending_->data.size() : 0; }
  bool searching() const { return search_mode_; }

private:
  friend std::vector<SubtitleCue> scan_clusters(ClusterScanState& s, std::string_view bytes);

  struct Pending {
    bool group = false;  // a BlockGroup, else a SimpleBlock payload
    std::string data;
    std::uint64_t target = 0;  // bytes to gather
    std::uint64_t track = 0;   // SimpleBlock only
    std::uint64_t ticks = 0;   // SimpleBlock only
    bool is_ass = false;       // SimpleBlock only
  };

  // One step over the buffer; false when it needs more bytes.
  bool step(std::vector<SubtitleCue>& out);
  bool search_step();
  bool element_step(std::vector<SubtitleCue>& out);
  void append(std::string_view bytes);
  void discard(std::size_t n);
  void skip(std::uint64_t n);
  void finish_simple_block(std::vector<SubtitleCue>& out);
  void finish_block_group(std::vector<SubtitleCue>& out);
  std::uint64_t ticks_after(std::int64_t relative) const;
  const unsigned char* front() const { return reinterpret_cast<const unsigned char*>(buf_.data()) + head_; }

  SubtitleTrackMap tracks_;
  std::uint64_t scale_;
  bool cluster_size_known_ = false;
  std::uint64_t cluster_remaining_ = 0;
  std::string buf_;
  std::size_t head_ = 0;  // consumed bytes at the front of buf_
  std::optional<Pending> pending_;
  std::uint64_t cluster_timestamp_ = 0;
  std::uint64_t skip_ = 0;
  bool search_mode_ = true;
};

// The cues of the text subtitle frames completed by these bytes, in frame
// order. Never fails on any input; the state carries over to the next call.
std::vector<SubtitleCue> scan_clusters(ClusterScanState& s, std::string_view bytes);

}  // namespace app_lib::matroska
