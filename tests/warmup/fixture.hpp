#pragma once
// The warm-up tests' fixture: a runtime on a manual clock (time-outs and the
// progress rate move only when a test says so), a state whose events are
// recorded together with the status the job showed when each was sent, a
// data directory, and a stand-in provider.
#include "warmup/internal.hpp"
#include "warmup/provider.hpp"

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

namespace nk::test {

using namespace std::chrono_literals;
using app_lib::Json;
using app_lib::warmup::WarmupCandidate;
using app_lib::warmup::WarmupJobSpec;
using app_lib::warmup::WarmupKind;
using app_lib::warmup::WarmupKindSpec;
using app_lib::warmup::WarmupStepSpec;
namespace fs = std::filesystem;

// Polls until `cond` holds; false when `limit` passed first.
inline bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

inline WarmupCandidate candidate(std::string url, std::uint32_t mirror = 0,
                                 std::optional<std::string> authorization = std::nullopt,
                                 std::optional<std::string> user_agent = std::nullopt) {
  return WarmupCandidate{std::move(url), std::move(authorization), std::move(user_agent), mirror};
}
inline WarmupStepSpec step(std::string name, std::vector<WarmupCandidate> candidates, bool emit_bytes = false) {
  return WarmupStepSpec{std::move(name), emit_bytes, std::move(candidates)};
}
inline WarmupKindSpec kind(WarmupKind k, std::vector<WarmupStepSpec> steps) { return WarmupKindSpec{k, std::move(steps)}; }
inline WarmupJobSpec job(std::string playlist, std::vector<WarmupKindSpec> kinds, bool force = false) {
  return WarmupJobSpec{std::move(playlist), force, 10'000, std::move(kinds)};
}

// The names in a directory, sorted; none when it is not there.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Recorded {
  std::string name;
  Json payload;
  Json status;  // the job's status when the event went out
};

class WarmupTest : public ::testing::Test {
protected:
  WarmupTest() {
    rt.set_clock(clock);
    state.set_broadcast([this](std::string_view name, const Json& payload) {
      Json now = app_lib::warmup::warmup_status(state);
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), payload, std::move(now)});
      cv_.notify_all();
    });
  }
  // Transfers still in flight when their runtime goes would wake a runtime
  // that is no more: every job ends first.
  ~WarmupTest() override {
    app_lib::warmup::warmup_cancel(state, std::nullopt);
    EXPECT_TRUE(until([&] { return state.impl().live_jobs == 0; }));
    rt.stop();
  }

  Json start(WarmupJobSpec spec) { return app_lib::warmup::warmup_start(state, data.path(), std::move(spec)); }
  Json status() { return app_lib::warmup::warmup_status(state); }
  std::string job_state() {
    Json s = status();
    return s.is_null() ? "" : s["state"].get<std::string>();
  }
  // The current job's status once it has ended.
  Json ended(std::chrono::milliseconds limit = 5s) {
    EXPECT_TRUE(until([&] { return job_state() != "running"; }, limit)) << status().dump();
    return status();
  }
  fs::path staging() const { return data.path() / "warmup"; }
  fs::path job_dir(const std::string& id) const { return staging() / id; }
  std::vector<Recorded> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Recorded> events_named(std::string_view name) const {
    std::vector<Recorded> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until `count` events have been recorded.
  bool wait_events(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  // Until the job's time-out waits are parked on the clock, then past them.
  void time_out() {
    ASSERT_TRUE(until([&] { return clock->pending_waits() > 0; }));
    clock->advance(11s);
  }

  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
  rt::Runtime rt{3, 2};
  TempDir data;
  Provider provider;
  app_lib::warmup::WarmupState state{rt};

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

}  // namespace nk::test
