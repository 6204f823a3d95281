#include "lib/standins.hpp"

namespace app_lib {

using namespace param;
using decode::Fields;
using decode::invalid_type;

namespace {

template <class S>
std::function<void(nk::fw::StateRegistry&)> manages() {
  return [](nk::fw::StateRegistry& states) { states.manage(std::make_shared<S>()); };
}

}  // namespace

// ---- VOD proxies -------------------------------------------------------------------

namespace vod_audio_proxy {

Module module() {
  Module m{"vod_audio_proxy", "the VOD audio remuxer"};
  m.commands = {
      async_command("register_vod_audio_remux", grant::kDesktop,
                    {app(), state<VodAudioProxyState>(), arg<std::string>("url"), opt<std::string>("userAgent"),
                     opt<std::string>("authorization"), arg<std::uint32_t>("audioStreamIndex"),
                     arg<double>("startSeconds"), arg<bool>("transcodeAudio"), opt<std::string>("ffmpegPath")}),
      async_command("unregister_vod_audio_remux", grant::kDesktop,
                    {state<VodAudioProxyState>(), arg<std::string>("sessionId")}),
      async_command("vod_audio_remux_available", grant::kDesktop, {app(), opt<std::string>("ffmpegPath")}),
  };
  m.manage = manages<VodAudioProxyState>();
  return m;
}

}  // namespace vod_audio_proxy


}  // namespace app_lib
