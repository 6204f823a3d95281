// The streaming cluster scanner. It sees the bytes of one proxied response,
// which may start anywhere in the file and arrive in pieces of any size, and
// gathers only the frames of the text subtitle tracks it was given. Video and
// audio are passed over by counting (`skip_`), never buffered; the buffer holds
// one slice of input plus at most an unfinished header or look-ahead.
//
// Every step is written so that the outcome does not depend on how the input
// was split: a step that lacks bytes leaves the state as it was and waits.
#include "matroska/ebml.hpp"
#include "matroska/matroska.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace app_lib::matroska {

namespace {

using ebml::Vint;

constexpr std::uint64_t kMaxClusterSize = 0x10000000;  // 256 MiB: larger is taken for a false match
constexpr std::uint64_t kMaxFrame = 0x40000;           // largest subtitle frame or group gathered
constexpr std::uint64_t kMaxTimestampElement = 16;
constexpr std::size_t kSimpleBlockLookahead = 11;  // track number (up to 8) + timestamp (2) + flags (1)
constexpr std::size_t kBlockGroupLookahead = 32;
constexpr std::uint64_t kDefaultCueMs = 3000;
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr unsigned char kLacingBits = 0x06;
constexpr unsigned char kClusterId[4] = {0x1F, 0x43, 0xB6, 0x75};

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// ticks × scale ÷ 10^6 without overflow; beyond 64 bits it saturates.
std::uint64_t ticks_to_ms(std::uint64_t ticks, std::uint64_t scale) {
  const unsigned __int128 ms = static_cast<unsigned __int128>(ticks) * scale / kNsPerMs;
  return ms > kU64Max ? kU64Max : static_cast<std::uint64_t>(ms);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

std::int16_t read_i16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

// The block header inside a SimpleBlock or Block: track number, relative
// timestamp, flags. None unless all of it lies within `n` bytes.
struct BlockHead {
  std::uint64_t track = 0;
  std::int16_t relative = 0;
  unsigned char flags = 0;
  std::size_t len = 0;  // bytes of the three fields
};

std::optional<BlockHead> read_block_head(const unsigned char* p, std::size_t n) {
  const Vint track = ebml::read_size(p, n);
  if (!track.ok() || track.len + 3 > n) return std::nullopt;
  BlockHead h;
  h.track = track.value;
  h.relative = read_i16(p + track.len);
  h.flags = p[track.len + 2];
  h.len = track.len + 3;
  return h;
}

// The first place where the four Cluster ID bytes begin; memchr finds the
// candidates, which keeps the search at memory speed over video data.
const unsigned char* find_cluster_id(const unsigned char* p, std::size_t n) {
  const unsigned char* end = p + n;
  for (const unsigned char* at = p; end - at >= 4;) {
    at = static_cast<const unsigned char*>(std::memchr(at, kClusterId[0], static_cast<std::size_t>(end - at - 3)));
    if (!at) return nullptr;
    if (std::memcmp(at, kClusterId, 4) == 0) return at;
    ++at;
  }
  return nullptr;
}

}  // namespace

ClusterScanState::ClusterScanState(SubtitleTrackMap subtitle_tracks, std::uint64_t timestamp_scale)
    : tracks_(std::move(subtitle_tracks)), scale_(timestamp_scale == 0 ? kDefaultScale : timestamp_scale) {}

void ClusterScanState::append(std::string_view bytes) {
  if (head_ > 0) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(bytes);
  // The ceiling is what makes a response's memory independent of its bytes;
  // should a change ever break it, the caller's guard ends this scan.
  if (buf_.size() > kBufferCeiling) throw std::logic_error("cluster scanner buffer above its ceiling");
}

void ClusterScanState::discard(std::size_t n) {
  head_ += n;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
  if (cluster_size_known_) cluster_remaining_ -= std::min<std::uint64_t>(cluster_remaining_, n);
}

void ClusterScanState::skip(std::uint64_t n) {
  const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffered()));
  discard(now);
  skip_ = n - now;
}

std::uint64_t ClusterScanState::ticks_after(std::int64_t relative) const {
  if (relative >= 0) return saturating_add(cluster_timestamp_, static_cast<std::uint64_t>(relative));
  const auto back = static_cast<std::uint64_t>(-relative);
  return cluster_timestamp_ > back ? cluster_timestamp_ - back : 0;
}

bool ClusterScanState::step(std::vector<SubtitleCue>& out) {
  if (skip_ > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, buffered()));
    discard(n);
    skip_ -= n;
    if (skip_ > 0) return false;
  }
  if (pending_) {
    const std::uint64_t missing = pending_->target - pending_->data.size();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(missing, buffered()));
    // Grows with bytes that arrived, never reserved from the stated size.
    pending_->data.append(reinterpret_cast<const char*>(front()), take);
    discard(take);
    if (pending_->data.size() < pending_->target) return false;
    if (pending_->group) finish_block_group(out);
    else finish_simple_block(out);
    pending_.reset();
    return true;
  }
  return search_mode_ ? search_step() : element_step(out);
}

bool ClusterScanState::search_step() {
  const std::size_t n = buffered();
  if (n < 4) return false;
  const unsigned char* p = front();
  const unsigned char* hit = find_cluster_id(p, n);
  if (!hit) {
    // The ID may straddle this slice and the next.
    discard(n - 3);
    return false;
  }
  const std::size_t t = static_cast<std::size_t>(hit - p);
  const Vint size = ebml::read_size(p + t + 4, n - t - 4);
  if (size.status == Vint::Status::incomplete) {
    discard(t);
    return false;
  }
  if (!size.ok() || (!size.unknown && size.value > kMaxClusterSize)) {
    discard(t + 1);
    return true;
  }
  const std::size_t child_at = t + 4 + size.len;
  const Vint child = ebml::read_id(p + child_at, n - child_at);
  if (child.status == Vint::Status::incomplete) {
    discard(t);
    return false;
  }
  if (!child.ok() || !ebml::is_cluster_child(child.value)) {
    discard(t + 1);
    return true;
  }
  discard(child_at);
  cluster_size_known_ = !size.unknown;
  cluster_remaining_ = size.unknown ? 0 : size.value;
  cluster_timestamp_ = 0;
  search_mode_ = false;
  return true;
}

bool ClusterScanState::element_step(std::vector<SubtitleCue>& out) {
  if (cluster_size_known_ && cluster_remaining_ == 0) {
    search_mode_ = true;
    return true;
  }
  const std::size_t n = buffered();
  const unsigned char* p = front();
  const Vint id = ebml::read_id(p, n);
  if (id.status == Vint::Status::incomplete) return false;
  const Vint size = id.ok() ? ebml::read_size(p + id.len, n - id.len) : Vint{};
  if (id.ok() && size.status == Vint::Status::incomplete) return false;
  if (!id.ok() || !size.ok()) {
    // A header that begins with 0x00 can never be completed; waiting for it
    // would let the buffer grow for the rest of the response. Find the next
    // cluster instead.
    search_mode_ = true;
    return true;
  }
  if (!cluster_size_known_ && !ebml::is_cluster_child(id.value)) {
    // The end of a cluster of unknown size (a new Cluster, Cues, Tags...).
    search_mode_ = true;
    return true;
  }
  const std::size_t h = id.len + size.len;
  if (size.unknown) {
    discard(h);
    search_mode_ = true;
    return true;
  }
  const std::uint64_t m = size.value;

  switch (id.value) {
    case ebml::kTimestamp: {
      if (m > kMaxTimestampElement) break;
      if (n < h + m) return false;
      const std::uint64_t value = ebml::read_uint(p + h, static_cast<std::size_t>(m));
      discard(h + static_cast<std::size_t>(m));
      cluster_timestamp_ = value;
      return true;
    }
    case ebml::kSimpleBlock: {
      const std::size_t look = static_cast<std::size_t>(std::min<std::uint64_t>(m, kSimpleBlockLookahead));
      if (n < h + look) return false;
      const auto head = read_block_head(p + h, look);
      if (!head) break;
      discard(h + head->len);
      const std::uint64_t payload = m - head->len;
      auto track = tracks_.find(head->track);
      if (track != tracks_.end() && payload <= kMaxFrame && !(head->flags & kLacingBits)) {
        Pending frame;
        frame.target = payload;
        frame.track = head->track;
        frame.ticks = ticks_after(head->relative);
        frame.is_ass = track->second;
        pending_ = std::move(frame);
      } else {
        skip(payload);
      }
      return true;
    }
    case ebml::kBlockGroup: {
      const std::size_t look = static_cast<std::size_t>(std::min<std::uint64_t>(m, kBlockGroupLookahead));
      if (n < h + look) return false;
      // A group whose Block is plainly of another track is passed over
      // without gathering it.
      const unsigned char* g = p + h;
      const Vint child = ebml::read_id(g, look);
      if (child.ok() && child.value == ebml::kBlock) {
        const Vint child_size = ebml::read_size(g + child.len, look - child.len);
        if (child_size.ok() && !child_size.unknown) {
          const std::size_t at = child.len + child_size.len;
          const auto head = read_block_head(g + at, look - at);
          if (head && !tracks_.count(head->track)) break;
        }
      }
      discard(h);
      if (m <= kMaxFrame) {
        Pending group;
        group.group = true;
        group.target = m;
        pending_ = std::move(group);
      } else {
        skip(m);
      }
      return true;
    }
    default: break;
  }
  discard(h);
  skip(m);
  return true;
}

void ClusterScanState::finish_simple_block(std::vector<SubtitleCue>& out) {
  auto text = subtitle_text(pending_->is_ass, pending_->data);
  if (!text) return;
  const std::uint64_t start = ticks_to_ms(pending_->ticks, scale_);
  out.push_back(SubtitleCue{std::move(*text), pending_->track, start, saturating_add(start, kDefaultCueMs)});
}

void ClusterScanState::finish_block_group(std::vector<SubtitleCue>& out) {
  const std::string& data = pending_->data;
  const auto* p = ebml::bytes_of(data);
  const std::size_t n = data.size();
  std::optional<std::uint64_t> duration;
  std::optional<BlockHead> block;
  std::string_view frame;
  for (std::size_t pos = 0; pos < n;) {
    const Vint id = ebml::read_id(p + pos, n - pos);
    if (!id.ok()) break;
    const Vint size = ebml::read_size(p + pos + id.len, n - pos - id.len);
    if (!size.ok()) break;
    const std::size_t start = pos + id.len + size.len;
    const std::size_t end =
        size.unknown || size.value > n - start ? n : start + static_cast<std::size_t>(size.value);
    if (id.value == ebml::kBlockDuration) {
      duration = ebml::read_uint(p + start, end - start);
    } else if (id.value == ebml::kBlock && end > start) {
      // A Block that cannot be read leaves an earlier one in place.
      if (auto head = read_block_head(p + start, end - start)) {
        block = head;
        frame = std::string_view(data).substr(start + head->len, end - start - head->len);
      }
    }
    pos = end;
  }
  if (!block || (block->flags & kLacingBits)) return;
  auto track = tracks_.find(block->track);
  if (track == tracks_.end()) return;
  auto text = subtitle_text(track->second, frame);
  if (!text) return;
  const std::uint64_t start = ticks_to_ms(ticks_after(block->relative), scale_);
  const std::uint64_t length = duration ? ticks_to_ms(*duration, scale_) : kDefaultCueMs;
  out.push_back(SubtitleCue{std::move(*text), block->track, start, saturating_add(start, length)});
}

std::vector<SubtitleCue> scan_clusters(ClusterScanState& s, std::string_view bytes) {
  std::vector<SubtitleCue> out;
  while (!bytes.empty()) {
    std::string_view slice = bytes.substr(0, ClusterScanState::kSlice);
    bytes.remove_prefix(slice.size());
    if (s.skip_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.skip_, slice.size()));
      slice.remove_prefix(n);
      s.skip_ -= n;
      if (s.cluster_size_known_) s.cluster_remaining_ -= std::min<std::uint64_t>(s.cluster_remaining_, n);
      if (slice.empty()) continue;
    }
    s.append(slice);
    while (s.step(out)) {
    }
  }
  return out;
}

}  // namespace app_lib::matroska
