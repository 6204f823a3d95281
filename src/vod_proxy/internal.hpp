#pragma once
// What the range proxy's files share: the state behind VodProxyState, the
// session record and its registry, the event sink, the route's state and the
// routines the tests reach directly.
#include "vod_proxy/errors.hpp"
#include "vod_proxy/vod_proxy.hpp"

#include "matroska/matroska.hpp"
#include "runtime/clock.hpp"
#include "runtime/http.hpp"
#include "runtime/loopback.hpp"
#include "runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

namespace nk::rt {
class Url;
}

namespace app_lib::vod_proxy {

inline constexpr std::string_view kLogTarget = "app_lib::vod_proxy";

// The probe reads the first 2 MiB, then, when the track list is not in them,
// up to 8 MiB in all; a range answer may run 64 KiB past what was asked.
inline constexpr std::uint64_t kProbeFirstEnd = 2097151;
inline constexpr std::uint64_t kProbeSecondEnd = 8388607;
inline constexpr std::uint64_t kRangeSlack = 65536;
// However the origin behaves, the track event goes out within this time.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};
// Sessions kept after a registration; the oldest goes first.
inline constexpr std::size_t kMaxSessions = 8;
// Bytes of a response kept for a scan while the probe is still running.
inline constexpr std::size_t kPrefixLimit = 16 * 1024 * 1024;

// ---- sessions -----------------------------------------------------------------

struct TrackProbeResult {
  matroska::SubtitleTrackMap subtitle_tracks;  // empty: nothing to scan for
  std::uint64_t timestamp_scale = 0;           // 0 reads as 1000000
};

// Written once by the probe, read without a lock by every response.
class ProbeCell {
public:
  // False (and the value dropped) when a result is already there.
  bool set(TrackProbeResult result);
  // None while the probe runs.
  const TrackProbeResult* get() const { return ready_.load(std::memory_order_acquire) ? value_.get() : nullptr; }

private:
  std::mutex mu_;
  std::unique_ptr<const TrackProbeResult> value_;
  std::atomic<bool> ready_{false};
};

// (track number, start in ms, hash of the text): a cue found again by an
// overlapping range or a seek back is the same cue, whatever its end.
using CueKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Where the TrackEntry elements of a title's cue-read text tracks begin,
// written once by the first answer that read the title's front.
class TextEntryCell {
public:
  void set(std::vector<std::uint64_t> offsets);
  std::optional<std::vector<std::uint64_t>> get() const;

private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::uint64_t>> offsets_;
};

struct VodProxySession {
  std::string token;  // 32 hex digits; the registry key, the path and the events' sessionId
  std::string url;    // as the page gave it
  std::optional<std::string> user_agent;
  nk::rt::Clock::time_point created;
  std::uint64_t serial = 0;  // registration order, for sessions created at the same instant
  ProbeCell probe;
  std::mutex seen_mu;
  std::set<CueKey> seen_cues;
  TextEntryCell text_entries;
};

using SessionPtr = std::shared_ptr<VodProxySession>;
using SessionMap = std::map<std::string, SessionPtr, std::less<>>;

// Shared by the state and the server's route.
struct SessionRegistry {
  std::mutex mu;
  SessionMap sessions;
};

// With 9 or more entries, removes the one created first; one removal per call.
// The caller holds the registry lock.
void evict_oldest_vod_session(SessionMap& sessions);

// ".mkv" of ".../film.mkv?x=1": from the last "." of the path's last segment,
// dot included; empty when that segment has none.
std::string url_path_extension(const nk::rt::Url& url);

// ---- events -------------------------------------------------------------------------

// The two events of one registration, over the emitter current at that time.
// A failing send is ignored.
class VodEventSink {
public:
  explicit VodEventSink(Emitter emitter) : emit_(std::move(emitter)) {}
  void emit_vodproxy_tracks(const nlohmann::ordered_json& payload) const { send(kTracksEvent, payload); }
  void emit_vodproxy_cues(const nlohmann::ordered_json& payload) const { send(kCuesEvent, payload); }

private:
  void send(std::string_view event, const nlohmann::ordered_json& payload) const;
  Emitter emit_;
};

// ---- the upstream client --------------------------------------------------------------

// The options every upstream request of the proxy goes out with: redirects
// followed, nothing decompressed (the player must get the origin's bytes) and
// no Accept-Encoding of our own, no time limit on connecting or on the
// transfer.
class UpstreamClient {
public:
  static nk::rt::http::Request request(const std::string& url, nk::rt::http::Headers headers);
  boost::asio::awaitable<std::unique_ptr<nk::rt::http::Stream>> get(const std::string& url,
                                                                    nk::rt::http::Headers headers) const;
};

// ---- the server -------------------------------------------------------------------------

// What the route reads. The Host check against the bound port is the
// loopback server's own, done before the route sees a request.
struct VodProxyRouteState {
  std::shared_ptr<const VodEventSink> sink;  // of the registration that started the server
  std::shared_ptr<SessionRegistry> sessions;
  std::shared_ptr<const UpstreamClient> client;
};

struct VodProxyServer {
  std::shared_ptr<const UpstreamClient> client;
  std::unique_ptr<nk::rt::loopback::Server> server;  // dropping it shuts the server down
  std::uint16_t port = 0;
};

struct ServerRef {
  std::uint16_t port = 0;
  std::shared_ptr<const UpstreamClient> client;
};

struct VodProxyState::Impl {
  explicit Impl(nk::rt::Runtime& r) : rt(r), sessions(std::make_shared<SessionRegistry>()) {}
  Emitter current_emitter();

  nk::rt::Runtime& rt;
  std::shared_ptr<SessionRegistry> sessions;
  std::mutex server_mu;
  std::optional<VodProxyServer> server;
  std::mutex emitter_mu;
  Emitter emitter;
  std::atomic<std::uint64_t> next_serial{0};
};

// The running server's port and client, starting it when there is none or the
// one there has died; the error text when the socket cannot be bound.
std::variant<ServerRef, std::string> ensure_vod_proxy_server(VodProxyState::Impl& st,
                                                             std::shared_ptr<const VodEventSink> sink);

// The route "/{token}/{*rest}".
boost::asio::awaitable<void> handle_vod_proxy_request(nk::rt::loopback::Exchange& ex,
                                                      std::shared_ptr<const VodProxyRouteState> route);

// ---- the probe --------------------------------------------------------------------------

// The bytes of [start, end] of the session's title, at most end - start + 1 +
// kRangeSlack of them; none unless the origin answers 206.
boost::asio::awaitable<std::optional<std::string>> vod_proxy_range_fetch(const UpstreamClient& client,
                                                                        const VodProxySession& session,
                                                                        std::uint64_t start, std::uint64_t end);

// Reads the track list, sets the session's probe result and sends the track
// event, exactly once, also on failure and after `limit` on `clock`.
boost::asio::awaitable<void> probe_vod_tracks(std::shared_ptr<const UpstreamClient> client, SessionPtr session,
                                              std::shared_ptr<const VodEventSink> sink, nk::rt::Clock& clock,
                                              nk::rt::Clock::duration limit);

// ---- tracks and cues ------------------------------------------------------------------------

matroska::SubtitleTrackMap subtitle_track_map(const std::vector<matroska::MatroskaTrack>& tracks);
nlohmann::ordered_json text_track_json(const std::vector<matroska::MatroskaTrack>& tracks);
nlohmann::ordered_json audio_track_json(const std::vector<matroska::MatroskaTrack>& tracks);

// SipHash-c-d of the bytes under the key (k0, k1).
std::uint64_t sip_hash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);
// SipHash-1-3 with a zero key over the text's bytes and one 0xFF.
std::uint64_t cue_text_hash(std::string_view text);
CueKey cue_key(const matroska::SubtitleCue& cue);
// The cues whose key is new, in order; their keys are recorded.
std::vector<matroska::SubtitleCue> retain_new_cues(std::vector<matroska::SubtitleCue> cues, std::set<CueKey>& seen);
// One "nk:vodproxy-cues" per track with new cues.
void emit_new_cues(VodProxySession& session, const VodEventSink& sink, std::vector<matroska::SubtitleCue> cues);

// The extraction state of one proxied response.
class ClusterScanner {
public:
  enum class Mode { pending, scanning, done };
  explicit ClusterScanner(SessionPtr session);

  Mode mode() const { return mode_; }
  bool has_prefix() const { return prefix_.has_value(); }
  VodProxySession& session() const { return *session_; }

private:
  friend std::vector<matroska::SubtitleCue> feed_cluster_scanner(ClusterScanner& s, std::string_view chunk);
  Mode mode_ = Mode::pending;
  std::optional<std::string> prefix_;
  std::optional<matroska::ClusterScanState> scanner_;
  SessionPtr session_;
};

std::vector<matroska::SubtitleCue> feed_cluster_scanner(ClusterScanner& s, std::string_view chunk);

// ---- the text tracks the engine does not see ----------------------------------------------

// Whether the proxy reads the track's frames as cues (type 17, S_TEXT/UTF8, ASS or SSA).
bool is_cue_text_track(const matroska::MatroskaTrack& track);
// Where the entries of those tracks begin.
std::vector<std::uint64_t> text_entry_offsets(const matroska::FrontTrackEntries& found);

// The rest of an address that asks for the title's bytes exactly as its origin
// sends them, text entries included: "/{token}/source{extension}".
inline constexpr std::string_view kSourceName = "source";

// Bytes of a title's front held back, at most, while its Tracks element is awaited.
inline constexpr std::size_t kFrontHoldLimit = kProbeSecondEnd + 1;

// The first byte of an answer within the title: 0 for a 200, the start of its
// Content-Range for a 206; none when that cannot be told.
std::optional<std::uint64_t> answer_first_byte(int status, const std::optional<std::string>& content_range);

// Turns each TrackEntry of a cue-read text track into a Void element of the
// same size as an answer's bytes pass: its one ID byte 0xAE becomes 0xEC, so
// every size, offset, seek entry and cue point stays valid. WebKitGTK's media
// engine hangs on a backward seek in a title with two or more text tracks of its
// own; without the entries it builds none, and the cues come from the proxy.
class TextEntryVoider {
public:
  // An answer `as_sent` passes every byte unchanged and is not held back.
  TextEntryVoider(SessionPtr session, std::optional<std::uint64_t> first_byte, bool as_sent = false);

  // Reads the next piece of the answer, in order. While the answer's front is
  // still being read it is kept here and nothing may go out.
  void observe(std::string_view piece);
  // True once every byte observed may go out through `rewrite`.
  bool decided() const { return decided_; }
  // The answer ended (or is given up on) before its front was read: what the
  // probe or an earlier answer found, if anything, is rewritten.
  void give_up();
  // Rewrites the next piece to go out in place; pieces are given in the order
  // they were observed.
  void rewrite(std::string& piece);

private:
  void decide(std::vector<std::uint64_t> offsets);
  SessionPtr session_;
  std::optional<std::uint64_t> next_;  // the file offset of the next piece to go out
  std::vector<std::uint64_t> offsets_;
  std::string front_;
  bool decided_ = false;
};

// The scan, with any failure inside it caught: none then.
std::optional<std::vector<matroska::SubtitleCue>> scan_clusters_guarded(matroska::ClusterScanState& scanner,
                                                                         std::string_view bytes);

}  // namespace app_lib::vod_proxy
