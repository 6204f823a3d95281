// Starting and ending a sniff: the hidden window, the generation, the
// time-out task.
#include "sniffer/errors.hpp"
#include "sniffer/sniffer.hpp"

#include "framework/framework.hpp"
#include "runtime/runtime.hpp"
#include "runtime/url.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

namespace app_lib::sniffer {

namespace {

namespace loopback = nk::rt::loopback;

[[noreturn]] void fail(std::string_view text) { throw CommandError(std::string(text)); }

// Asks the event loop to destroy the window; does not wait for it.
void close_sniffer_window(nk::fw::App& app) {
  app.run_on_main([&app] {
    if (nk::fw::Window* w = app.window(kWindowLabel)) w->destroy();
  });
}

void send_done(nk::fw::App& app, const SnifferState& state) {
  auto favicon = state.favicon();
  app.emit(kDoneEvent, Json{{"favicon", favicon ? Json(*favicon) : Json(nullptr)}});
}

nk::fw::WindowConfig sniffer_window(const nk::rt::Url& url, std::uint64_t report_key) {
  nk::fw::WindowConfig cfg;
  cfg.label = std::string(kWindowLabel);
  cfg.url = url.href();
  cfg.width = cfg.height = 1;
  cfg.visible = false;
  cfg.focus = false;
  cfg.own_pages_only = false;
  WatcherScripts scripts = watcher_scripts(report_key);
  cfg.isolated_script = nk::fw::WindowConfig::IsolatedScript{std::string(kWatcherWorld), std::move(scripts.isolated),
                                                             std::move(scripts.page)};
  return cfg;
}

// Builds the window on the event loop and waits for the outcome: none, or
// the framework's description of the failure.
boost::asio::awaitable<std::optional<std::string>> build_window(nk::fw::App& app, nk::fw::WindowConfig cfg) {
  auto [tx, rx] = loopback::make_one_shot();
  auto sender = std::make_shared<loopback::OneShotSender>(std::move(tx));
  auto failure = std::make_shared<std::optional<std::string>>();
  app.run_on_main([&app, cfg = std::move(cfg), sender, failure] {
    try {
      app.create_window(cfg);
    } catch (const std::exception& e) {
      *failure = e.what();
    }
    sender->fire();
  });
  // A loop that drops the request unrun drops the sender with it.
  const auto outcome = co_await rx.wait();
  if (outcome == loopback::OneShotReceiver::Outcome::closed) co_return std::string(errors::kWindowNotBuilt);
  co_return *failure;
}

boost::asio::awaitable<void> sniff_timeout_task(nk::fw::App& app, std::uint64_t timeout_ms, std::uint64_t generation) {
  auto state = app.states().try_get<SnifferState>();
  if (!state) co_return;
  co_await state->clock().sleep_for(std::chrono::milliseconds(timeout_ms));
  auto guard = co_await state->lock();
  // A later sniff_page or a cancel_sniff has ended this sniff already.
  if (state->current().generation != generation) co_return;
  close_sniffer_window(app);
  send_done(app, *state);
}

}  // namespace

boost::asio::awaitable<Json> sniff_page(nk::fw::App& app, std::shared_ptr<SnifferState> state, std::string url,
                                        std::uint64_t timeout_ms) {
  // A refused address changes nothing: a running sniff goes on untouched.
  std::string why;
  auto parsed = nk::rt::Url::parse(url, nullptr, why);
  if (!parsed) fail(errors::bad_url(why));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") fail(errors::kNotHttp);
  // A page from elsewhere runs in the program only for a bounded time.
  const std::uint64_t open_ms = std::clamp(timeout_ms, kMinTimeoutMs, kMaxTimeoutMs);

  std::optional<std::string> failure;
  std::uint64_t generation = 0;
  {
    auto guard = co_await state->lock();
    // The replaced sniff sends no "nk:sniff-done".
    close_sniffer_window(app);
    const std::uint64_t key = draw_report_key();
    generation = state->begin(key);
    state->set_favicon(std::nullopt);
    nk::fw::WindowConfig cfg = sniffer_window(*parsed, key);
    failure = co_await build_window(app, std::move(cfg));
  }
  if (failure) fail(errors::window_failed(*failure));

  nk::fw::App* handle = &app;
  app.runtime().spawn([handle, open_ms, generation]() -> boost::asio::awaitable<void> {
    co_await sniff_timeout_task(*handle, open_ms, generation);
  });
  co_return nullptr;
}

boost::asio::awaitable<Json> cancel_sniff(nk::fw::App& app, std::shared_ptr<SnifferState> state) {
  auto guard = co_await state->lock();
  state->cancel();
  close_sniffer_window(app);
  send_done(app, *state);
  co_return nullptr;
}

}  // namespace app_lib::sniffer
