// The module as the shell wires it: where its events go.
#include "vod_proxy/internal.hpp"

#include "support/fake_app.hpp"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(sniffer.dispatched.empty());
    EXPECT_TRUE(app.events.empty());  // nothing broadcast
  });
  vp::unregister_vod_proxy(*state, id);
}

}  // namespace
