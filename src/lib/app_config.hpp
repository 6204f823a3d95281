#pragma once
// The application's build-time configuration, compiled in as constants (the
// `config` members are generated from config/ by gen_config), and the routine
// that assembles them into the framework's context.
#include "framework/framework.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace app_lib {

namespace config {

// A configured text, stored scrambled (see lib/scramble.hpp).
struct ScrambledText {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

struct Version {
  unsigned long major, minor, patch;
  std::string_view pre_release, build;
};

extern const std::string_view kProductName;  // "Pelu TV"
extern const std::string_view kMainBinary;   // "pelu-tv"
extern const std::string_view kVersionText;  // "1.8.0"
extern const Version kVersion;               // the same, checked as a semantic version at build time
extern const std::string_view kIdentifier;   // "com.pelutv.app"

// The interface's output folder and development address. The pages are always
// served from the embedded files; these are kept for reference only.
extern const std::string_view kFrontendDist;
extern const std::string_view kDevUrl;
extern const std::span<const std::string_view> kBundleIcons;
extern const std::span<const std::string_view> kExternalBins;

// Base64 of the whole minisign public-key file (comment line and key line).
extern const std::string_view kUpdaterPubkey;

// The address of the update feed, scrambled like the endpoints.
extern const std::span<const std::uint8_t> kUpdateFeed;

extern const std::uint64_t kScrambleSeed;
// The operator's endpoint map, in the order the pages' object lists it.
extern const std::span<const ScrambledText> kEndpoints;

// 32 x 32 RGBA, rows top to bottom, every pixel opaque.
extern const std::span<const std::uint8_t> kWindowIcon;

std::vector<nk::fw::WindowConfig> windows();

}  // namespace config

// The embedded interface files (generated from the interface's build output).
std::shared_ptr<const nk::fw::AssetSource> embedded_asset_table();

// Identity, windows, plugin settings, the embedded files and the window icon.
// The access list and its scopes are filled by the caller.
nk::fw::Context build_app_context(std::shared_ptr<const nk::fw::AssetSource> assets);

}  // namespace app_lib
