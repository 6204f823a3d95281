#include "vod_proxy/vod_proxy.hpp"

#include "framework/emit_to.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::vod_proxy {

namespace {

// The label of the window that plays titles.
constexpr std::string_view kMainWindow = "main";

boost::asio::awaitable<Json> register_command(Args& a) {
  auto state = a.state<VodProxyState>();
  auto url = a.get<std::string>("url");
  auto user_agent = a.opt<std::string>("userAgent");
  const nk::fw::PageId page = a.invocation().page();
  nlohmann::ordered_json reg = co_await register_vod_proxy(*state, url, user_agent);
  const std::string id = reg.value("sessionId", "");
  // The page's process ended while this was under way: nobody will play or end it.
  if (!state->page_sessions().adopt(page, id)) end_vod_proxy_session(*state, id);
  // As text, so that "sessionId" comes before "proxyUrl"; the first answer of
  // an invocation wins, so the dispatcher's own with the null below is dropped.
  a.invocation().resolve_json_text(reg.dump());
  co_return nullptr;
}

Json unregister_command(Args& a) {
  auto state = a.state<VodProxyState>();
  auto session_id = a.get<std::string>("sessionId");
  state->page_sessions().release(session_id);
  return unregister_vod_proxy(*state, session_id);
}

}  // namespace

Module module() {
  using namespace param;
  Module m;
  m.name = "vod_proxy";
  m.what = "the VOD proxy";
  m.commands = {
      async_command("register_vod_proxy", grant::kDesktop,
                    {app(), state<VodProxyState>(), arg<std::string>("url"), opt<std::string>("userAgent")},
                    register_command),
      loop_command("unregister_vod_proxy", grant::kDesktop, {state<VodProxyState>(), arg<std::string>("sessionId")},
                   unregister_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<VodProxyState>()); };
  m.wire = [](nk::fw::App& app) {
    auto state = app.states().try_get<VodProxyState>();
    if (!state) return;
    // The session id in these events is the secret part of a loopback
    // address: other windows (the sniffer's remote pages) must not see it.
    state->set_emitter([&app](std::string_view event, const nlohmann::ordered_json& payload) {
      nk::fw::emit_to(app, std::string(kMainWindow), event, payload);
    });
  };
  // Nothing at exit: the server and its answers end with the process.
  m.page_ended = end_sessions_of_page<VodProxyState, end_vod_proxy_session>;
  return m;
}

}  // namespace app_lib::vod_proxy
