// The module as the shell wires it: where its events go.
#include "vod_proxy/internal.hpp"

#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <algorithm>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace vp = app_lib::vod_proxy;

nlohmann::json register_sync(vp::VodProxyState& state, const std::string& url) {
  std::promise<nlohmann::json> p;
  auto f = p.get_future();
  boost::asio::co_spawn(nk::rt::Runtime::global().io(), vp::register_vod_proxy(state, url, std::nullopt),
                        [&p](std::exception_ptr e, nlohmann::json v) {
                          if (e) p.set_exception(e);
                          else p.set_value(std::move(v));
                        });
  return f.get();
}

// The session id is the secret part of a loopback address: the sniffer's
// window, which shows remote pages, must never receive it.
TEST(VodProxyModule, EventsGoToTheMainWindowOnly) {
  nk::test::FakeApp app;
  auto& main = app.add_window("main");
  auto& sniffer = app.add_window("sniffer");
  const app_lib::Module m = vp::module();
  m.manage(app.states());
  m.wire(app);
  auto state = app.states().try_get<vp::VodProxyState>();
  ASSERT_TRUE(state);

  // Nothing listens on port 1: the probe fails at once and reports empty lists.
  auto reg = register_sync(*state, "http://127.0.0.1:1/film.mkv");
  const std::string id = reg["sessionId"];
  // The fake's windows change on its "main thread" only: read them there too.
  auto count = [&](const nk::test::FakeWindow& w) {
    std::size_t n = 0;
    app.run_on_main([&] {
      for (const auto& [event, payload] : w.dispatched)
        if (event == "nk:vodproxy-tracks" && payload.value("sessionId", "") == id) ++n;
    });
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (count(main) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(count(main), 1u);
  app.run_on_main([&] {
    // As text, so that the page gets the keys in their record's order.
    ASSERT_EQ(main.texts.size(), 1u);
    EXPECT_EQ(main.texts[0], (std::pair<std::string, std::string>{
                                 "nk:vodproxy-tracks", R"({"sessionId":")" + id + R"(","tracks":[],"audioTracks":[]})"}));
    EXPECT_TRUE(sniffer.dispatched.empty());
    EXPECT_TRUE(app.events.empty());  // nothing broadcast
  });
  vp::unregister_vod_proxy(*state, id);
}

// A page whose process ended leaves none of its range-proxy sessions behind;
// the page loaded after it keeps its own.
TEST(VodProxyModule, APageThatEndsTakesItsSessionsWithIt) {
  nk::test::FakeApp app;
  const app_lib::Module m = vp::module();
  m.manage(app.states());
  auto state = app.states().try_get<vp::VodProxyState>();
  ASSERT_TRUE(state);
  const auto& reg = *std::find_if(m.commands.begin(), m.commands.end(),
                                  [](const auto& c) { return c.name == "register_vod_proxy"; });
  auto register_from = [&](std::uint64_t process) {
    auto inv = std::make_shared<nk::test::FakeInvocation>(app, "register_vod_proxy",
                                                          nlohmann::json{{"url", "http://127.0.0.1:1/film.mkv"}});
    inv->page_process = process;
    boost::asio::co_spawn(
        nk::rt::Runtime::global().io(),
        [&reg, inv]() -> boost::asio::awaitable<void> {
          app_lib::Args a(*inv);
          co_await reg.async(a);
        },
        boost::asio::detached);
    auto reply = inv->wait();
    EXPECT_TRUE(reply && reply->ok);
    // The page reads the answer's text, "sessionId" first.
    EXPECT_TRUE(reply && reply->text && reply->text->starts_with(R"({"sessionId":")") &&
                reply->text->find(R"(","proxyUrl":"http://127.0.0.1:)") != std::string::npos)
        << (reply && reply->text ? *reply->text : "no text");
    return reply ? reply->value.value("sessionId", "") : std::string();
  };
  auto held = [&](const std::string& id) {
    std::lock_guard lock(state->impl().sessions->mu);
    return state->impl().sessions->sessions.count(id) == 1;
  };

  const std::string a = register_from(0), b = register_from(0), next = register_from(1);
  ASSERT_TRUE(held(a) && held(b) && held(next));
  m.page_ended(app, nk::fw::PageEnd{nk::fw::PageId{"main", 0}, nk::fw::PageEndReason::Crashed});
  EXPECT_FALSE(held(a));
  EXPECT_FALSE(held(b));
  EXPECT_TRUE(held(next));
  vp::unregister_vod_proxy(*state, next);
}

}  // namespace
