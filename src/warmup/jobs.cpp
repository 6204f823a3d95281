// The job layer: the current job, the commands that start, follow, cancel and
// acknowledge it, the job task that runs its kinds, and the staging sweeps.
#include "warmup/errors.hpp"
#include "warmup/internal.hpp"

#include "safe_fetch/safe_fetch.hpp"

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "shared/shared.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace app_lib::warmup {

namespace fs = std::filesystem;

// ---- the job record ------------------------------------------------------------------

void WarmupJob::cancel() {
  // The flag is stored before the wake-ups, so a kind task roused by cancel_wake already finds the
  // job cancelled.
  cancelled.store(true);
  for (auto& k : kinds) k->cancel_wake.notify();
}

std::string WarmupJob::job_state() const {
  std::lock_guard lock(state_mu);
  return state;
}

void WarmupJob::set_job_state(std::string s) {
  std::lock_guard lock(state_mu);
  state = std::move(s);
}

// Only the slot's own mutex is taken: warmup_start fills the vector of kinds before it publishes
// the job, so indexing needs no lock. The index must be below kinds.size(); nothing checks it.
void WarmupJob::set_kind_state(std::size_t index, std::string s) {
  std::lock_guard lock(kinds[index]->mu);
  kinds[index]->status.state = std::move(s);
}

void WarmupJob::set_kind_bytes(std::size_t index, std::uint64_t bytes, std::uint64_t total) {
  std::lock_guard lock(kinds[index]->mu);
  kinds[index]->status.bytes = bytes;
  kinds[index]->status.total_bytes = total;
}

void WarmupJob::set_kind_done(std::size_t index, std::uint32_t winner, std::vector<StagedFile> files) {
  std::lock_guard lock(kinds[index]->mu);
  auto& s = kinds[index]->status;
  s.state = "done";
  s.winning_mirror_index = winner;
  s.staged_files = std::move(files);
}

void WarmupJob::set_kind_error(std::size_t index, std::string error) {
  std::lock_guard lock(kinds[index]->mu);
  kinds[index]->status.state = "error";
  kinds[index]->status.error = std::move(error);
}

Json snapshot(const WarmupJob& job) {
  Json kinds = Json::array();
  // The job state is read before the kinds because warmup_job_task settles its kinds first and the
  // job last. A snapshot that says "cancelled" therefore shows no kind still pending or
  // downloading, which the opposite order could.
  const std::string state = job.job_state();
  for (const auto& k : job.kinds) {
    std::lock_guard lock(k->mu);
    kinds.push_back(to_json(k->status));
  }
  return Json{{"jobId", job.job_id},
              {"playlistId", job.playlist_id},
              {"force", job.force},
              {"state", state},
              {"kinds", std::move(kinds)}};
}

// ---- the state ---------------------------------------------------------------------------

WarmupEmitter WarmupState::Impl::emitter() {
  std::lock_guard lock(broadcast_mu);
  // The callback is copied, so a job keeps the one that was set when it started; a later
  // set_broadcast reaches later jobs.
  return WarmupEmitter(broadcast);
}

WarmupState::WarmupState() : WarmupState(nk::rt::Runtime::global()) {}
WarmupState::WarmupState(nk::rt::Runtime& rt) : impl_(std::make_shared<Impl>(rt)) {
  impl_->guard = std::make_shared<const safe_fetch::ProbeEnv>();
}
WarmupState::~WarmupState() = default;

void WarmupState::set_broadcast(Broadcast broadcast) {
  std::lock_guard lock(impl_->broadcast_mu);
  impl_->broadcast = std::move(broadcast);
}

void WarmupState::set_max_staged_bytes(std::uint64_t bytes) { impl_->max_bytes = bytes; }

void WarmupState::set_redirect_guard(std::shared_ptr<const safe_fetch::ProbeEnv> guard) {
  std::lock_guard lock(impl_->guard_mu);
  // A null guard is ignored and the earlier one stays, so a job does not pick up a null pointer at
  // its start.
  if (guard) impl_->guard = std::move(guard);
}

// ---- the job task ----------------------------------------------------------------------------

namespace {

// A cancelled job's unfinished kinds end as failed, so that a page following
// the job by its status or its events is never left waiting for them.
std::vector<std::size_t> settle_cancelled_kinds(WarmupJob& job) {
  std::vector<std::size_t> settled;
  for (std::size_t i = 0; i < job.kinds.size(); ++i) {
    std::lock_guard lock(job.kinds[i]->mu);
    auto& s = job.kinds[i]->status;
    // With live done, vod downloading and series pending, this settles indexes 1 and 2 and leaves
    // live as it is.
    if (s.state != "pending" && s.state != "downloading") continue;
    s.state = "error";
    s.error = std::string(errors::kCancelled);
    settled.push_back(i);
  }
  return settled;
}

}  // namespace

boost::asio::awaitable<void> warmup_job_task(JobPtr job, WarmupEmitter emitter, std::uint64_t timeout_ms,
                                             std::vector<WarmupKindSpec> kinds, nk::rt::Runtime& rt,
                                             std::shared_ptr<const safe_fetch::ProbeEnv> guard) {
  const WarmupClient client = build_warmup_client(timeout_ms, rt.clock(), std::move(guard));

  // The kinds run side by side; the job waits for the last of them.
  struct Join {
    std::atomic<std::size_t> left{0};
    nk::rt::loopback::Notify all_done;
  };
  // Shared ownership, because the job can resume and finish while the last kind is still inside
  // notify().
  auto join = std::make_shared<Join>();
  // The full count is set before the first spawn. Counting up per spawn could let a quick first
  // kind reach zero before the others had started.
  join->left = kinds.size();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    rt.spawn([job, emitter, client, i, spec = kinds[i], join]() -> boost::asio::awaitable<void> {
      // An exception that escapes a kind is logged and goes no further, so the count below still
      // drops; otherwise the job would wait for ever. A failed kind does not fail the job, which
      // still ends as "done".
      try {
        co_await warmup_kind_task(job, emitter, client, i, spec);
      } catch (const std::exception& e) {
        nk::rt::log_warn(kLogTarget, std::string("[warmup] kind download failed: ") + e.what());
      }
      if (--join->left == 0) join->all_done.notify();
    });
  }
  // With no kinds nobody would call notify(), so the wait is skipped and the job ends at once.
  if (!kinds.empty()) co_await join->all_done.wait();

  // Checked only after the kind tasks have ended, so none of them is still writing when the
  // directory is removed below. A cancel that arrives after the last download but before this line
  // still counts.
  if (job->is_cancelled()) {
    const auto settled = settle_cancelled_kinds(*job);
    job->set_job_state("cancelled");
    std::error_code ec;
    fs::remove_all(job->dir, ec);
    for (std::size_t i : settled)
      emitter.emit_kind_error(job->job_id, job->playlist_id, job->kinds[i]->status.kind, std::string(errors::kCancelled));
    co_return;
  }
  // The state changes before the event goes out, so a page that asks for the status on receiving
  // it reads "done".
  job->set_job_state("done");
  emitter.emit_done(job->job_id, job->playlist_id);
}

// ---- commands ------------------------------------------------------------------------------------

namespace {

// The first kind of that name, or the rejection.
KindSlot& first_kind(WarmupJob& job, WarmupKind kind) {
  // Each slot is locked just for the comparison, so the caller locks the returned slot itself,
  // after this returns. The caller's hold on impl.mu keeps the job from being replaced and the
  // reference valid.
  for (auto& k : job.kinds) {
    std::lock_guard lock(k->mu);
    if (k->status.kind == kind) return *k;
  }
  throw CommandError(std::string(errors::kKindNotFound));
}

// The caller must hold impl.mu. The id of a replaced job is rejected just like an unknown one.
WarmupJob& current_job(WarmupState::Impl& impl, const std::string& job_id) {
  if (!impl.current || impl.current->job_id != job_id) throw CommandError(std::string(errors::kJobNotFound));
  return *impl.current;
}

}  // namespace

Json warmup_start(WarmupState& state, const fs::path& data_dir, WarmupJobSpec spec) {
  if (data_dir.empty()) throw CommandError(std::string(errors::kNoDataDir));
  const fs::path root = data_dir / "warmup";
  auto& impl = state.impl();

  // Held from the join check until the new job is published, so when two windows start the same
  // playlist at once without force, the second joins the first one's job.
  std::unique_lock lock(impl.mu);
  // A job someone cancelled still reads "running" until its kinds have
  // stopped; joining it would leave the caller with a job that never ends.
  if (JobPtr cur = impl.current; cur && !spec.force && cur->playlist_id == spec.playlist_id &&
                                 cur->job_state() == "running" && !cur->is_cancelled()) {
    lock.unlock();
    return Json{{"jobId", cur->job_id}, {"joined", true}, {"status", snapshot(*cur)}};
  }

  // The previous job's directory is spared because its kinds may still be writing there; after a
  // cancellation its own task removes it. Starting C after A and B keeps B and C and sweeps A.
  std::vector<std::string> keep;
  if (impl.current) {
    keep.push_back(impl.current->job_id);
    impl.current->cancel();
  }
  auto job = std::make_shared<WarmupJob>();
  job->job_id = random_token();
  job->playlist_id = spec.playlist_id;
  job->force = spec.force;
  job->max_bytes = impl.max_bytes;
  job->dir = root / job->job_id;
  keep.push_back(job->job_id);
  sweep_stale_staging_subdirs(root, keep);

  std::error_code ec;
  fs::create_directories(job->dir, ec);
  if (ec) throw CommandError(errors::create_dir_failed(ec.message()));

  // One slot per requested kind, in request order: index i must mean the same kind here and in the
  // list handed to warmup_job_task.
  for (const auto& k : spec.kinds) {
    auto slot = std::make_unique<KindSlot>();
    slot->status.kind = k.kind;
    job->kinds.push_back(std::move(slot));
  }
  impl.current = job;
  lock.unlock();

  nk::rt::Runtime& rt = impl.rt;
  std::shared_ptr<const safe_fetch::ProbeEnv> guard;
  {
    std::lock_guard guard_lock(impl.guard_mu);
    guard = impl.guard;
  }
  // Counted before the spawn and taken back by Ended's destructor, which runs whether the task
  // returns or throws.
  ++impl.live_jobs;
  rt.spawn([job, emitter = impl.emitter(), timeout = spec.timeout_ms, kinds = std::move(spec.kinds), &rt,
            &live = impl.live_jobs, guard]() -> boost::asio::awaitable<void> {
    struct Ended {
      std::atomic<int>& live;
      ~Ended() { --live; }
    } ended{live};
    co_await warmup_job_task(job, emitter, timeout, kinds, rt, guard);
  });

  return Json{{"jobId", job->job_id}, {"joined", false}, {"status", snapshot(*job)}};
}

Json warmup_status(WarmupState& state) {
  auto& impl = state.impl();
  std::lock_guard lock(impl.mu);
  if (!impl.current) return nullptr;
  return snapshot(*impl.current);
}

void warmup_cancel(WarmupState& state, const std::optional<std::string>& job_id) {
  auto& impl = state.impl();
  std::lock_guard lock(impl.mu);
  if (!impl.current) {
    if (job_id) throw CommandError(std::string(errors::kJobNotFound));
    return;
  }
  if (job_id && *job_id != impl.current->job_id) throw CommandError(std::string(errors::kJobNotFound));
  // This only signals. The state turns "cancelled" once the job task has seen its kinds stop; a
  // job already done stays "done".
  impl.current->cancel();
}

void warmup_ack(WarmupState& state, const std::string& job_id, WarmupKind kind) {
  auto& impl = state.impl();
  std::lock_guard lock(impl.mu);
  KindSlot& slot = first_kind(current_job(impl, job_id), kind);
  std::lock_guard kind_lock(slot.mu);
  for (const auto& f : slot.status.staged_files) {
    // A file that is already gone is no error. A real failure is logged and the kind still becomes
    // "ingested"; what remains goes with the job's directory in a later sweep.
    std::error_code ec;
    fs::remove(fs::path(f.path), ec);
    if (ec) nk::rt::log_warn(kLogTarget, errors::remove_staged_failed(ec.message()));
  }
  slot.status.staged_files.clear();
  slot.status.state = "ingested";
}

fs::path staged_path(WarmupState& state, const std::string& job_id, WarmupKind kind, const std::string& step) {
  auto& impl = state.impl();
  std::lock_guard lock(impl.mu);
  KindSlot& slot = first_kind(current_job(impl, job_id), kind);
  std::lock_guard kind_lock(slot.mu);
  for (const auto& f : slot.status.staged_files)
    if (f.step == step) return fs::path(f.path);
  throw CommandError(std::string(errors::kStepNotFound));
}

// ---- staging sweeps --------------------------------------------------------------------------------

void sweep_stale_staging_subdirs(const fs::path& root, const std::vector<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;  // not there yet
  // Paths are collected first and removed afterwards, because it is unspecified whether a
  // directory iterator notices entries deleted during its walk.
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // symlink_status does not follow links, so a link to a directory is skipped like a plain file.
    const auto st = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_directory(st)) continue;
    const std::string name = it->path().filename().string();
    if (!valid_utf8(name)) continue;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    stale.push_back(it->path());
  }
  for (const auto& dir : stale) {
    std::error_code rm;
    fs::remove_all(dir, rm);
    if (rm) nk::rt::log_warn(kLogTarget, errors::sweep_subdir_failed(rm.message()));
  }
}

void sweep_stale_staging(const fs::path& data_dir) {
  // An empty path would make the target a relative "warmup" in the working directory.
  if (data_dir.empty()) return;
  std::error_code ec;
  // This spares no job, so it has to run before the first start.
  fs::remove_all(data_dir / "warmup", ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    nk::rt::log_warn(kLogTarget, errors::sweep_dir_failed(ec.message()));
}

void sweep_stale_staging(nk::fw::App& app) { sweep_stale_staging(app.dirs().data); }

}  // namespace app_lib::warmup
