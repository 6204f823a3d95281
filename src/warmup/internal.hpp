#pragma once
// What the files of the warm-up module share: the job record, the state's
// insides and the kind download.
#include "warmup/warmup.hpp"

#include "runtime/clock.hpp"
#include "runtime/loopback.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <mutex>

namespace app_lib::safe_fetch {
struct ProbeEnv;
}

namespace app_lib::warmup {

inline constexpr std::string_view kLogTarget = "app_lib::warmup";

struct WarmupKindStatus {
  WarmupKind kind = WarmupKind::Live;
  std::string state = "pending";
  std::uint64_t bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::uint32_t> winning_mirror_index;
  std::vector<StagedFile> staged_files;
  std::optional<std::string> error;
};

Json to_json(const WarmupKindStatus& s);

// One requested kind of a job; its position in the job's list is its index.
struct KindSlot {
  mutable std::mutex mu;
  WarmupKindStatus status;
  // Wakes the kind's download out of any wait when the job is cancelled.
  nk::rt::loopback::Notify cancel_wake;
};

struct WarmupJob {
  std::string job_id;
  std::string playlist_id;
  std::filesystem::path dir;
  bool force = false;
  std::uint64_t max_bytes = kMaxStagedBytes;
  std::vector<std::unique_ptr<KindSlot>> kinds;

  std::atomic<bool> cancelled{false};
  mutable std::mutex state_mu;
  std::string state = "running";

  void cancel();
  bool is_cancelled() const { return cancelled.load(); }
  std::string job_state() const;
  void set_job_state(std::string s);

  // The setters of the kind download; each locks only that kind.
  void set_kind_state(std::size_t index, std::string s);
  void set_kind_bytes(std::size_t index, std::uint64_t bytes, std::uint64_t total);
  void set_kind_done(std::size_t index, std::uint32_t winner, std::vector<StagedFile> files);
  void set_kind_error(std::size_t index, std::string error);
};

using JobPtr = std::shared_ptr<WarmupJob>;

Json snapshot(const WarmupJob& job);

// The settings every request of one job is made with.
struct WarmupClient {
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds read_timeout{0};
  nk::rt::Clock* clock = nullptr;
  // What a redirect is judged by: a public host may not send the download to
  // a loopback or private one.
  std::shared_ptr<const safe_fetch::ProbeEnv> guard;
};

WarmupClient build_warmup_client(std::uint64_t timeout_ms, nk::rt::Clock& clock,
                                 std::shared_ptr<const safe_fetch::ProbeEnv> guard);

boost::asio::awaitable<void> warmup_kind_task(JobPtr job, WarmupEmitter emitter, WarmupClient client,
                                              std::size_t index, WarmupKindSpec spec);

boost::asio::awaitable<void> warmup_job_task(JobPtr job, WarmupEmitter emitter, std::uint64_t timeout_ms,
                                             std::vector<WarmupKindSpec> kinds, nk::rt::Runtime& rt,
                                             std::shared_ptr<const safe_fetch::ProbeEnv> guard);

struct WarmupState::Impl {
  explicit Impl(nk::rt::Runtime& r) : rt(r) {}
  nk::rt::Runtime& rt;

  std::mutex mu;
  JobPtr current;
  std::atomic<std::uint64_t> max_bytes{kMaxStagedBytes};
  // Job tasks not yet ended, superseded ones included.
  std::atomic<int> live_jobs{0};

  std::mutex broadcast_mu;
  Broadcast broadcast;
  WarmupEmitter emitter();

  std::mutex guard_mu;
  std::shared_ptr<const safe_fetch::ProbeEnv> guard;  // set by the state's constructor
};

// One piece of a staged file as the page reads it: {text, next, done}, the
// text of at most `max_bytes` (at least 4) bytes from `offset`, cut so that no
// UTF-8 sequence is split; the pieces put together are read_staged_text.
inline constexpr std::size_t kPieceBytes = 1024 * 1024;
std::string read_staged_piece_json(const std::filesystem::path& path, std::uint64_t offset,
                                   std::size_t max_bytes = kPieceBytes);
// Where such a piece ends: `bytes` holds more than `max` bytes from the
// piece's start (four more where the file has them).
std::size_t piece_end(std::string_view bytes, std::size_t max);

// Part `part` of a staged file cut into parts of about `part_bytes` bytes at
// fixed places, as the page reads it: {text, done}. Each part is found without
// reading the one before, so a reader may ask for several at once; the parts
// from 0 up to the first that is done, put together, are read_staged_text.
std::string read_staged_part_json(const std::filesystem::path& path, std::uint64_t part,
                                  std::size_t part_bytes = kPieceBytes);
// Where the parts are cut near byte `at` of the whole of `bytes`: the place a
// piece meant to end at `at` ends (piece_end), found from the bytes around it.
std::size_t part_cut(std::string_view bytes, std::size_t at);

// Decodes bytes as UTF-8, each maximal invalid sequence becoming one U+FFFD.
std::string utf8_lossy(std::string bytes);
bool valid_utf8(std::string_view bytes);
// Appends `text` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace app_lib::warmup
