// The command bodies. Each decodes its parameters in its declared order, so
// that the first bad one is the one reported; bodies whose module is not part
// of this build still decode everything before they refuse, so a page sees the
// same decoding texts it will see once the module is there.
#include "lib/commands_bodies.hpp"

#include "compositing/compositing.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"

#include <system_error>

namespace app_lib::cmd {

namespace {

// Being noreturn, this lets the plain Json bodies below end without a return statement. For "the
// vault" the page reads "OTHER:the vault is not available in this build".
[[noreturn]] void unavailable(std::string_view what) {
  throw CommandError("OTHER:" + std::string(what) + " is not available in this build");
}

// Rethrows the compositing module's failures as the command's own text.
template <class F>
auto as_command_error(F&& f) {
  try {
    return f();
  } catch (const CommandError&) {
    // A CommandError already carries the text meant for the page, so it passes through unchanged,
    // ahead of the wider handler that builds a new one from what().
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

// ---- the shell -----------------------------------------------------------------

Json set_close_to_tray(Args& a) {
  // Nothing is stored until both the argument and the state have resolved, so a failed call leaves
  // the flag as it was.
  bool enabled = a.get<bool>("enabled");
  auto flag = a.state<CloseToTrayFlag>();
  // The close handler reads it on the same thread, at its next close request.
  flag->enabled.store(enabled);
  // A JSON null is the answer of a command that succeeds with nothing to report.
  return nullptr;
}

Json sandbox_runtime(Args&) {
  // No packaging sandbox on this platform.
  return nullptr;
}

Json compositing_state(Args& a) { return compositing::compositing_state(a.app()); }

Json compositing_set(Args& a) {
  nk::fw::App& app = a.app();
  auto setting = a.get<std::string>("setting");
  // The wrapper covers only the compositing call; a decoding failure from the line above leaves as
  // its own DecodeError.
  as_command_error([&] { compositing::compositing_set(app, setting); });
  return nullptr;
}

boost::asio::awaitable<Json> is_store_build(Args&) {
  std::error_code ec;
  // The link names the running executable. With the error_code overload a failed read does not
  // throw: ec is set, the && below stops there, and the answer is false without in_store_install
  // being asked.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  co_return !ec && in_store_install(exe);
}

// ---- warm-up ---------------------------------------------------------------------

boost::asio::awaitable<Json> warmup_start(Args& a) {
  // The results here are dropped on purpose: state and get are called for what they throw. A
  // missing WarmupState is therefore reported before a bad "spec", and only a call that passes
  // both reaches the refusal.
  a.app();
  a.state<WarmupState>();
  a.get<WarmupJobSpec>("spec");
  unavailable("warm-up");
  // Never reached, but the keyword is what makes this function a coroutine. Without it the refusal
  // would be thrown by the call itself instead of when the result is awaited. The other awaitable
  // bodies that end in a refusal keep the same line for this reason.
  co_return nullptr;
}

Json warmup_status(Args& a) {
  a.state<WarmupState>();
  unavailable("warm-up");
}

Json warmup_cancel(Args& a) {
  a.state<WarmupState>();
  // An absent or null "jobId" passes; a value of another type, such as 5, still fails the call
  // with the "invalid args" text.
  a.opt<std::string>("jobId");
  unavailable("warm-up");
}

Json warmup_ack(Args& a) {
  a.state<WarmupState>();
  a.get<std::string>("jobId");
  a.get<WarmupKind>("kind");
  unavailable("warm-up");
}

Json warmup_read_staged(Args& a) {
  a.state<WarmupState>();
  // Required here, unlike in warmup_cancel: a call without a job id fails before "kind" is looked
  // at.
  a.get<std::string>("jobId");
  a.get<WarmupKind>("kind");
  a.get<std::string>("step");
  unavailable("warm-up");
}

// ---- live audio transcoding ----------------------------------------------------

boost::asio::awaitable<Json> register_audio_transcode(Args& a) {
  a.app();
  // The shared_ptr is kept in a local so that the state outlives the co_await below, which is
  // handed only a reference to it.
  auto state = a.state<AudioProxyState>();
  auto url = a.get<std::string>("url");
  auto user_agent = a.opt<std::string>("userAgent");
  auto authorization = a.opt<std::string>("authorization");
  auto ffmpeg_path = a.opt<std::string>("ffmpegPath");
#ifdef NK_HAVE_AUDIO_PROXY
  // The optionals go on as they were decoded, so absent and null both arrive as an empty optional,
  // while an empty string arrives as a set one.
  co_return co_await audio_proxy::register_audio_transcode(*state, url, user_agent, authorization, ffmpeg_path);
#else
  (void)state, (void)user_agent, (void)authorization, (void)ffmpeg_path;
  unavailable("the audio transcoder");
  co_return nullptr;
#endif
}

boost::asio::awaitable<Json> unregister_audio_transcode(Args& a) {
  auto state = a.state<AudioProxyState>();
  auto session_id = a.get<std::string>("sessionId");
#ifdef NK_HAVE_AUDIO_PROXY
  co_return co_await audio_proxy::unregister_audio_transcode(*state, session_id);
#else
  (void)state, (void)session_id;
  unavailable("the audio transcoder");
  co_return nullptr;
#endif
}

boost::asio::awaitable<Json> audio_transcode_available(Args& a) {
  auto state = a.state<AudioProxyState>();
  auto custom_path = a.opt<std::string>("customPath");
  // Three outcomes are kept apart: true, false, and none when the page sends nothing or null. The
  // string "true" is refused.
  auto force = a.opt<bool>("force");
#ifdef NK_HAVE_AUDIO_PROXY
  co_return co_await audio_proxy::audio_transcode_available(*state, custom_path, force);
#else
  (void)state, (void)custom_path, (void)force;
  unavailable("the audio transcoder");
  co_return nullptr;
#endif
}

// ---- VOD proxies ---------------------------------------------------------------

boost::asio::awaitable<Json> register_vod_proxy(Args& a) {
  a.app();
  a.state<VodProxyState>();
  a.get<std::string>("url");
  a.opt<std::string>("userAgent");
  unavailable("the VOD proxy");
  co_return nullptr;
}

Json unregister_vod_proxy(Args& a) {
  a.state<VodProxyState>();
  a.get<std::string>("sessionId");
  unavailable("the VOD proxy");
}

boost::asio::awaitable<Json> register_vod_audio_remux(Args& a) {
  a.app();
  a.state<VodAudioProxyState>();
  a.get<std::string>("url");
  a.opt<std::string>("userAgent");
  a.opt<std::string>("authorization");
  // Unsigned, so -1 and 1.5 are refused here, whereas "startSeconds" below is a double and may
  // carry a fraction.
  a.get<std::uint32_t>("audioStreamIndex");
  a.get<double>("startSeconds");
  a.get<bool>("transcodeAudio");
  a.opt<std::string>("ffmpegPath");
  unavailable("the VOD audio remuxer");
  co_return nullptr;
}

boost::asio::awaitable<Json> unregister_vod_audio_remux(Args& a) {
  a.state<VodAudioProxyState>();
  a.get<std::string>("sessionId");
  unavailable("the VOD audio remuxer");
  co_return nullptr;
}

boost::asio::awaitable<Json> vod_audio_remux_available(Args& a) {
  a.app();
  // No proxy state is asked for, so this query gets past decoding even where VodAudioProxyState
  // was never registered.
  a.opt<std::string>("ffmpegPath");
  unavailable("the VOD audio remuxer");
  co_return nullptr;
}

// ---- the vault -------------------------------------------------------------------

boost::asio::awaitable<Json> vault_start(Args& a) {
  a.app();
  // The whole record is decoded as one argument, so a fault in any of its fields is reported under
  // the key "spec".
  a.get<StartSpec>("spec");
  unavailable("the vault");
  co_return nullptr;
}

Json vault_list(Args& a) {
  a.app();
  unavailable("the vault");
}

boost::asio::awaitable<Json> vault_play(Args& a) {
  a.app();
  a.get<std::string>("id");
  a.get<std::string>("extension");
  unavailable("the vault");
  co_return nullptr;
}

boost::asio::awaitable<Json> vault_remove(Args& a) {
  a.app();
  a.get<std::string>("id");
  unavailable("the vault");
  co_return nullptr;
}

Json vault_cancel(Args& a) {
  a.get<std::string>("id");
  unavailable("the vault");
}

Json vault_hold(Args& a) {
  // Zero passes the decoder; a negative number or a fraction does not.
  a.get<std::uint64_t>("seconds");
  unavailable("the vault");
}

// ---- desktop integrations -------------------------------------------------------

boost::asio::awaitable<Json> launch_external_player(Args& a) {
  a.app();
  a.state<ExternalPlayerState>();
  a.get<std::string>("path");
  // Must be an array, though an empty one will do. Elements are decoded in order and the first
  // that is not a string fails the whole argument.
  a.get<std::vector<std::string>>("args");
  a.get<std::string>("mode");
  // Absent or null means no reuse settings; when an object is given it must decode completely as a
  // ReuseConfig.
  a.opt<ReuseConfig>("reuse");
  unavailable("launching an external player");
  co_return nullptr;
}

boost::asio::awaitable<Json> install_appx_package(Args& a) {
  a.get<std::string>("path");
  unavailable("installing the video extension");
  co_return nullptr;
}

Json discord_set_activity(Args& a) {
  a.state<RpcState>();
  a.get<std::string>("clientId");
  // Each key may be absent, but one of the wrong type ends the loop: with "largeImage" set to 5
  // the error names that key and the later ones are not examined. The array order is therefore the
  // order of reporting.
  for (const char* key : {"details", "stateText", "largeImage", "largeText", "smallImage", "smallText"})
    a.opt<std::string>(key);
  // Signed, so a negative value decodes here, unlike the unsigned counts and times elsewhere in
  // these bodies.
  a.opt<std::int64_t>("startTimestamp");
  a.opt<std::vector<ButtonInput>>("buttons");
  unavailable("Discord presence");
}

Json discord_clear(Args& a) {
  a.state<RpcState>();
  unavailable("Discord presence");
}

Json discord_disconnect(Args& a) {
  a.state<RpcState>();
  unavailable("Discord presence");
}

boost::asio::awaitable<Json> updater_check(Args& a) {
  a.app();
  // The state is checked before the refusal, so a program that never registered it gets the state
  // error and not the updater text.
  a.state<PendingUpdateState>();
  unavailable("the updater");
  co_return nullptr;
}

boost::asio::awaitable<Json> updater_install(Args& a) {
  a.app();
  a.state<PendingUpdateState>();
  unavailable("the updater");
  co_return nullptr;
}

// ---- page sniffing and manifest probing -----------------------------------------

boost::asio::awaitable<Json> sniff_page(Args& a) {
  a.app();
  a.state<SnifferState>();
  a.get<std::string>("url");
  a.get<std::uint64_t>("timeoutMs");
  unavailable("page sniffing");
  co_return nullptr;
}

boost::asio::awaitable<Json> cancel_sniff(Args& a) {
  a.app();
  a.state<SnifferState>();
  unavailable("page sniffing");
  co_return nullptr;
}

Json sniff_report(Args& a) {
  a.app();
  a.state<SnifferState>();
  // Taken as one string and not parsed here: malformed JSON inside it passes this step, while a
  // real JSON array in its place is refused.
  a.get<std::string>("candidatesJson");
  a.opt<std::string>("favicon");
  a.get<std::uint64_t>("generation");
  unavailable("page sniffing");
}

Json sniff_report_drm(Args& a) {
  a.app();
  a.state<SnifferState>();
  // Required and unsigned, as in sniff_report, so a report without a generation is turned away at
  // decoding.
  a.get<std::uint64_t>("generation");
  unavailable("page sniffing");
}

boost::asio::awaitable<Json> probe_manifest(Args& a) {
  a.get<std::string>("url");
  a.opt<std::string>("userAgent");
  a.opt<std::string>("referer");
  // Both limits are required and have no default here; leaving one out fails the call even when
  // the url and the optional headers are good.
  a.get<std::uint64_t>("timeoutMs");
  a.get<std::uint64_t>("maxBytes");
  unavailable("manifest probing");
  co_return nullptr;
}

}  // namespace app_lib::cmd
