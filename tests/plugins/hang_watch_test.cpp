// The window's watch over its page process: when a page that stopped answering
// is ended, and when a slow but living one is left alone.
#include "framework/hang_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nk::fw::detail::HangWatch;
using Step = HangWatch::Step;
using namespace std::chrono_literals;

// A script of what happens to one watch, one event a line, at a time in ms:
//   "tick"    the window's periodic call, checked against the expected step
//   "answer"  the page answers the newest question
//   "late"    the page answers the question before the newest one
//   "load"    a load starts; "loaded" it finishes
struct Event {
  int at_ms;
  std::string what;
  Step expect = Step::Nothing;
};

struct Case {
  const char* name;
  std::vector<Event> events;
};

TEST(HangWatch, EndsOnlyAPageThatLeftAQuestionOpenForTheWholeLimit) {
  const Case cases[] = {
      {"nothing is asked before the first page has loaded",
       {{0, "tick", Step::Nothing}, {50'000, "tick", Step::Nothing}}},
      {"a page that answers is never ended",
       {{0, "loaded"},
        {0, "tick", Step::Ask},
        {10, "answer"},
        {7'500, "tick", Step::Ask},
        {7'600, "answer"},
        {60'000, "tick", Step::Ask}}},
      {"a silent page is ended once the limit has passed, not before",
       {{0, "loaded"},
        {0, "tick", Step::Ask},
        {29'999, "tick", Step::Nothing},
        {30'000, "tick", Step::EndProcess},
        {40'000, "tick", Step::Nothing}}},
      {"after ending a page the watch waits for the next load",
       {{0, "loaded"},
        {0, "tick", Step::Ask},
        {30'000, "tick", Step::EndProcess},
        {31'000, "load"},
        {90'000, "tick", Step::Nothing},
        {95'000, "loaded"},
        {95'000, "tick", Step::Ask},
        {124'999, "tick", Step::Nothing},
        {125'000, "tick", Step::EndProcess}}},
      {"a load in progress is never counted as silence",
       {{0, "loaded"},
        {0, "tick", Step::Ask},
        {1'000, "load"},
        {60'000, "tick", Step::Nothing},
        {61'000, "loaded"},
        {61'000, "tick", Step::Ask}}},
      {"a late answer to an earlier question does not close the newer one",
       {{0, "loaded"},
        {0, "tick", Step::Ask},
        {1'000, "load"},
        {2'000, "loaded"},
        {2'000, "tick", Step::Ask},
        {3'000, "late"},
        {32'000, "tick", Step::EndProcess}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HangWatch watch(30s);
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const auto& e : c.events) {
      SCOPED_TRACE("at " + std::to_string(e.at_ms) + " ms: " + e.what);
      const auto now = start + std::chrono::milliseconds(e.at_ms);
      if (e.what == "tick") EXPECT_EQ(static_cast<int>(watch.tick(now)), static_cast<int>(e.expect));
      else if (e.what == "answer") watch.answered(watch.question());
      else if (e.what == "late") watch.answered(watch.question() - 1);
      else if (e.what == "load") watch.pause();
      else if (e.what == "loaded") watch.resume();
      else FAIL() << "unknown event";
    }
  }
}

TEST(HangWatch, TicksOftenEnoughToFindAHangSoonAfterTheLimit) {
  EXPECT_EQ(HangWatch(30s).tick_period(), 7500ms);
  // A test's short limit still ticks no faster than ten times a second.
  EXPECT_EQ(HangWatch(200ms).tick_period(), 100ms);
}

}  // namespace
