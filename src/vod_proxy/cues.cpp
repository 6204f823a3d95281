// Subtitle cues out of the proxied bytes: the per-response extraction state,
// the per-session de-duplication, the two event payloads and the track lists.
#include "vod_proxy/internal.hpp"

#include "runtime/log.hpp"

#include <cstring>

namespace app_lib::vod_proxy {

// The events' and the registration's keys go out in the order written.
using json = nlohmann::ordered_json;
namespace mkv = app_lib::matroska;

// ---- the probe's cell and the sink -----------------------------------------------

bool ProbeCell::set(TrackProbeResult result) {
  // The first result wins: a later call returns false and leaves the stored one as it is. The flag
  // is raised with release order after value_ is filled, so a thread that sees it through an
  // acquire load also sees the complete result.
  std::lock_guard lock(mu_);
  if (value_) return false;
  value_ = std::make_unique<const TrackProbeResult>(std::move(result));
  ready_.store(true, std::memory_order_release);
  return true;
}

// Without an emitter the event is dropped silently. A std::exception from the emitter costs this
// one event and a log line, and does not reach the code that was delivering cues.
void VodEventSink::send(std::string_view event, const json& payload) const {
  if (!emit_) return;
  try {
    emit_(event, payload);
  } catch (const std::exception& e) {
    nk::rt::log_warn(kLogTarget, std::string("[vod-proxy] failed to emit event: ") + e.what());
  }
}

// ---- track lists --------------------------------------------------------------------

namespace {

// The text codecs whose frames become cues, and whether they are ASS.
std::optional<bool> text_codec_is_ass(const mkv::MatroskaTrack& t) {
  // The result has two layers: nullopt means the track yields no cues, while false is a usable
  // track in plain text. Callers must therefore test for presence before they look at the value.
  if (t.type != mkv::kTrackSubtitle) return std::nullopt;
  if (t.codec == "S_TEXT/ASS" || t.codec == "S_TEXT/SSA") return true;
  if (t.codec == "S_TEXT/UTF8") return false;
  return std::nullopt;
}

// A missing value still gets its key in the payload, as null.
json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

bool is_cue_text_track(const mkv::MatroskaTrack& track) { return text_codec_is_ass(track).has_value(); }

// Plain text tracks are entered too, with the value false. If two tracks share a number, the later
// one decides.
mkv::SubtitleTrackMap subtitle_track_map(const std::vector<mkv::MatroskaTrack>& tracks) {
  mkv::SubtitleTrackMap map;
  for (const auto& t : tracks)
    if (auto ass = text_codec_is_ass(t)) map[t.number] = *ass;
  return map;
}

// Filters with the same test as subtitle_track_map, so the tracks listed here are the ones the
// scanner is told to read.
json text_track_json(const std::vector<mkv::MatroskaTrack>& tracks) {
  json out = json::array();
  for (const auto& t : tracks) {
    if (!text_codec_is_ass(t)) continue;
    json info;
    info["number"] = t.number;
    info["codec"] = t.codec;
    info["language"] = text_or_null(t.language);
    info["name"] = text_or_null(t.name);
    out.push_back(std::move(info));
  }
  return out;
}

json audio_track_json(const std::vector<mkv::MatroskaTrack>& tracks) {
  json out = json::array();
  for (const auto& t : tracks) {
    if (t.type != mkv::kTrackAudio) continue;
    json info;
    info["number"] = t.number;
    info["codec"] = t.codec;
    info["language"] = text_or_null(t.language);
    info["name"] = text_or_null(t.name);
    info["default"] = t.default_flag;
    out.push_back(std::move(info));
  }
  return out;
}

// ---- cue keys ----------------------------------------------------------------------------

namespace {

// b must lie between 1 and 63, since a shift by 64 bits is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Reads n bytes with the lowest first, so 01 02 gives 0x0201. n may be 0, which gives 0, and must
// not exceed 8.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

std::uint64_t sip_hash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(p + i, 8));
  // The last block runs even when no bytes are left over, and carries the length's low byte on
  // top. For 11 bytes, the loop takes 8 and this block holds the other 3 with 11 in bits 56 to 63.
  compress((std::uint64_t{n & 0xFF} << 56) | load_le(p + whole, n - whole));
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The keys are fixed because hashes from different responses are compared within one session. The
// added 0xFF counts as input, so "Hi" is hashed as three bytes.
std::uint64_t cue_text_hash(std::string_view text) {
  std::string bytes(text);
  bytes += '\xFF';
  return sip_hash(1, 3, 0, 0, bytes);
}

// The end time is not part of the key: two cues that differ only in end_ms count as the same, and
// the first one seen is kept.
CueKey cue_key(const mkv::SubtitleCue& cue) { return {cue.track_number, cue.start_ms, cue_text_hash(cue.text)}; }

// The insertion both tests and records a cue, so repeats within one batch go as well as those from
// earlier batches. The key is computed before the cue is moved from, and the order is kept.
std::vector<mkv::SubtitleCue> retain_new_cues(std::vector<mkv::SubtitleCue> cues, std::set<CueKey>& seen) {
  std::vector<mkv::SubtitleCue> kept;
  for (auto& c : cues)
    if (seen.insert(cue_key(c)).second) kept.push_back(std::move(c));
  return kept;
}

void emit_new_cues(VodProxySession& session, const VodEventSink& sink, std::vector<mkv::SubtitleCue> cues) {
  if (cues.empty()) return;
  {
    // The set is shared by the session's responses, so the filter runs under the lock; building
    // and sending the events happens after it is released, and a slow emitter does not hold up
    // other responses here.
    std::lock_guard lock(session.seen_mu);
    cues = retain_new_cues(std::move(cues), session.seen_cues);
  }
  if (cues.empty()) return;
  // One event per track, each with that track's cues in the order found.
  std::map<std::uint64_t, json> by_track;
  for (auto& c : cues) {
    json cue;
    cue["startMs"] = c.start_ms;
    cue["endMs"] = c.end_ms;
    cue["text"] = std::move(c.text);
    auto& list = by_track[c.track_number];
    if (list.is_null()) list = json::array();
    list.push_back(std::move(cue));
  }
  // The map orders events by track number: cues found on tracks 3, 2, 3 become one event for track
  // 2, then one for track 3 with two cues.
  for (auto& [track, list] : by_track) {
    json payload;
    payload["sessionId"] = session.token;
    payload["trackNumber"] = track;
    payload["cues"] = std::move(list);
    sink.emit_vodproxy_cues(payload);
  }
}

// ---- the extraction state of one response ---------------------------------------------------

ClusterScanner::ClusterScanner(SessionPtr session) : session_(std::move(session)) {
  // If the probe has not answered yet, an empty buffer is set up to hold the response's first
  // bytes. A result without subtitle tracks ends the extraction before it starts.
  const TrackProbeResult* probe = session_->probe.get();
  if (!probe) {
    prefix_.emplace();
  } else if (probe->subtitle_tracks.empty()) {
    mode_ = Mode::done;
  } else {
    mode_ = Mode::scanning;
    scanner_.emplace(probe->subtitle_tracks, probe->timestamp_scale);
  }
}

// An empty vector means that the bytes held no cue, nullopt that the scan threw. After nullopt the
// callers discard the scanner, whose state may be half updated.
std::optional<std::vector<mkv::SubtitleCue>> scan_clusters_guarded(mkv::ClusterScanState& scanner,
                                                                    std::string_view bytes) {
  try {
    return mkv::scan_clusters(scanner, bytes);
  } catch (...) {
    // Whatever went wrong stays inside this response: its bytes still flow.
    return std::nullopt;
  }
}

// Each chunk must be passed in stream order. The mode moves from pending to scanning or done, and
// done is final: later chunks return at once.
std::vector<mkv::SubtitleCue> feed_cluster_scanner(ClusterScanner& s, std::string_view chunk) {
  using Mode = ClusterScanner::Mode;
  if (s.mode_ == Mode::done) return {};
  if (s.mode_ == Mode::pending) {
    const TrackProbeResult* probe = s.session_->probe.get();
    if (!probe) {
      if (s.prefix_) {
        s.prefix_->append(chunk);
        // Checked after the append, so the buffer can briefly exceed the limit by part of a chunk.
        // Past it the whole buffer goes and is not started again; scanning then begins with the
        // chunk that finds the probe answered.
        if (s.prefix_->size() > kPrefixLimit) s.prefix_.reset();
      }
      return {};
    }
    if (probe->subtitle_tracks.empty()) {
      s.prefix_.reset();
      s.mode_ = Mode::done;
      return {};
    }
    s.scanner_.emplace(probe->subtitle_tracks, probe->timestamp_scale);
    s.mode_ = Mode::scanning;
  }

  std::vector<mkv::SubtitleCue> cues;
  // Held bytes come before this chunk in the stream and are scanned first. With A and B buffered
  // and the probe answered before C, the scanner gets AB, then C; C itself never enters the
  // buffer, so nothing is scanned twice.
  if (s.prefix_) {
    std::string prefix = std::move(*s.prefix_);
    s.prefix_.reset();
    if (!prefix.empty()) {
      auto found = scan_clusters_guarded(*s.scanner_, prefix);
      if (!found) {
        s.mode_ = Mode::done;
        s.scanner_.reset();
        return {};
      }
      cues = std::move(*found);
    }
  }
  auto found = scan_clusters_guarded(*s.scanner_, chunk);
  if (!found) {
    s.mode_ = Mode::done;
    s.scanner_.reset();
    // Cues already found in the held bytes are still delivered when this chunk's scan fails.
    return cues;
  }
  cues.insert(cues.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  return cues;
}

}  // namespace app_lib::vod_proxy
