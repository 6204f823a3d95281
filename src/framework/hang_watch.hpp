#pragma once
// Tells when a window's page process has stopped answering for good.
//
// The page's main thread can block for ever inside the media stack (a GStreamer
// pad waiting on a streaming thread that waits on the main thread), and then
// the window shows a frozen picture that nothing but a restart mends. The window
// asks its page a trivial question now and then; a question left unanswered for
// the whole limit means the page will not come back by itself.
#include <chrono>
#include <cstdint>
#include <optional>

namespace nk::fw::detail {

class HangWatch {
public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  enum class Step { Nothing, Ask, EndProcess };

  explicit HangWatch(duration limit) : limit_(limit) {}

  // How often the window should call tick: often enough that a hang is found
  // within about a quarter of the limit after it has run out.
  duration tick_period() const;
  duration limit() const { return limit_; }

  // The window's periodic call. While watching: with no question open, ask one;
  // with one open for the whole limit, end the process (and stop watching until
  // the next page has loaded).
  Step tick(time_point now);
  // The number of the question the last Ask step opened; an answer names it, so
  // that a late answer to an earlier question does not close a newer one.
  std::uint64_t question() const { return question_; }
  // The page answered question n (or its answer failed for a reason other than
  // silence: a page that is navigating or gone answers with an error, which is
  // not a hang).
  void answered(std::uint64_t n);
  // Loads pause the watch (a page process that is starting may take long on a
  // busy machine); a finished load starts it again.
  void pause();
  void resume();
  bool watching() const { return watching_; }

private:
  duration limit_;
  bool watching_ = false;
  std::optional<time_point> asked_;
  std::uint64_t question_ = 0;
};

}  // namespace nk::fw::detail
