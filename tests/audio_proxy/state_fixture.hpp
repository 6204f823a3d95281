#pragma once
// A module state that runs ffmpeg, on a runtime of its own (with a manual
// clock when asked), with an event recorder and an executable directory
// without a sidecar. `Stop` ends the module's sessions at tear-down;
// `ErrorEvent` names the event a failing session reports with.
#include "audio_proxy/support.hpp"

#include <gtest/gtest.h>

namespace nk::test {

template <class State, void (*Stop)(State&), const std::string_view* ErrorEvent>
class FfmpegStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    rt = std::make_unique<rt::Runtime>(4, 2);
    if (manual_clock()) {
      clock = std::make_shared<rt::ManualClock>();
      rt->set_clock(clock);
    }
    std::filesystem::create_directories(dir / "exe");
    state = std::make_unique<State>(*rt);
    state->set_emitter(events.emitter());
    state->set_exe_dir(dir / "exe");
  }

  void TearDown() override {
    // The server and the state go while the runtime still runs; the runtime
    // then ends whatever tasks are left.
    Stop(*state);
    {
      std::lock_guard lock(impl().server_mu);
      impl().server.reset();
    }
    state.reset();
    // A manual clock still holding waits completes them when it goes: that
    // must happen while their runtime exists, so the runtime holds the last
    // reference and drops it before its io_context.
    clock.reset();
    rt->stop();
    rt.reset();
  }

  virtual bool manual_clock() const { return false; }

  typename State::Impl& impl() { return state->impl(); }

  // The error details reported for one session, in order.
  std::vector<std::string> details_for(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.all())
      if (name == *ErrorEvent && payload.value("sessionId", "") == id) out.push_back(payload["detail"]);
    return out;
  }
  // The first of them, waiting for it up to `limit`.
  std::optional<std::string> wait_detail(const std::string& id, std::chrono::milliseconds limit = 10s) {
    std::optional<std::string> d;
    eventually(
        [&] {
          auto all = details_for(id);
          if (all.empty()) return false;
          d = all.front();
          return true;
        },
        limit);
    return d;
  }

  // Until `n` tasks wait on the clock (they are parked at a timed wait).
  bool wait_parked(std::size_t n = 1) {
    return eventually([&] { return clock->pending_waits() >= n; }, 10s);
  }

  EventLog events;
  TempDir dir;
  std::shared_ptr<rt::ManualClock> clock;
  std::unique_ptr<rt::Runtime> rt;
  std::unique_ptr<State> state;
};

}  // namespace nk::test
