#include "discord/discord.hpp"

#include "framework/framework.hpp"

namespace app_lib::discord {

namespace {

Json set_activity_command(Args& a) {
  auto state = a.state<RpcState>();
  const auto client_id = a.get<std::string>("clientId");
  ActivityInput in;
  in.details = a.opt<std::string>("details");
  in.state_text = a.opt<std::string>("stateText");
  in.large_image = a.opt<std::string>("largeImage");
  in.large_text = a.opt<std::string>("largeText");
  in.small_image = a.opt<std::string>("smallImage");
  in.small_text = a.opt<std::string>("smallText");
  in.start_timestamp = a.opt<std::int64_t>("startTimestamp");
  in.buttons = a.opt<std::vector<ButtonInput>>("buttons");
  return discord_set_activity(*state, client_id, in);
}

Json clear_command(Args& a) { return discord_clear(*a.state<RpcState>()); }
Json disconnect_command(Args& a) { return discord_disconnect(*a.state<RpcState>()); }

}  // namespace

Module module() {
  using namespace param;
  Module m{"discord", "Discord presence"};
  m.commands = {
      loop_command("discord_clear", grant::kDesktop, {state<RpcState>()}, clear_command),
      loop_command("discord_disconnect", grant::kDesktop, {state<RpcState>()}, disconnect_command),
      loop_command("discord_set_activity", grant::kDesktop,
                   {state<RpcState>(), arg<std::string>("clientId"), opt<std::string>("details"),
                    opt<std::string>("stateText"), opt<std::string>("largeImage"), opt<std::string>("largeText"),
                    opt<std::string>("smallImage"), opt<std::string>("smallText"),
                    opt<std::int64_t>("startTimestamp"), opt<std::vector<ButtonInput>>("buttons")},
                   set_activity_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<RpcState>()); };
  return m;
}

}  // namespace app_lib::discord
