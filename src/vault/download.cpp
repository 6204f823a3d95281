// A download task: its turn in the queue, its attempts with the pauses and
// retry delays between them, and its end (leaving the registry, the marker,
// the one final event).
#include "vault/internal.hpp"

#include "runtime/log.hpp"
#include "runtime/url.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::vault {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(500);
// How long a job may stay offline before it ends with its error: long enough
// for a router's restart or a train's tunnel, short enough that a server that
// is gone for good does not keep a title "offline" for days.
constexpr auto kOfflineLimit = std::chrono::hours(1);

void emit_state(Vault& v, const DownloadHandles& h, std::string_view state) {
  v.emit(kStateEvent, nlohmann::ordered_json{{"id", h.id}, {"state", state}});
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

namespace {

std::string_view without_retry(std::string_view m) {
  if (m.starts_with(errors::kRetryPrefix)) m.remove_prefix(errors::kRetryPrefix.size());
  return m;
}

TransferOutcome failed(std::string_view message) {
  std::string_view m = message;
  while (m.starts_with(errors::kRetryPrefix)) m.remove_prefix(errors::kRetryPrefix.size());
  return TransferOutcome{TransferOutcome::Kind::Failed, std::string(m), classify_failure(m)};
}

TransferOutcome cancelled() { return TransferOutcome{TransferOutcome::Kind::Cancelled, {}, {}}; }

// Whether the server answers at all, for a job that gave up its turn: any
// answer will do, and the transfer ends at once.
boost::asio::awaitable<Attempt> reach_server(Vault& v, DownloadHandles& h) {
  const Watch watch = watch_of(v, h);
  Opened opened = co_await open_watched(watch, vault_request(h.spec.url, h.spec.user_agent));
  if (opened.stop == Attempt::Kind::Stopped) co_return Attempt::stopped();
  if (opened.refused) co_return Attempt::done();  // it answers; the attempt says what is wrong
  if (!opened.stream) co_return Attempt::retry(errors::cannot_reach(opened.error.empty() ? "held" : opened.error));
  co_return Attempt::done();
}

// An offline job whose server answers again: back in line at its own place
// (ahead of every later ticket), "queued" until the job that runs meanwhile
// has ended. False when it was cancelled while it waited.
boost::asio::awaitable<bool> wait_for_turn_again(Vault& v, DownloadHandles& h) {
  mark_vault_offline(v, h.id, h.job.ticket, false);
  emit_state(v, h, "queued");
  while (!take_vault_turn(v, h.id, h.job.ticket)) {
    if (h.job.cancel->load()) co_return false;
    co_await v.runtime().clock().sleep_for(kPoll);
  }
  co_return !h.job.cancel->load();
}

// Attempts until one ends the download: holds are waited out, retriable
// failures come back after 2, 4, 8 ... 60 s, and a network that stays away
// turns the job "offline". An offline job lets the next queued job run; it
// tries its server every 60 s, and when the server answers it queues for the
// turn again. After an hour offline it ends with its error.
boost::asio::awaitable<TransferOutcome> attempts(Vault& v, DownloadHandles& h) {
  nk::rt::Clock& clock = v.runtime().clock();
  std::uint32_t n = 0;
  std::uint64_t recorded = h.job.bytes->load();
  std::optional<nk::rt::Clock::time_point> offline_since;
  for (;;) {
    Attempt a;
    bool attempt = true;
    if (offline_since && !take_vault_turn(v, h.id, h.job.ticket)) {
      a = co_await reach_server(v, h);
      if (a.kind == Attempt::Kind::Stopped) co_return cancelled();
      attempt = a.kind == Attempt::Kind::Done;
      if (attempt) {
        const bool turn = co_await wait_for_turn_again(v, h);
        if (!turn) co_return cancelled();
        // Time spent in line is not time offline.
        offline_since = clock.now();
        emit_state(v, h, "downloading");
      }
    } else if (offline_since) {
      emit_state(v, h, "downloading");
    }
    if (attempt) {
      try {
        a = co_await download_attempt(v, h);
      } catch (const VaultError& e) {
        a = Attempt::failed(e.what());
      }
    }
    switch (a.kind) {
      case Attempt::Kind::Done:
        co_return TransferOutcome{TransferOutcome::Kind::Done, {}, {}};
      case Attempt::Kind::Stopped:
        co_return cancelled();
      case Attempt::Kind::Paused: {
        nk::rt::log_info(kLogTarget, "[vault] " + h.id + ": paused (playback or a busy account)");
        emit_state(v, h, "paused");
        while (v.now_ms() < v.hold_deadline.load() && !h.job.cancel->load()) co_await clock.sleep_for(kPoll);
        if (h.job.cancel->load()) co_return cancelled();
        emit_state(v, h, "downloading");
        continue;
      }
      case Attempt::Kind::Failed:
        break;
    }
    if (!a.message.starts_with(errors::kRetryPrefix)) co_return failed(a.message);

    const std::uint64_t c = h.job.bytes->load();
    std::string_view word = "retrying";
    if (c > recorded) {
      recorded = c;
      n = 1;
    } else if (++n > 8) {
      std::string_view bare = a.message;
      while (bare.starts_with(errors::kRetryPrefix)) bare.remove_prefix(errors::kRetryPrefix.size());
      // A server that keeps answering with an error is not coming back.
      if (bare.starts_with("the server answered")) co_return failed(bare);
      word = "offline";
    }
    if (word != "offline") {
      offline_since.reset();
    } else {
      if (!offline_since) {
        offline_since = clock.now();
        nk::rt::log_info(kLogTarget, "[vault] " + h.id + ": offline - the next download may run meanwhile");
      } else if (clock.now() - *offline_since >= kOfflineLimit) {
        co_return failed(a.message);
      }
      mark_vault_offline(v, h.id, h.job.ticket, true);
    }
    emit_state(v, h, word);
    const std::uint64_t delay = std::min<std::uint64_t>(2ull << std::min<std::uint32_t>(n - 1, 5), 60);
    nk::rt::log_warn(kLogTarget, "[vault] " + h.id + ": retry " + std::to_string(n) + " in " + std::to_string(delay) +
                                     "s at " + std::to_string(c) + " bytes: " + std::string(without_retry(a.message)));
    const auto until = clock.now() + std::chrono::seconds(delay);
    while (clock.now() < until && !h.job.cancel->load()) co_await clock.sleep_for(kPoll);
    if (h.job.cancel->load()) co_return cancelled();
    // An offline job says "downloading" only once it holds the turn again.
    if (!offline_since) emit_state(v, h, "downloading");
  }
}

}  // namespace

boost::asio::awaitable<TransferOutcome> download_transfer(Vault& v, DownloadHandles& h) {
  // Every race between a network wait and the 500 ms watch, and the piece
  // fetches of an HLS job, run on this one strand.
  auto strand = boost::asio::make_strand(v.runtime().io());
  co_return co_await boost::asio::co_spawn(strand, attempts(v, h), boost::asio::use_awaitable);
}

boost::asio::awaitable<void> run_vault_download(Vault& v, DownloadHandles h) {
  TransferOutcome outcome{TransferOutcome::Kind::Cancelled, {}, {}};
  bool queued = false;
  bool started = false;
  for (;;) {
    if (h.job.cancel->load()) break;
    if (take_vault_turn(v, h.id, h.job.ticket)) {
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
      v.emit(kDoneEvent, nlohmann::ordered_json{{"id", h.id}, {"bytes", h.job.bytes->load()}});
      break;
    case TransferOutcome::Kind::Failed:
      // A playlist of another kind never becomes a download: nothing of it
      // is kept for a resume.
      if (outcome.message == errors::kPlaylistNotAFile) {
        ::unlink(side_file(h.container, "idx").c_str());
        ::unlink(h.container.c_str());
      }
      v.emit(kErrorEvent,
             nlohmann::ordered_json{{"id", h.id}, {"message", outcome.message}, {"reason", outcome.reason}});
      break;
  }
}

}  // namespace app_lib::vault
