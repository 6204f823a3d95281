/*
 * Exposes Discord presence as three commands. Each handler packs its work into a job, and in_turn
 * waits for the shared RpcState's order lock before running that job on the blocking pool. The
 * module declares the parameters and registers the state the handlers fetch.
 */
#include "discord/discord.hpp"

#include "framework/framework.hpp"
#include "runtime/runtime.hpp"

namespace app_lib::discord {

namespace {

// Each exchange with Discord can wait on it: the call runs on the blocking
// pool, its turn taken in arrival order.
template <class F>
boost::asio::awaitable<Json> in_turn(RpcState& state, F job) {
  // Held in the coroutine frame until the job has finished; as a discarded temporary it would be
  // gone before the job started.
  auto turn = co_await state.order().lock();
  co_return co_await nk::rt::Runtime::global().blocking(std::move(job));
}

// Arguments are read before the job is built, and the job captures them by value, so the pool
// thread needs nothing from a.
boost::asio::awaitable<Json> set_activity_command(Args& a) {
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
  auto job = [state, client_id, in = std::move(in)]() -> Json { return discord_set_activity(*state, client_id, in); };
  co_return co_await in_turn(*state, std::move(job));
}

boost::asio::awaitable<Json> clear_command(Args& a) {
  auto state = a.state<RpcState>();
  auto job = [state]() -> Json { return discord_clear(*state); };
  co_return co_await in_turn(*state, std::move(job));
}

boost::asio::awaitable<Json> disconnect_command(Args& a) {
  auto state = a.state<RpcState>();
  auto job = [state]() -> Json { return discord_disconnect(*state); };
  co_return co_await in_turn(*state, std::move(job));
}

}  // namespace

// The names and types listed for each command must match what its handler reads; a new field needs
// both.
Module module() {
  using namespace param;
  Module m{"discord", "Discord presence"};
  m.commands = {
      async_command("discord_clear", grant::kDesktop, {state<RpcState>()}, clear_command),
      async_command("discord_disconnect", grant::kDesktop, {state<RpcState>()}, disconnect_command),
      async_command("discord_set_activity", grant::kDesktop,
                   {state<RpcState>(), arg<std::string>("clientId"), opt<std::string>("details"),
                    opt<std::string>("stateText"), opt<std::string>("largeImage"), opt<std::string>("largeText"),
                    opt<std::string>("smallImage"), opt<std::string>("smallText"),
                    opt<std::int64_t>("startTimestamp"), opt<std::vector<ButtonInput>>("buttons")},
                   set_activity_command),
  };
  // One RpcState serves all three commands, so they share a single connection and a single order
  // lock.
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<RpcState>()); };
  return m;
}

}  // namespace app_lib::discord
