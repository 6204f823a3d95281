#include "lib/modules.hpp"

#include "audio_proxy/audio_proxy.hpp"
#include "compositing/compositing.hpp"
#include "discord/discord.hpp"
#include "external_player/external_player.hpp"
#include "hevc_extension/hevc_extension.hpp"
#include "lib/app_config.hpp"
#include "lib/endpoints.hpp"
#include "credentials/credentials.hpp"
#include "safe_fetch/safe_fetch.hpp"
#include "sniffer/sniffer.hpp"
#include "tray/tray.hpp"
#include "vod_proxy/vod_proxy.hpp"
#include "updater/updater.hpp"
#include "warmup/warmup.hpp"
#include "vault/vault.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

namespace app_lib {

namespace {

// Read afresh at every check: the address stays scrambled in the program.
std::string update_feed() { return unscramble_str(config::kUpdateFeed); }

}  // namespace

const std::vector<Module>& linked_modules() {
  // The order is the state registry's: warm-up, transcoder, presence, external
  // players, updater, sniffer, remux, range proxy. Exit steps run in it too, so
  // transcode sessions stop before remux sessions.
  static const std::vector<Module> modules = {
      warmup::module(),          audio_proxy::module(), discord::module(),         external_player::module(),
      updater::module(update_feed), sniffer::module(), vod_audio_proxy::module(), vod_proxy::module(),
      vault::module(),           hevc_extension::module(), safe_fetch::module(),   compositing::module(),
      credentials::module(),
      shell_module(),            tray::module(),
  };
  return modules;
}

}  // namespace app_lib
