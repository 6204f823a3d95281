/*
 * Keeps one question open at a time and checks its age on each tick; once the age reaches the
 * limit, the watch stops itself and the caller is told to end the process.
 */
#include "framework/hang_watch.hpp"

#include <algorithm>

namespace nk::fw::detail {

HangWatch::duration HangWatch::tick_period() const {
  // The 100 ms floor applies to limits under 400 ms.
  return std::max<duration>(limit_ / 4, std::chrono::milliseconds(100));
}

HangWatch::Step HangWatch::tick(time_point now) {
  if (!watching_) return Step::Nothing;
  if (!asked_) {
    asked_ = now;
    ++question_;
    return Step::Ask;
  }
  if (now - *asked_ < limit_) return Step::Nothing;
  pause();
  return Step::EndProcess;
}

void HangWatch::answered(std::uint64_t n) {
  if (n == question_) asked_.reset();
}

void HangWatch::pause() {
  watching_ = false;
  asked_.reset();
}

void HangWatch::resume() { watching_ = true; }

}  // namespace nk::fw::detail
