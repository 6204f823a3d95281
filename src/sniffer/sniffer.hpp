#pragma once
// The page sniffer: a remote page opened in a hidden window labelled
// "sniffer" whose watcher script reports the stream manifests the page
// requests, its icon and its media-key requests. At most one sniff runs; a
// new one replaces it, and `cancel_sniff` or the time-out ends it with
// "nk:sniff-done".
//
// The window's pages are remote, so the watcher lives in an isolated script
// world the page cannot reach, and the number it sends with its reports is a
// random key drawn for each sniff, not the sniff's count: a report counts only
// when it carries the current sniff's key.
#include "runtime/clock.hpp"
#include "runtime/loopback.hpp"
#include "shared/module.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace app_lib::sniffer {

inline constexpr std::string_view kWindowLabel = "sniffer";
inline constexpr std::string_view kCandidateEvent = "nk:sniff-candidate";
inline constexpr std::string_view kDrmEvent = "nk:sniff-drm";
inline constexpr std::string_view kDoneEvent = "nk:sniff-done";

// How long a sniff's window stays open: timeoutMs clamped to this range.
inline constexpr std::uint64_t kMinTimeoutMs = 1'000;
inline constexpr std::uint64_t kMaxTimeoutMs = 120'000;

// Limits of one report.
inline constexpr std::size_t kMaxReportBytes = 262'144;
inline constexpr std::size_t kMaxCandidates = 100;
inline constexpr std::size_t kMaxFieldBytes = 8'192;
// Limits of one sniff, whatever number of reports and documents it takes:
// candidate events, and one media-key event.
inline constexpr std::size_t kMaxSniffCandidates = 200;

class SnifferState {
public:
  // Times on the runtime's clock, or on `clock` (tests).
  explicit SnifferState(nk::rt::Clock* clock = nullptr);
  SnifferState(const SnifferState&) = delete;
  SnifferState& operator=(const SnifferState&) = delete;

  // The sniff lock: held by sniff_page, cancel_sniff and the time-out's final
  // check, never by a report.
  class Guard {
  public:
    explicit Guard(SnifferState* s) : s_(s) {}
    Guard(Guard&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();

  private:
    SnifferState* s_;
  };
  boost::asio::awaitable<Guard> lock();

  struct Sniff {
    std::uint64_t generation = 0;            // counts starts and cancellations
    std::optional<std::uint64_t> report_key; // what the current sniff's reports carry
  };
  Sniff current() const;
  // A new sniff: the next generation, with this key. Returns the generation.
  std::uint64_t begin(std::uint64_t report_key);
  // A cancellation: the next generation, and no report counts any more.
  void cancel();

  // How many of `wanted` candidate events the current sniff may still send
  // (those are counted as sent), and whether its media-key event is still to
  // come (true once).
  std::size_t claim_candidates(std::size_t wanted);
  bool claim_drm();

  void set_favicon(std::optional<std::string> favicon);
  std::optional<std::string> favicon() const;

  nk::rt::Clock& clock() const;

private:
  nk::rt::Clock* clock_;
  nk::rt::loopback::Notify permit_;
  mutable std::mutex sniff_mu_;
  Sniff sniff_;
  std::size_t candidates_sent_ = 0;  // of the current sniff, as the two below
  bool drm_sent_ = false;
  mutable std::mutex favicon_mu_;
  std::optional<std::string> favicon_;
};

// A fresh report key: 53 random bits (the largest number a page holds
// exactly), never 0.
std::uint64_t draw_report_key();

// The watcher: its page-world hooks and its isolated part, the latter with
// the report key written in place of the "%%GENERATION%%" placeholder.
struct WatcherScripts {
  std::string page;
  std::string isolated;
};
WatcherScripts watcher_scripts(std::uint64_t report_key);
inline constexpr std::string_view kWatcherWorld = "nk-sniffer";
// The isolated part as stored, with its placeholder.
std::string_view sniffer_script_template();

// ---- commands ---------------------------------------------------------------------

boost::asio::awaitable<Json> sniff_page(nk::fw::App& app, std::shared_ptr<SnifferState> state, std::string url,
                                        std::uint64_t timeout_ms);
boost::asio::awaitable<Json> cancel_sniff(nk::fw::App& app, std::shared_ptr<SnifferState> state);

// ---- reports ------------------------------------------------------------------------

struct SniffedCandidate {
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> referer;
};

// The candidates of a report's JSON text, or the reader's description of why
// it is not an array of candidate objects (not JSON, trailing text, a missing
// `url`, a key given twice, a value of the wrong type).
std::variant<std::vector<SniffedCandidate>, std::string> parse_candidates(std::string_view json);
// What a report sends on: of the first 100 candidates, those whose url is not
// blank and whose fields are within 8,192 bytes.
std::vector<SniffedCandidate> candidates_to_send(std::vector<SniffedCandidate> all);
// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

Json handle_sniff_report(nk::fw::App& app, SnifferState& state, const std::string& candidates_json,
                         const std::optional<std::string>& favicon, std::uint64_t generation);
Json emit_sniff_drm(nk::fw::App& app, SnifferState& state, std::uint64_t generation);

// The four commands and the state.
Module module();

}  // namespace app_lib::sniffer
