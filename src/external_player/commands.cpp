/*
 * Exposes one page command, which decodes its arguments and hands them to launch_external_player.
 * The module registers the shared player state through manage; wire and the command then look it
 * up, so manage has to run before both. wire connects the state's events to the app's broadcast.
 */
#include "external_player/external_player.hpp"

#include "framework/framework.hpp"

namespace app_lib::external_player {

namespace {

boost::asio::awaitable<Json> launch_command(Args& a) {
  auto state = a.state<ExternalPlayerState>();
  auto path = a.get<std::string>("path");
  auto args = a.get<std::vector<std::string>>("args");
  auto mode = a.get<std::string>("mode");
  auto reuse = a.opt<ReuseConfig>("reuse");
  co_return co_await launch_external_player(*state, path, args, mode, reuse);
}

}  // namespace

Module module() {
  using namespace param;
  Module m{"external_player", "launching an external player"};
  m.commands = {
      async_command("launch_external_player", grant::kDesktop,
                    {app(), state<ExternalPlayerState>(), arg<std::string>("path"),
                     arg<std::vector<std::string>>("args"), arg<std::string>("mode"), opt<ReuseConfig>("reuse")},
                    launch_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<ExternalPlayerState>()); };
  // The emitter holds app by reference, so app must outlive every emit; without a registered state
  // nothing is wired.
  m.wire = [](nk::fw::App& app) {
    if (auto state = app.states().try_get<ExternalPlayerState>())
      state->set_emitter([&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, payload); });
  };
  return m;
}

}  // namespace app_lib::external_player
