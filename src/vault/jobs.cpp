// The vault's process-wide bookkeeping: the job registry, whose lowest ticket
// is the one download that runs, the hold that pauses downloads while
// something plays, and the "downloading" marker that follows the registry.
#include "vault/internal.hpp"

#include "runtime/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace app_lib::vault {

namespace fs = std::filesystem;

namespace {
// Four hours. Capping before the conversion to milliseconds also keeps that multiplication from
// overflowing.
constexpr std::uint64_t kMaxHoldSeconds = 14'400;
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// With kWaitStep this bounds vault_wait_job: 40 passes of 50 ms, about two seconds of sleeping.
constexpr int kWaitSteps = 40;
}  // namespace

Vault::Vault(nk::rt::Runtime& rt, std::shared_ptr<nk::platform::CredentialStore> store)
    : rt_(rt), store_(std::move(store)), transfer_(download_transfer), resolver_(app_lib::safe_fetch::system_resolve) {}

Vault::~Vault() = default;

Vault& Vault::global() {
  // Never destroyed, like the runtime its tasks run on.
  static Vault* v = new Vault(nk::rt::Runtime::global(), nk::platform::secret_service_store());
  return *v;
}

std::shared_ptr<nk::platform::CredentialStore> Vault::credential_store() const {
  std::lock_guard lock(config_mu_);
  return store_;
}

void Vault::set_credential_store(std::shared_ptr<nk::platform::CredentialStore> store) {
  std::lock_guard lock(config_mu_);
  store_ = std::move(store);
}

void Vault::set_emitter(Emitter emitter) {
  std::lock_guard lock(config_mu_);
  emitter_ = std::move(emitter);
}

void Vault::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  Emitter e;
  {
    // Copy under the lock, call after releasing it: an emitter that calls back into a config_mu_
    // accessor would otherwise deadlock.
    std::lock_guard lock(config_mu_);
    e = emitter_;
  }
  if (!e) return;
  try {
    e(event, payload);
  } catch (const std::exception& ex) {
    nk::rt::log_warn(kLogTarget, std::string("[vault] failed to emit event: ") + ex.what());
  }
}

void Vault::set_transfer(Transfer transfer) {
  std::lock_guard lock(config_mu_);
  transfer_ = std::move(transfer);
}

Transfer Vault::transfer() const {
  std::lock_guard lock(config_mu_);
  return transfer_;
}

void Vault::set_resolver(app_lib::safe_fetch::Resolver resolver) {
  std::lock_guard lock(config_mu_);
  resolver_ = std::move(resolver);
}

app_lib::safe_fetch::Resolver Vault::resolver() const {
  std::lock_guard lock(config_mu_);
  return resolver_;
}

std::uint64_t Vault::now_ms() const { return wall_ms(rt_.clock()); }

void cancel_vault_job(Vault& v, std::string_view id) {
  std::lock_guard lock(v.jobs_mu);
  // Only raises the flag; the entry stays registered, so it still counts for turns and for the
  // marker. An unknown id is ignored.
  if (auto it = v.jobs.find(std::string(id)); it != v.jobs.end()) it->second.cancel->store(true);
}

namespace {

// The caller holds jobs_mu. Any other running job blocks the turn, and other offline jobs are
// passed over, but the asker's own offline flag is ignored so it can retry. With tickets 3
// (offline), 5 and 7 and none running, both 3 and 5 get true, while 7 gets false.
bool turn_free_for(const std::map<std::string, VaultJob>& jobs, std::uint64_t ticket) {
  const VaultJob* lowest = nullptr;
  for (const auto& [id, job] : jobs) {
    const bool self = job.ticket == ticket;
    if (!self && job.running) return false;
    if (!self && job.offline) continue;
    if (!lowest || job.ticket < lowest->ticket) lowest = &job;
  }
  return lowest && lowest->ticket == ticket;
}

// The ticket must match as well as the id, so a job whose id was registered again under another
// ticket can't alter the newer entry. Use the pointer only while holding jobs_mu.
VaultJob* entry_of(Vault& v, std::string_view id, std::uint64_t ticket) {
  auto it = v.jobs.find(std::string(id));
  return it != v.jobs.end() && it->second.ticket == ticket ? &it->second : nullptr;
}

}  // namespace

bool is_vault_turn(Vault& v, std::uint64_t ticket) {
  std::lock_guard lock(v.jobs_mu);
  return turn_free_for(v.jobs, ticket);
}

// Check and claim share one lock, so when two jobs are both eligible, the first to set running
// shuts the other out.
bool take_vault_turn(Vault& v, std::string_view id, std::uint64_t ticket) {
  std::lock_guard lock(v.jobs_mu);
  VaultJob* job = entry_of(v, id, ticket);
  if (!job || !turn_free_for(v.jobs, ticket)) return false;
  job->running = true;
  job->offline = false;
  return true;
}

// Gives up the turn whichever value offline has; true also lets later tickets go ahead of this
// one.
void mark_vault_offline(Vault& v, std::string_view id, std::uint64_t ticket, bool offline) {
  std::lock_guard lock(v.jobs_mu);
  if (VaultJob* job = entry_of(v, id, ticket)) {
    job->running = false;
    job->offline = offline;
  }
}

namespace {
// Zero means no hold; otherwise the result is an absolute deadline in wall-clock milliseconds.
std::uint64_t hold_candidate(Vault& v, std::uint64_t seconds) {
  if (seconds == 0) return 0;
  return v.now_ms() + std::min(seconds, kMaxHoldSeconds) * 1000;
}
}  // namespace

void vault_hold(Vault& v, std::uint64_t seconds) { v.hold_deadline.store(hold_candidate(v, seconds)); }

// Unlike vault_hold, this can't shorten or clear a hold. A failed exchange reloads current, so a
// later deadline stored concurrently ends the loop.
void raise_vault_hold(Vault& v, std::uint64_t seconds) {
  const std::uint64_t candidate = hold_candidate(v, seconds);
  std::uint64_t current = v.hold_deadline.load();
  while (current < candidate && !v.hold_deadline.compare_exchange_weak(current, candidate)) {
  }
}

std::optional<std::string> check_vault_free_space(std::optional<std::uint64_t> free_bytes, std::uint64_t remaining) {
  // Unknown free space passes, as does an exact fit.
  if (free_bytes && *free_bytes < remaining) return std::string(errors::kDiskFull);
  return std::nullopt;
}

void refresh_download_marker(Vault& v, const fs::path& dir) {
  bool any;
  {
    std::lock_guard lock(v.jobs_mu);
    any = !v.jobs.empty();
  }
  const fs::path marker = dir / "downloading";
  if (!any) {
    ::unlink(marker.c_str());
    return;
  }
  struct stat st {};
  // lstat doesn't follow links, so even a dangling symlink counts as an existing marker.
  if (::lstat(marker.c_str(), &st) == 0) return;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

namespace {
bool cancelled_job_registered(Vault& v, std::string_view id) {
  std::lock_guard lock(v.jobs_mu);
  auto it = v.jobs.find(std::string(id));
  return it != v.jobs.end() && it->second.cancel->load();
}
}  // namespace

// Takes id by value because the coroutine outlives the call expression across its sleeps. Returns
// once the entry is gone or is no longer a cancelled one, or on timeout; callers aren't told
// which.
boost::asio::awaitable<void> vault_wait_job(Vault& v, std::string id) {
  for (int pass = 0; pass < kWaitSteps; ++pass) {
    if (!cancelled_job_registered(v, id)) co_return;
    co_await v.runtime().clock().sleep_for(kWaitStep);
  }
}

}  // namespace app_lib::vault
