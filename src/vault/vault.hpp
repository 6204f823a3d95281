#pragma once
// The vault: titles downloaded for offline viewing, each kept in one
// encrypted container under its own content key, which is sealed by a device
// key held in the desktop's credential store (or a key file where none runs).
// The pages start, list, hold, cancel and remove downloads, and play finished
// ones through a loopback server that decrypts on the fly.
//
// Commands reject with the vault's own short texts ("invalid download id",
// "cannot unlock this download") or the system's file errors; downloads
// report through "nk:vault-state", "nk:vault-progress", "nk:vault-done" and
// "nk:vault-error".
#include "shared/module.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::vault {

inline constexpr std::string_view kStateEvent = "nk:vault-state";
inline constexpr std::string_view kProgressEvent = "nk:vault-progress";
inline constexpr std::string_view kDoneEvent = "nk:vault-done";
inline constexpr std::string_view kErrorEvent = "nk:vault-error";

// The one argument of vault_start.
struct StartSpec {
  std::string id;  // checked by vault_start, not by the decoding
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> free_bytes;
};
void from(const Json& v, StartSpec& out);

// The registry, queue, hold, device key and playback server the commands
// share: one per process (Vault::global()); tests make their own.
class Vault;

// vault_start, vault_list, vault_play, vault_remove, vault_cancel, vault_hold.
Module module();

}  // namespace app_lib::vault
