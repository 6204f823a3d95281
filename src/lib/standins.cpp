#include "lib/standins.hpp"

#include "runtime/log.hpp"

#include <filesystem>
#include <system_error>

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

// ---- warm-up ---------------------------------------------------------------------

namespace warmup {

void from(const Json& v, WarmupKind& out) {
  if (!v.is_string()) invalid_type(v, "enum WarmupKind");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "live") out = WarmupKind::Live;
  else if (s == "vod") out = WarmupKind::Vod;
  else if (s == "series") out = WarmupKind::Series;
  else throw Mismatch("unknown variant `" + s + "`, expected one of `live`, `vod`, `series`");
}

void from(const Json& v, WarmupCandidate& out) {
  Fields f(v, "WarmupCandidate", 4);
  f.req("url", out.url);
  f.opt("authorization", out.authorization);
  f.opt("userAgent", out.user_agent);
  f.req("mirrorIndex", out.mirror_index);
  f.finish();
}

void from(const Json& v, WarmupStepSpec& out) {
  Fields f(v, "WarmupStepSpec", 3);
  f.req("name", out.name);
  f.req("emitBytes", out.emit_bytes);
  f.req("candidates", out.candidates);
  f.finish();
}

void from(const Json& v, WarmupKindSpec& out) {
  Fields f(v, "WarmupKindSpec", 2);
  f.req("kind", out.kind);
  f.req("steps", out.steps);
  f.finish();
}

void from(const Json& v, WarmupJobSpec& out) {
  Fields f(v, "WarmupJobSpec", 4);
  f.req("playlistId", out.playlist_id);
  f.req("force", out.force);
  f.req("timeoutMs", out.timeout_ms);
  f.req("kinds", out.kinds);
  f.finish();
}

Module module() {
  Module m{"warmup", "warm-up"};
  m.commands = {
      loop_command("warmup_ack", grant::kWarmup,
                   {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind")}),
      loop_command("warmup_cancel", grant::kWarmup, {state<WarmupState>(), opt<std::string>("jobId")}),
      loop_command("warmup_read_staged", grant::kWarmup,
                   {state<WarmupState>(), arg<std::string>("jobId"), arg<WarmupKind>("kind"),
                    arg<std::string>("step")}),
      async_command("warmup_start", grant::kWarmup, {app(), state<WarmupState>(), arg<WarmupJobSpec>("spec")}),
      loop_command("warmup_status", grant::kWarmup, {state<WarmupState>()}),
  };
  m.manage = manages<WarmupState>();
  return m;
}

void sweep_stale_staging(nk::fw::App& app) {
  if (app.dirs().data.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(app.dirs().data / "warmup", ec);
  // remove_all reports no error for a missing directory.
  if (ec) nk::rt::log_warn("app_lib::warmup", "[warmup] failed to sweep stale staging dir: " + ec.message());
}

}  // namespace warmup

// ---- VOD proxies -------------------------------------------------------------------

namespace vod_proxy {

Module module() {
  Module m{"vod_proxy", "the VOD proxy"};
  m.commands = {
      async_command("register_vod_proxy", grant::kDesktop,
                    {app(), state<VodProxyState>(), arg<std::string>("url"), opt<std::string>("userAgent")}),
      loop_command("unregister_vod_proxy", grant::kDesktop, {state<VodProxyState>(), arg<std::string>("sessionId")}),
  };
  m.manage = manages<VodProxyState>();
  return m;
}

}  // namespace vod_proxy

// ---- the vault -----------------------------------------------------------------------

namespace vault {

void from(const Json& v, StartSpec& out) {
  Fields f(v, "StartSpec", 4);
  f.req("id", out.id);
  f.req("url", out.url);
  f.opt("userAgent", out.user_agent);
  f.opt("freeBytes", out.free_bytes);
  f.finish();
}

Module module() {
  Module m{"vault", "the vault"};
  m.commands = {
      loop_command("vault_cancel", grant::kVault, {arg<std::string>("id")}),
      loop_command("vault_hold", grant::kVault, {arg<std::uint64_t>("seconds")}),
      loop_command("vault_list", grant::kVault, {app()}),
      async_command("vault_play", grant::kVault, {app(), arg<std::string>("id"), arg<std::string>("extension")}),
      async_command("vault_remove", grant::kVault, {app(), arg<std::string>("id")}),
      async_command("vault_start", grant::kVault, {app(), arg<StartSpec>("spec")}),
  };
  return m;
}

}  // namespace vault

// ---- desktop integrations ---------------------------------------------------------------

namespace external_player {

void from(const Json& v, ReuseConfig& out) {
  Fields f(v, "ReuseConfig", 3);
  f.req("kind", out.kind);
  f.req("enabled", out.enabled);
  f.req("url", out.url);
  f.finish();
}

Module module() {
  Module m{"external_player", "launching an external player"};
  m.commands = {
      async_command("launch_external_player", grant::kDesktop,
                    {app(), state<ExternalPlayerState>(), arg<std::string>("path"),
                     arg<std::vector<std::string>>("args"), arg<std::string>("mode"), opt<ReuseConfig>("reuse")}),
  };
  m.manage = manages<ExternalPlayerState>();
  return m;
}

}  // namespace external_player

namespace hevc_extension {

Module module() {
  Module m{"hevc_extension", "installing the video extension"};
  m.commands = {async_command("install_appx_package", grant::kDesktop, {arg<std::string>("path")})};
  return m;
}

}  // namespace hevc_extension

namespace discord {

void from(const Json& v, ButtonInput& out) {
  Fields f(v, "ButtonInput", 2);
  f.req("label", out.label);
  f.req("url", out.url);
  f.finish();
}

Module module() {
  Module m{"discord", "Discord presence"};
  m.commands = {
      loop_command("discord_clear", grant::kDesktop, {state<RpcState>()}),
      loop_command("discord_disconnect", grant::kDesktop, {state<RpcState>()}),
      loop_command("discord_set_activity", grant::kDesktop,
                   {state<RpcState>(), arg<std::string>("clientId"), opt<std::string>("details"),
                    opt<std::string>("stateText"), opt<std::string>("largeImage"), opt<std::string>("largeText"),
                    opt<std::string>("smallImage"), opt<std::string>("smallText"),
                    opt<std::int64_t>("startTimestamp"), opt<std::vector<ButtonInput>>("buttons")}),
  };
  m.manage = manages<RpcState>();
  return m;
}

}  // namespace discord

namespace updater {

Module module() {
  Module m{"updater", "the updater"};
  m.commands = {
      async_command("updater_check", grant::kDesktop, {app(), state<PendingUpdateState>()}),
      async_command("updater_install", grant::kDesktop, {app(), state<PendingUpdateState>()}),
  };
  m.manage = manages<PendingUpdateState>();
  return m;
}

}  // namespace updater

// ---- page sniffing and manifest probing -------------------------------------------------

namespace sniffer {

Module module() {
  Module m{"sniffer", "page sniffing"};
  m.commands = {
      async_command("cancel_sniff", grant::kDesktop, {app(), state<SnifferState>()}),
      async_command("sniff_page", grant::kDesktop,
                    {app(), state<SnifferState>(), arg<std::string>("url"), arg<std::uint64_t>("timeoutMs")}),
      loop_command("sniff_report", grant::kSniffReport,
                   {app(), state<SnifferState>(), arg<std::string>("candidatesJson"), opt<std::string>("favicon"),
                    arg<std::uint64_t>("generation")}),
      loop_command("sniff_report_drm", grant::kSniffReport,
                   {app(), state<SnifferState>(), arg<std::uint64_t>("generation")}),
  };
  m.manage = manages<SnifferState>();
  return m;
}

}  // namespace sniffer

namespace safe_fetch {

Module module() {
  Module m{"safe_fetch", "manifest probing"};
  m.commands = {
      async_command("probe_manifest", grant::kSafeFetch,
                    {arg<std::string>("url"), opt<std::string>("userAgent"), opt<std::string>("referer"),
                     arg<std::uint64_t>("timeoutMs"), arg<std::uint64_t>("maxBytes")}),
  };
  return m;
}

}  // namespace safe_fetch

}  // namespace app_lib
