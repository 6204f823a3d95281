#include "lib/modules.hpp"

#include "audio_proxy/audio_proxy.hpp"
#include "compositing/compositing.hpp"
#include "lib/standins.hpp"
#include "tray/tray.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

namespace app_lib {

const std::vector<Module>& linked_modules() {
  // The order is the state registry's: warm-up, transcoder, presence, external
  // players, updater, sniffer, remux, range proxy. Exit steps run in it too, so
  // transcode sessions stop before remux sessions.
  static const std::vector<Module> modules = {
      warmup::module(),          audio_proxy::module(), discord::module(),         external_player::module(),
      updater::module(),         sniffer::module(),     vod_audio_proxy::module(), vod_proxy::module(),
      vault::module(),           hevc_extension::module(), safe_fetch::module(),   compositing::module(),
      shell_module(),            tray::module(),
  };
  return modules;
}

}  // namespace app_lib
