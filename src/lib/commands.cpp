#include "lib/commands.hpp"

#include "lib/commands_bodies.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace app_lib {

namespace {

struct Entry {
  CommandInfo info;
  cmd::LoopBody loop;    // set for loop commands
  cmd::AsyncBody async;  // set for async commands
};

constexpr Entry loop(std::string_view name, cmd::LoopBody body) { return {{name, Runs::Loop}, body, nullptr}; }
constexpr Entry async(std::string_view name, cmd::AsyncBody body) { return {{name, Runs::Async}, nullptr, body}; }

// Kept in byte order of the names, so that a binary search finds them.
constexpr std::array kTable{
    async("audio_transcode_available", cmd::audio_transcode_available),
    async("cancel_sniff", cmd::cancel_sniff),
    loop("compositing_set", cmd::compositing_set),
    loop("compositing_state", cmd::compositing_state),
    loop("discord_clear", cmd::discord_clear),
    loop("discord_disconnect", cmd::discord_disconnect),
    loop("discord_set_activity", cmd::discord_set_activity),
    async("install_appx_package", cmd::install_appx_package),
    async("is_store_build", cmd::is_store_build),
    async("launch_external_player", cmd::launch_external_player),
    async("probe_manifest", cmd::probe_manifest),
    async("register_audio_transcode", cmd::register_audio_transcode),
    async("register_vod_audio_remux", cmd::register_vod_audio_remux),
    async("register_vod_proxy", cmd::register_vod_proxy),
    loop("sandbox_runtime", cmd::sandbox_runtime),
    loop("set_close_to_tray", cmd::set_close_to_tray),
    async("sniff_page", cmd::sniff_page),
    loop("sniff_report", cmd::sniff_report),
    loop("sniff_report_drm", cmd::sniff_report_drm),
    async("unregister_audio_transcode", cmd::unregister_audio_transcode),
    async("unregister_vod_audio_remux", cmd::unregister_vod_audio_remux),
    loop("unregister_vod_proxy", cmd::unregister_vod_proxy),
    async("updater_check", cmd::updater_check),
    async("updater_install", cmd::updater_install),
    loop("vault_cancel", cmd::vault_cancel),
    loop("vault_hold", cmd::vault_hold),
    loop("vault_list", cmd::vault_list),
    async("vault_play", cmd::vault_play),
    async("vault_remove", cmd::vault_remove),
    async("vault_start", cmd::vault_start),
    async("vod_audio_remux_available", cmd::vod_audio_remux_available),
    loop("warmup_ack", cmd::warmup_ack),
    loop("warmup_cancel", cmd::warmup_cancel),
    loop("warmup_read_staged", cmd::warmup_read_staged),
    async("warmup_start", cmd::warmup_start),
    loop("warmup_status", cmd::warmup_status),
};

constexpr bool strictly_sorted() {
  for (std::size_t i = 1; i < kTable.size(); ++i)
    if (!(kTable[i - 1].info.name < kTable[i].info.name)) return false;
  return true;
}
static_assert(kTable.size() == 36);
static_assert(strictly_sorted(), "the command table must stay in byte order");

const Entry* find_entry(std::string_view name) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const Entry& e, std::string_view n) { return e.info.name < n; });
  return it != kTable.end() && it->info.name == name ? &*it : nullptr;
}

// No exception may leave the dispatcher: it runs inside a GLib callback or a
// runtime task. Every failure becomes the call's rejection text.
template <class F>
void answer(nk::fw::Invocation& inv, F&& body) {
  try {
    inv.resolve(body());
  } catch (const std::exception& e) {
    inv.reject(e.what());
  } catch (...) {
    inv.reject("OTHER:command failed");
  }
}

boost::asio::awaitable<void> run_async(const Entry* entry, nk::fw::InvocationPtr inv) {
  // The task owns the invocation; the page may be gone by the time it answers.
  Json value;
  std::string failure;
  bool failed = false;
  try {
    Args args(*inv);
    value = co_await entry->async(args);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "OTHER:command failed";
  }
  if (failed)
    inv->reject(std::move(failure));
  else
    answer(*inv, [&] { return std::move(value); });
}

}  // namespace

std::span<const CommandInfo> command_list() {
  static const auto infos = [] {
    std::array<CommandInfo, kTable.size()> out{};
    for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].info;
    return out;
  }();
  return infos;
}

const CommandInfo* find_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e ? &command_list()[static_cast<std::size_t>(e - kTable.data())] : nullptr;
}

bool dispatch_command(nk::fw::InvocationPtr inv) {
  const Entry* entry = find_entry(inv->command());
  if (!entry) return false;
  if (entry->loop) {
    answer(*inv, [&] {
      Args args(*inv);
      return entry->loop(args);
    });
    return true;
  }
  // Nothing keeps or waits for the task: it answers the page when done.
  try {
    nk::rt::Runtime::global().spawn(run_async(entry, inv));
  } catch (const std::exception& e) {
    inv->reject(std::string("OTHER:") + e.what());
  }
  return true;
}

bool in_store_install(const std::filesystem::path& exe) {
  constexpr std::string_view kStoreDir = "windowsapps";
  for (const auto& part : exe) {
    const std::string s = part.string();
    if (s.size() != kStoreDir.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(s[i])) == kStoreDir[i];
    if (same) return true;
  }
  return false;
}

}  // namespace app_lib
