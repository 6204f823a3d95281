/*
 * Connects the transcoder's three commands to the application. Each handler reads its arguments by
 * the names declared in the table of module(), awaits the matching routine and returns its JSON,
 * so a renamed argument has to change in both places. Registering also records the calling page as
 * the session's owner and unregistering drops that record, which lets the page_ended hook end what
 * a page left running.
 */
#include "audio_proxy/audio_proxy.hpp"

#include "shared/state_wiring.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::audio_proxy {

namespace {

// The page id is taken before the first co_await, because the page may be gone by the time
// registration completes.
boost::asio::awaitable<Json> register_command(Args& a) {
  auto state = a.state<AudioProxyState>();
  auto url = a.get<std::string>("url");
  auto user_agent = a.opt<std::string>("userAgent");
  auto authorization = a.opt<std::string>("authorization");
  auto ffmpeg_path = a.opt<std::string>("ffmpegPath");
  const nk::fw::PageId page = a.invocation().page();
  Json registered = co_await register_audio_transcode(*state, url, user_agent, authorization, ffmpeg_path);
  const std::string id = registered.value("sessionId", "");
  // The page's process ended while this was under way: nobody will play or end it.
  if (!state->page_sessions().adopt_sole(page, id)) end_transcode_session(*state, id);
  // The caller gets this answer even if the session was just ended above, so the id in it may
  // already be dead.
  co_return registered;
}

// Ownership is released before the wait, so a page ending meanwhile no longer counts this session
// as its own.
boost::asio::awaitable<Json> unregister_command(Args& a) {
  auto state = a.state<AudioProxyState>();
  auto session_id = a.get<std::string>("sessionId");
  state->page_sessions().release(session_id);
  co_return co_await unregister_audio_transcode(*state, session_id);
}

boost::asio::awaitable<Json> available_command(Args& a) {
  auto state = a.state<AudioProxyState>();
  auto custom_path = a.opt<std::string>("customPath");
  auto force = a.opt<bool>("force");
  co_return co_await audio_transcode_available(*state, custom_path, force);
}

}  // namespace

Module module() {
  using namespace param;
  Module m;
  m.name = "audio_proxy";
  m.what = "the audio transcoder";
  m.commands = {
      async_command("audio_transcode_available", grant::kDesktop,
                    {state<AudioProxyState>(), opt<std::string>("customPath"), opt<bool>("force")}, available_command),
      async_command("register_audio_transcode", grant::kDesktop,
                    {app(), state<AudioProxyState>(), arg<std::string>("url"), opt<std::string>("userAgent"),
                     opt<std::string>("authorization"), opt<std::string>("ffmpegPath")},
                    register_command),
      async_command("unregister_audio_transcode", grant::kDesktop,
                    {state<AudioProxyState>(), arg<std::string>("sessionId")}, unregister_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(make_audio_proxy_state()); };
  m.wire = wire_emitter_and_exe_dir<AudioProxyState>;
  m.exit = stop_at_exit<AudioProxyState, shutdown_transcode_sessions>;
  m.page_ended = end_sessions_of_page<AudioProxyState, end_transcode_session>;
  return m;
}

}  // namespace app_lib::audio_proxy
