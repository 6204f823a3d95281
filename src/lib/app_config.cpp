#include "lib/app_config.hpp"

#include "framework/assets.hpp"

namespace app_lib {

std::shared_ptr<const nk::fw::AssetSource> embedded_asset_table() {
  return std::make_shared<const nk::fw::EmbeddedAssets>(nk::generated::embedded_asset_data());
}

nk::fw::Context build_app_context(std::shared_ptr<const nk::fw::AssetSource> assets) {
  nk::fw::Context ctx;
  ctx.identity = nk::fw::Identity{std::string(config::kProductName), std::string(config::kMainBinary),
                                  std::string(config::kVersionText), std::string(config::kIdentifier)};
  ctx.windows = config::windows();
  // The updater is the only plugin configured here; it verifies every download
  // against this key before installing it.
  ctx.plugin_config = nk::fw::Json::object();
  ctx.plugin_config["updater"] = nk::fw::Json{{"pubkey", std::string(config::kUpdaterPubkey)}};
  ctx.assets = std::move(assets);
  ctx.window_icon_rgba.assign(config::kWindowIcon.begin(), config::kWindowIcon.end());
  return ctx;
}

}  // namespace app_lib
