#pragma once
// The modules this build does not have yet. Each is described as the real
// module will be (commands with their parameters and grants, states, argument
// records), with no bodies: their commands decode every argument and then
// answer "OTHER:<module> is not available in this build", so a page sees the
// same decoding texts it will see once the module is there. A module that
// lands takes its description from here into its own face.
#include "shared/module.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib {

namespace warmup {
enum class WarmupKind { Live, Vod, Series };
struct WarmupCandidate {
  std::string url;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
  std::uint32_t mirror_index = 0;
};
struct WarmupStepSpec {
  std::string name;
  bool emit_bytes = false;
  std::vector<WarmupCandidate> candidates;
};
struct WarmupKindSpec {
  WarmupKind kind = WarmupKind::Live;
  std::vector<WarmupStepSpec> steps;
};
struct WarmupJobSpec {
  std::string playlist_id;
  bool force = false;
  std::uint64_t timeout_ms = 0;
  std::vector<WarmupKindSpec> kinds;
};
void from(const Json& v, WarmupKind& out);
void from(const Json& v, WarmupCandidate& out);
void from(const Json& v, WarmupStepSpec& out);
void from(const Json& v, WarmupKindSpec& out);
void from(const Json& v, WarmupJobSpec& out);
struct WarmupState {};
Module module();
// Removes the warm-up staging directory of an earlier run.
void sweep_stale_staging(nk::fw::App& app);
}  // namespace warmup

namespace vault {
struct StartSpec {
  std::string id;
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> free_bytes;
};
void from(const Json& v, StartSpec& out);
Module module();
}  // namespace vault

namespace external_player {
struct ReuseConfig {
  std::string kind;
  bool enabled = false;
  std::string url;
};
void from(const Json& v, ReuseConfig& out);
struct ExternalPlayerState {};
Module module();
}  // namespace external_player

namespace discord {
struct ButtonInput {
  std::string label;
  std::string url;
};
void from(const Json& v, ButtonInput& out);
struct RpcState {};
Module module();
}  // namespace discord

namespace vod_proxy {
struct VodProxyState {};
Module module();
}  // namespace vod_proxy

namespace hevc_extension {
Module module();
}

namespace updater {
struct PendingUpdateState {};
Module module();
}  // namespace updater

namespace sniffer {
struct SnifferState {};
Module module();
}  // namespace sniffer

namespace safe_fetch {
Module module();
}

}  // namespace app_lib
