#pragma once
// The bodies of the commands, one function each. A body decodes its own
// parameters through Args, in the order its command declares them, then does
// the work; it answers by returning the JSON value or by throwing
// CommandError with the command's own error text.
#include "lib/commands_args.hpp"

#include <boost/asio/awaitable.hpp>

namespace app_lib {

class CommandError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace cmd {

using LoopBody = Json (*)(Args&);
using AsyncBody = boost::asio::awaitable<Json> (*)(Args&);

// Event-loop commands.
Json set_close_to_tray(Args& a);
Json compositing_state(Args& a);
Json compositing_set(Args& a);
Json sandbox_runtime(Args& a);
Json warmup_status(Args& a);
Json warmup_cancel(Args& a);
Json warmup_ack(Args& a);
Json warmup_read_staged(Args& a);
Json unregister_vod_proxy(Args& a);
Json vault_list(Args& a);
Json vault_cancel(Args& a);
Json vault_hold(Args& a);
Json discord_set_activity(Args& a);
Json discord_clear(Args& a);
Json discord_disconnect(Args& a);
Json sniff_report(Args& a);
Json sniff_report_drm(Args& a);

// Async-runtime commands.
boost::asio::awaitable<Json> warmup_start(Args& a);
boost::asio::awaitable<Json> register_audio_transcode(Args& a);
boost::asio::awaitable<Json> unregister_audio_transcode(Args& a);
boost::asio::awaitable<Json> audio_transcode_available(Args& a);
boost::asio::awaitable<Json> register_vod_proxy(Args& a);
boost::asio::awaitable<Json> register_vod_audio_remux(Args& a);
boost::asio::awaitable<Json> unregister_vod_audio_remux(Args& a);
boost::asio::awaitable<Json> vod_audio_remux_available(Args& a);
boost::asio::awaitable<Json> vault_start(Args& a);
boost::asio::awaitable<Json> vault_play(Args& a);
boost::asio::awaitable<Json> vault_remove(Args& a);
boost::asio::awaitable<Json> launch_external_player(Args& a);
boost::asio::awaitable<Json> install_appx_package(Args& a);
boost::asio::awaitable<Json> is_store_build(Args& a);
boost::asio::awaitable<Json> updater_check(Args& a);
boost::asio::awaitable<Json> updater_install(Args& a);
boost::asio::awaitable<Json> sniff_page(Args& a);
boost::asio::awaitable<Json> cancel_sniff(Args& a);
boost::asio::awaitable<Json> probe_manifest(Args& a);

}  // namespace cmd
}  // namespace app_lib
