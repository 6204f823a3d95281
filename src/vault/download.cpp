// The frame of a download task: its turn in the queue, the hold, and its end
// (leaving the registry, the marker, the one final event). What happens in
// between (fetching and sealing) is the transfer.
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "runtime/url.hpp"

namespace app_lib::vault {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(500);

void emit_state(Vault& v, const DownloadHandles& h, std::string_view state) {
  v.emit(kStateEvent, nlohmann::json{{"id", h.id}, {"state", state}});
}

}  // namespace

std::string address_origin(std::string_view url) {
  auto u = nk::rt::Url::parse(url);
  if (!u || !u->has_host() || u->hostname().empty()) return "?";
  return u->scheme() + "://" + u->hostname();
}

boost::asio::awaitable<bool> wait_out_hold(Vault& v, DownloadHandles& h) {
  bool paused = false;
  while (v.now_ms() < v.hold_deadline.load()) {
    if (h.job.cancel->load()) co_return false;
    if (!paused) emit_state(v, h, "paused");
    paused = true;
    co_await v.runtime().clock().sleep_for(kPoll);
  }
  if (h.job.cancel->load()) co_return false;
  if (paused) emit_state(v, h, "downloading");
  co_return true;
}

boost::asio::awaitable<TransferOutcome> unavailable_transfer(Vault&, DownloadHandles&) {
  co_return TransferOutcome{TransferOutcome::Kind::Failed, std::string(errors::kDownloadingUnavailable), "other"};
}

boost::asio::awaitable<void> run_vault_download(Vault& v, DownloadHandles h) {
  TransferOutcome outcome{TransferOutcome::Kind::Cancelled, {}, {}};
  bool queued = false;
  bool started = false;
  for (;;) {
    if (h.job.cancel->load()) break;
    if (is_vault_turn(v, h.job.ticket)) {
      started = true;
      break;
    }
    if (!queued) emit_state(v, h, "queued");
    queued = true;
    co_await v.runtime().clock().sleep_for(kPoll);
  }

  if (started) {
    emit_state(v, h, "downloading");
    nk::rt::log_info(kLogTarget, "[vault] " + h.id + ": start from " + address_origin(h.spec.url));
    // Whatever the transfer does, the job must leave the registry below, or
    // every later download would wait behind it for ever.
    try {
      Transfer transfer = v.transfer();
      outcome = co_await transfer(v, h);
    } catch (const std::exception& e) {
      outcome = TransferOutcome{TransferOutcome::Kind::Failed, e.what(), "other"};
    } catch (...) {
      outcome = TransferOutcome{TransferOutcome::Kind::Failed, "the download failed", "other"};
    }
    if (outcome.kind == TransferOutcome::Kind::Failed)
      nk::rt::log_warn(kLogTarget, "[vault] " + h.id + ": failed: " + outcome.message);
  }

  {
    std::lock_guard lock(v.jobs_mu);
    auto it = v.jobs.find(h.id);
    if (it != v.jobs.end() && it->second.ticket == h.job.ticket) v.jobs.erase(it);
  }
  refresh_download_marker(v, h.dir);

  switch (outcome.kind) {
    case TransferOutcome::Kind::Cancelled:
      emit_state(v, h, "stopped");
      break;
    case TransferOutcome::Kind::Done:
      v.emit(kDoneEvent, nlohmann::json{{"id", h.id}, {"bytes", h.job.bytes->load()}});
      break;
    case TransferOutcome::Kind::Failed:
      v.emit(kErrorEvent, nlohmann::json{{"id", h.id}, {"message", outcome.message}, {"reason", outcome.reason}});
      break;
  }
}

}  // namespace app_lib::vault
