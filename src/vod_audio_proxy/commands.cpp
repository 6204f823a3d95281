/*
 * Unpacks the arguments of three page commands, hands them to the remux functions and builds the
 * record through which the application runs the module. A registration ties its session to the
 * page that asked for it, so the session can end by an unregister call, with its page or at exit.
 * The commands share one VodAudioProxyState, which the manage hook registers and the wire hook
 * then looks up.
 */
#include "vod_audio_proxy/vod_audio_proxy.hpp"

#include "shared/state_wiring.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::vod_audio_proxy {

namespace {

// Long enough after start-up that the probes' two ffmpeg runs do not compete
// with the first page for the machine.
constexpr std::chrono::milliseconds kProbeWarmUpDelay{5000};

boost::asio::awaitable<Json> register_command(Args& a) {
  auto state = a.state<VodAudioProxyState>();
  auto url = a.get<std::string>("url");
  auto user_agent = a.opt<std::string>("userAgent");
  auto authorization = a.opt<std::string>("authorization");
  auto audio_stream_index = a.get<std::uint32_t>("audioStreamIndex");
  auto start_seconds = a.get<double>("startSeconds");
  auto transcode_audio = a.get<bool>("transcodeAudio");
  auto ffmpeg_path = a.opt<std::string>("ffmpegPath");
  const nk::fw::PageId page = a.invocation().page();
  Json registered = co_await register_vod_audio_remux(*state, url, user_agent, authorization, audio_stream_index,
                                                      start_seconds, transcode_audio, ffmpeg_path);
  const std::string id = registered.value("sessionId", "");
  // The page's process ended while this was under way: nobody will play or end it.
  if (!state->page_sessions().adopt_sole(page, id)) end_remux_session(*state, id);
  // The answer goes out even if the session was just ended; its playbackUrl then names a session
  // that no longer sits in the current slot.
  co_return registered;
}

boost::asio::awaitable<Json> unregister_command(Args& a) {
  auto state = a.state<VodAudioProxyState>();
  auto session_id = a.get<std::string>("sessionId");
  // The page gives up the session before it is ended. An unknown or already ended id is harmless:
  // the lookup finds no forward target, nothing is stopped and the answer is null.
  state->page_sessions().release(session_id);
  co_return co_await unregister_vod_audio_remux(*state, session_id);
}

boost::asio::awaitable<Json> available_command(Args& a) {
  auto state = a.state<VodAudioProxyState>();
  auto ffmpeg_path = a.opt<std::string>("ffmpegPath");
  // May wait for a search already under way. A negative verdict is kept for 60 s per custom path,
  // so a newly installed ffmpeg can go unnoticed that long.
  co_return co_await vod_audio_remux_available(*state, ffmpeg_path);
}

}  // namespace

Module module() {
  using namespace param;
  Module m;
  m.name = "vod_audio_proxy";
  m.what = "the VOD audio remuxer";
  m.commands = {
      async_command("register_vod_audio_remux", grant::kDesktop,
                    {app(), state<VodAudioProxyState>(), arg<std::string>("url"), opt<std::string>("userAgent"),
                     opt<std::string>("authorization"), arg<std::uint32_t>("audioStreamIndex"),
                     arg<double>("startSeconds"), arg<bool>("transcodeAudio"), opt<std::string>("ffmpegPath")},
                    register_command),
      async_command("unregister_vod_audio_remux", grant::kDesktop,
                    {state<VodAudioProxyState>(), arg<std::string>("sessionId")}, unregister_command),
      async_command("vod_audio_remux_available", grant::kDesktop, {app(), opt<std::string>("ffmpegPath")},
                    available_command),
  };
  m.manage = [](nk::fw::StateRegistry& states) { states.manage(make_vod_audio_proxy_state()); };
  m.wire = [](nk::fw::App& app) {
    wire_emitter_and_exe_dir<VodAudioProxyState>(app);
    // This fills the probe cache for the case without a custom path only; a registration that
    // names one still runs its own search.
    if (auto state = app.states().try_get<VodAudioProxyState>()) state->warm_up(kProbeWarmUpDelay);
  };
  // After the transcoder's: the module list gives the order.
  m.exit = stop_at_exit<VodAudioProxyState, shutdown_remux_sessions>;
  m.page_ended = end_sessions_of_page<VodAudioProxyState, end_remux_session>;
  return m;
}

}  // namespace app_lib::vod_audio_proxy
