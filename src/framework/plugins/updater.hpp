#pragma once
// The updater plugin's operations: ask an update feed whether a newer version
// is offered for this platform, download it, verify it against the configured
// minisign public key, and install it. Only a bundle whose signature verifies
// is ever installed.
//
// The feed is a JSON document:
//   {"version": "1.9.0", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// where "signature" is the Base64 text of the whole minisign signature file
// of the bundle, and the bundle is the program file itself. A feed without an
// entry for this platform offers nothing for it.
//
// Installing replaces the installed program file (written beside it, then
// renamed over it, so a failure leaves the old one) and relaunches it.
#include "framework/framework.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nk::fw::updater {

// Every failure of the updater; the text says what failed.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- minisign ----------------------------------------------------------------------

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
// From the text of a minisign public-key file ("untrusted comment:" line,
// then Base64 of "Ed", the key id and the Ed25519 key).
PublicKey parse_public_key(std::string_view file_text);

// Checks a file against a minisign signature as its bytes go by: the
// Ed25519 signature over the file's BLAKE2b-512 hash (minisign's prehashed
// form; the legacy form over the raw file is refused), then the global
// signature over the signature and its trusted comment.
class SignatureCheck {
public:
  SignatureCheck(const PublicKey& key, std::string_view signature_file_text);
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  void update(std::string_view bytes);
  // Throws Error when the file does not verify.
  void verify();
  const std::string& trusted_comment() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Base64 as minisign and the configuration write it; none when the text is not.
std::optional<std::string> base64_decode(std::string_view text);

// ---- versions -------------------------------------------------------------------------

// Semantic-version precedence: negative, zero or positive as a is below,
// equal to or above b. A leading "v" is allowed; throws Error for a text that
// is no version.
int compare_versions(std::string_view a, std::string_view b);

// Whether a signature's trusted comment names the version (a leading "v"
// aside): as a whole word of the comment, so "1.2.3" is not named by "1.2.30",
// "11.2.3" or "1.2.3-rc.1", while "pelu-tv 1.2.3", "file:pelu-tv-v1.2.3.AppImage"
// and "version=1.2.3" name it.
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

// ---- the updater -------------------------------------------------------------------------

struct Settings {
  std::string current_version;
  // Base64 of a minisign public-key file, as the configuration holds it.
  std::string pubkey;
  std::vector<std::string> endpoints;
  // The feed's name for this platform.
  std::string target;
  // The program file an update replaces.
  std::filesystem::path install_path;
  // Starts the replaced program and ends this one.
  std::function<void(const std::filesystem::path& program)> relaunch;
  std::chrono::milliseconds feed_timeout{30'000};
  // A download that delivers nothing for this long is given up.
  std::chrono::milliseconds stall_timeout{60'000};
  std::uint64_t max_bundle_bytes = 1ull << 30;
};

struct Update {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json raw;  // the whole feed document
  std::string download_url;
  std::string signature;  // Base64 of the signature file
  Settings settings;
};

class Updater {
public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}
  // An update newer than the running version for this platform, or none.
  boost::asio::awaitable<std::optional<Update>> check() const;

private:
  Settings settings_;
};

class UpdaterBuilder {
public:
  explicit UpdaterBuilder(Settings settings) : settings_(std::move(settings)) {}
  UpdaterBuilder& endpoints(std::vector<std::string> urls);
  UpdaterBuilder& install_path(std::filesystem::path path);
  UpdaterBuilder& relaunch(std::function<void(const std::filesystem::path&)> fn);
  UpdaterBuilder& target(std::string name);
  // Throws Error when the settings cannot work (no endpoint, an unusable key).
  Updater build() const;

private:
  Settings settings_;
};

// The builder of this application: its version, the key configured under
// plugin_config["updater"]["pubkey"], this platform, the running executable
// as the program to replace, and a relaunch that starts it and ends the
// application.
UpdaterBuilder updater_builder(App& app);

// "linux-x86_64" and the like.
std::string platform_target();

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;

// Downloads the update (chunk callback per body chunk, finished callback
// after the last), verifies it, installs it and relaunches. Throws Error.
boost::asio::awaitable<void> download_and_install(const Update& update, ChunkCallback on_chunk,
                                                  std::function<void()> on_finished);

}  // namespace nk::fw::updater
