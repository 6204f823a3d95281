// Starting and ending sniffs against a fake application and a manual clock:
// the hidden window and its scripts, the generations, the time-out.
#include "runtime/rt_test_helpers.hpp"
#include "sniffer/sniffer.hpp"
#include "support/fake_app.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace sn = app_lib::sniffer;
using app_lib::Json;
using namespace std::chrono_literals;
using nk::test::FakeApp;

// Drives the sniff and cancel commands against a fake application and a clock that the test moves
// by hand. This helper runs a command on the global runtime and blocks the test thread for its
// result, and the fixture turns a command error into text. Time-outs are tasks of their own that
// outlive the command, so a test first waits with settle until the expected number is parked on
// the clock and then advances it. Time advanced before a task has parked might not count for that
// task.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(nk::rt::Runtime::global().io(), std::move(task), boost::asio::use_future);
  // The fixture catches CommandError and not this type, so a hanging command fails the test and
  // cannot pass for a refusal.
  if (done.wait_for(30s) != std::future_status::ready) throw std::logic_error("the command did not finish");
  return done.get();
}

class Sniffs : public ::testing::Test {
protected:
  void SetUp() override { app.states().manage(state); }

  std::string sniff(const std::string& url, std::uint64_t timeout_ms = 5000) {
    try {
      run_sync(sn::sniff_page(app, state, url, timeout_ms));
      return "";
    } catch (const app_lib::CommandError& e) {
      return e.what();
    }
  }
  void cancel() { EXPECT_EQ(run_sync(sn::cancel_sniff(app, state)), nullptr); }

  // Reads of the fake's windows take the event loop's turn, as the tasks do.
  nk::test::FakeWindow* sniffer_window() {
    nk::test::FakeWindow* w = nullptr;
    // The lambda writes to a local by reference, so this relies on run_on_main returning after the
    // lambda has run. Without a window of that label the result is null.
    app.run_on_main([&] { w = static_cast<nk::test::FakeWindow*>(app.window(sn::kWindowLabel)); });
    return w;
  }
  std::vector<Json> done_events() {
    std::vector<Json> out;
    for (auto& [name, payload] : app.emitted())
      if (name == sn::kDoneEvent) out.push_back(payload);
    return out;
  }
  // Lets the time-out tasks started so far park on the clock.
  void settle(std::size_t waits) {
    // A failed ASSERT leaves just this helper; the test records the failure and goes on.
    ASSERT_TRUE(nk::test::wait_until([&] { return clock.pending_waits() == waits; }));
  }

  // Declared before the state, which is given its address. Members are destroyed in reverse order,
  // so the fixture lets go of the state before the clock ends.
  nk::rt::ManualClock clock;
  std::shared_ptr<sn::SnifferState> state = std::make_shared<sn::SnifferState>(&clock);
  FakeApp app;
};

TEST_F(Sniffs, OpensAHiddenWindowWithTheWatcherAndItsKey) {
  ASSERT_EQ(sniff("HTTPS://Example.com/watch?v=1"), "");
  ASSERT_EQ(app.created.size(), 1u);
  const auto& cfg = app.created[0];
  EXPECT_EQ(cfg.label, "sniffer");
  // Scheme and host come out in lower case, while path and query stay as they were.
  EXPECT_EQ(cfg.url, "https://example.com/watch?v=1");
  EXPECT_FALSE(cfg.visible);
  EXPECT_EQ(cfg.width, 1);
  EXPECT_EQ(cfg.height, 1);
  EXPECT_FALSE(cfg.own_pages_only);
  ASSERT_TRUE(cfg.isolated_script);
  EXPECT_EQ(cfg.isolated_script->world, "nk-sniffer");

  // The key stands in the isolated part as a number; the page's part has
  // neither the key nor a way to the backend.
  const auto sniff_now = state->current();
  EXPECT_EQ(sniff_now.generation, 1u);
  ASSERT_TRUE(sniff_now.report_key);
  EXPECT_GT(*sniff_now.report_key, 0u);
  // The script holds the key as a JavaScript number, which is exact for whole numbers below 2^53.
  // A larger key could be rounded there and would then no longer match.
  EXPECT_LT(*sniff_now.report_key, std::uint64_t(1) << 53);
  const std::string digits = std::to_string(*sniff_now.report_key);
  const std::string& isolated = cfg.isolated_script->source;
  EXPECT_NE(isolated.find("var sniffGeneration = " + digits + ";"), std::string::npos);
  EXPECT_EQ(isolated.find("%%GENERATION%%"), std::string::npos);
  const std::string& page = cfg.isolated_script->page_source;
  EXPECT_NE(page.find("XMLHttpRequest"), std::string::npos);
  EXPECT_EQ(page.find(digits), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
  EXPECT_EQ(page.find("generation"), std::string::npos);

  const std::string tmpl(sn::sniffer_script_template());
  // The first and the last find agree if the placeholder occurs once, but also if it is missing;
  // the next check rules that out.
  EXPECT_EQ(tmpl.find("%%GENERATION%%"), tmpl.rfind("%%GENERATION%%"));
  EXPECT_NE(tmpl.find("= %%GENERATION%%;"), std::string::npos);
}

TEST_F(Sniffs, ANewSniffReplacesTheRunningOneWithoutADoneEvent) {
  ASSERT_EQ(sniff("https://a.example/"), "");
  settle(1);
  // The pointer is read again after the window is closed, so the test counts on the fake keeping
  // destroyed windows in memory.
  auto* first = sniffer_window();
  ASSERT_NE(first, nullptr);
  const auto first_key = *state->current().report_key;
  state->set_favicon("https://a.example/favicon.ico");

  ASSERT_EQ(sniff("http://b.example/", 5000), "");
  // Two tasks are parked now, because replacing a sniff does not remove its time-out. The old task
  // wakes in its turn and has to notice that its sniff is no longer the current one.
  settle(2);
  EXPECT_TRUE(first->destroyed);
  ASSERT_EQ(app.created.size(), 2u);
  EXPECT_EQ(app.created[1].url, "http://b.example/");
  EXPECT_EQ(state->current().generation, 2u);
  EXPECT_NE(*state->current().report_key, first_key);
  EXPECT_EQ(state->favicon(), std::nullopt);  // cleared for the new sniff
  EXPECT_TRUE(done_events().empty());
  // The first sniff's report no longer counts.
  sn::emit_sniff_drm(app, *state, first_key);
  EXPECT_TRUE(app.emitted().empty());

  // Both time-outs fire; only the current one ends its sniff.
  clock.advance(5s);
  ASSERT_TRUE(nk::test::wait_until([&] { return done_events().size() == 1; }));
  EXPECT_EQ(done_events()[0], Json({{"favicon", nullptr}}));
  EXPECT_EQ(sniffer_window(), nullptr);
  // The two time-out tasks may wake in either order, so the pause gives a wrong second event time
  // to appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done_events().size(), 1u);
}

TEST_F(Sniffs, TheWindowStaysOpenForTheClampedTime) {
  struct Row {
    std::uint64_t timeout_ms;
    std::chrono::milliseconds open;
  };
  // The time is held between 1 and 120 seconds: 999 becomes 1000 and 1001 stays. The last row is
  // so large that it would overflow 64 bits when converted to nanoseconds, so it must be limited
  // before such arithmetic.
  const Row rows[] = {{0, 1000ms}, {999, 1000ms}, {1000, 1000ms}, {1001, 1001ms}, {120'000, 120'000ms},
                      {std::uint64_t(1) << 62, 120'000ms}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.timeout_ms);
    // Events add up over the rows, so each row compares with the count at its start.
    const auto before = done_events().size();
    ASSERT_EQ(sniff("https://h.example/", row.timeout_ms), "");
    settle(1);
    // One millisecond short of the limit the window must still be open, and the last millisecond
    // closes it. Together the two steps pin the exact duration.
    clock.advance(row.open - 1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done_events().size(), before);
    EXPECT_NE(sniffer_window(), nullptr);
    clock.advance(1ms);
    ASSERT_TRUE(nk::test::wait_until([&] { return done_events().size() == before + 1; }));
    // The clock must have no waiters left here, since the next row expects to find exactly one.
    settle(0);
    EXPECT_EQ(sniffer_window(), nullptr);
  }
}

TEST_F(Sniffs, CancelAlwaysSendsDoneWithTheHeldIcon) {
  cancel();  // nothing ran yet
  ASSERT_EQ(done_events().size(), 1u);
  EXPECT_EQ(done_events()[0], Json({{"favicon", nullptr}}));
  // A cancel advances the generation even with nothing running. The sniff below then takes 2 and
  // its cancel 3.
  EXPECT_EQ(state->current().generation, 1u);

  ASSERT_EQ(sniff("https://h.example/"), "");
  settle(1);
  const auto key = *state->current().report_key;
  EXPECT_EQ(sn::handle_sniff_report(app, *state, "[]", " https://h.example/i.png ", key), nullptr);
  cancel();
  EXPECT_EQ(sniffer_window(), nullptr);
  ASSERT_EQ(done_events().size(), 2u);
  EXPECT_EQ(done_events()[1], Json({{"favicon", "https://h.example/i.png"}}));
  EXPECT_EQ(state->current().generation, 3u);
  EXPECT_EQ(state->current().report_key, std::nullopt);

  // The cancelled sniff's time-out sends nothing; a later cancel still sends
  // the icon, which only a new sniff clears.
  clock.advance(5s);
  settle(0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done_events().size(), 2u);
  cancel();
  EXPECT_EQ(done_events().back(), Json({{"favicon", "https://h.example/i.png"}}));
}

TEST_F(Sniffs, ARefusedAddressLeavesTheRunningSniffAlone) {
  ASSERT_EQ(sniff("https://h.example/"), "");
  settle(1);
  const auto before = state->current();
  state->set_favicon("https://h.example/i.png");
  const std::pair<const char*, const char*> rows[] = {
      {"ftp://h.example/x", "OTHER:url must be http or https"},
      {"file:///etc/passwd", "OTHER:url must be http or https"},
      {"javascript:alert(1)", "OTHER:url must be http or https"},
      {"/relative", "OTHER:relative URL without a base"},
      {"https://h.example:99999/", "OTHER:invalid port number"},
  };
  // The address is checked before the state is touched, so after five refusals the generation,
  // key, icon and window are unchanged. Port 99999 fails because ports end at 65535.
  for (const auto& [url, error] : rows) EXPECT_EQ(sniff(url), error) << url;
  EXPECT_EQ(state->current().generation, before.generation);
  EXPECT_EQ(state->current().report_key, before.report_key);
  EXPECT_EQ(state->favicon(), "https://h.example/i.png");
  EXPECT_NE(sniffer_window(), nullptr);
  EXPECT_FALSE(sniffer_window()->destroyed);
  EXPECT_EQ(app.created.size(), 1u);
}

TEST_F(Sniffs, AFailedWindowBuildStartsNoTimeOut) {
  ASSERT_EQ(sniff("https://h.example/"), "");
  settle(1);
  state->set_favicon("https://h.example/i.png");
  app.create_failure = "no display";
  EXPECT_EQ(sniff("https://other.example/"), "OTHER:no display");
  // The build fails late: the new sniff has already replaced the old one, so the generation has
  // moved on and the icon is cleared although no window opened.
  EXPECT_EQ(state->current().generation, 2u);
  EXPECT_EQ(state->favicon(), std::nullopt);
  EXPECT_EQ(sniffer_window(), nullptr);  // the old one is gone all the same
  settle(1);                             // only the first sniff's time-out waits
  clock.advance(5s);
  settle(0);
  std::this_thread::sleep_for(20ms);
  // The first sniff's time-out wakes under generation 2 and stays silent, and the failed sniff has
  // none, so no done event is sent.
  EXPECT_TRUE(done_events().empty());
}

}  // namespace
