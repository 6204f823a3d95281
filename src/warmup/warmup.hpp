#pragma once
// Catalogue warm-up: the backend downloads a playlist's category and stream
// lists (or its M3U playlist) across the provider's mirrors into staged files,
// reports progress through events, and hands the files to the page one at a
// time. At most one job is current; a new start for another playlist (or a
// forced one) cancels and replaces it.
//
// Commands reject with texts of the shared form ("OTHER:...", "NOT_FOUND:...").
// Events, broadcast to every window: "nk:warmup-progress", "nk:warmup-kind-done",
// "nk:warmup-kind-error" and "nk:warmup-done".
#include "shared/module.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {
class Runtime;
}

namespace app_lib::safe_fetch {
struct ProbeEnv;
}

namespace app_lib::warmup {

inline constexpr std::string_view kProgressEvent = "nk:warmup-progress";
inline constexpr std::string_view kKindDoneEvent = "nk:warmup-kind-done";
inline constexpr std::string_view kKindErrorEvent = "nk:warmup-kind-error";
inline constexpr std::string_view kDoneEvent = "nk:warmup-done";

// ---- requests ---------------------------------------------------------------------

enum class WarmupKind : std::uint8_t { Live, Vod, Series };
std::string_view kind_text(WarmupKind kind);

struct WarmupCandidate {
  std::string url;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
  std::uint32_t mirror_index = 0;
};
struct WarmupStepSpec {
  std::string name;
  bool emit_bytes = false;
  std::vector<WarmupCandidate> candidates;  // one per mirror, tried in order across passes
};
struct WarmupKindSpec {
  WarmupKind kind = WarmupKind::Live;
  std::vector<WarmupStepSpec> steps;
};
struct WarmupJobSpec {
  std::string playlist_id;
  bool force = false;
  std::uint64_t timeout_ms = 0;  // connect and read time-out, each
  std::vector<WarmupKindSpec> kinds;
};
// Strict: every field but the candidate's two headers is required, a record
// may come as an object or as an array in field order, keys of other names are
// ignored.
void from(const Json& v, WarmupKind& out);
void from(const Json& v, WarmupCandidate& out);
void from(const Json& v, WarmupStepSpec& out);
void from(const Json& v, WarmupKindSpec& out);
void from(const Json& v, WarmupJobSpec& out);

// ---- events ---------------------------------------------------------------------------

using Broadcast = std::function<void(std::string_view event, const Json& payload)>;

struct StagedFile {
  std::string step;
  std::string path;
};

// What a job reports with; a failure to emit is ignored.
class WarmupEmitter {
public:
  WarmupEmitter() = default;
  explicit WarmupEmitter(Broadcast broadcast) : broadcast_(std::move(broadcast)) {}
  void emit_progress(const std::string& job_id, const std::string& playlist_id, WarmupKind kind, std::uint64_t bytes,
                     std::uint64_t total_bytes) const;
  void emit_kind_done(const std::string& job_id, const std::string& playlist_id, WarmupKind kind,
                      std::uint32_t winning_mirror_index, const std::vector<StagedFile>& files) const;
  void emit_kind_error(const std::string& job_id, const std::string& playlist_id, WarmupKind kind,
                       const std::string& error) const;
  void emit_done(const std::string& job_id, const std::string& playlist_id) const;

private:
  void send(std::string_view event, const Json& payload) const;
  Broadcast broadcast_;
};

// ---- the state ----------------------------------------------------------------------------

class WarmupState {
public:
  // On the process-wide runtime (and its clock).
  WarmupState();
  explicit WarmupState(nk::rt::Runtime& rt);
  ~WarmupState();
  WarmupState(const WarmupState&) = delete;
  WarmupState& operator=(const WarmupState&) = delete;

  // Broadcasts an event to every window; called from runtime threads.
  void set_broadcast(Broadcast broadcast);
  // The most one staged answer may hold, for the jobs started from now on
  // (kMaxStagedBytes unless changed).
  void set_max_staged_bytes(std::uint64_t bytes);
  // The resolver and the address rule a redirect is judged by, for the jobs
  // started from now on (the system's resolver and the public-address guard
  // unless changed).
  void set_redirect_guard(std::shared_ptr<const safe_fetch::ProbeEnv> guard);

  struct Impl;
  Impl& impl() { return *impl_; }

private:
  std::shared_ptr<Impl> impl_;
};

// ---- the commands, for the module's entries and for tests ------------------------------------

// `data_dir` is the application data directory (empty when unknown); staging
// lives in "warmup" below it. Answers {jobId, joined, status}.
Json warmup_start(WarmupState& state, const std::filesystem::path& data_dir, WarmupJobSpec spec);
// The current job's status, or null.
Json warmup_status(WarmupState& state);
void warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id);
void warmup_ack(WarmupState& state, const std::string& job_id, WarmupKind kind);
// Where the staged file of that step is, looked up under the state's lock.
std::filesystem::path staged_path(WarmupState& state, const std::string& job_id, WarmupKind kind,
                                  const std::string& step);
// The file's text, as the page receives it: bytes that are not UTF-8 become
// U+FFFD instead of failing the read.
std::string read_staged_text(const std::filesystem::path& path);
// The same as a JSON string literal, ready for the page bridge.
std::string read_staged_json(const std::filesystem::path& path);

// ---- staging ------------------------------------------------------------------------------------

// Removes the staging directory an earlier run left behind; at set-up.
void sweep_stale_staging(nk::fw::App& app);
void sweep_stale_staging(const std::filesystem::path& data_dir);
// Removes the job directories below root that `keep` does not name.
void sweep_stale_staging_subdirs(const std::filesystem::path& root, const std::vector<std::string>& keep);

// "{kind}-{slug}.dat"; the slug maps every character but ASCII letters (made
// lower case) and digits to "-", one for one.
std::string slugify_step(std::string_view name);
std::string staged_file_name(WarmupKind kind, std::string_view step);

// Equal scheme, host and port (a missing port being the scheme's default);
// false when either does not parse.
bool same_origin(std::string_view a, std::string_view b);

// Answers a larger download could not be meant as a catalogue; the cap keeps
// an endless body from filling the disk.
inline constexpr std::uint64_t kMaxStagedBytes = 1ull << 30;

// The module: the commands, the state, its wiring.
Module module();

}  // namespace app_lib::warmup

namespace app_lib {
using warmup::WarmupState;
}  // namespace app_lib
