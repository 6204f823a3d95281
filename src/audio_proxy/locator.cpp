// The transcoder's side of the ffmpeg search: the state's locator and the
// command that reports what it found.
#include "audio_proxy/internal.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
using nlohmann::json;

// Registering a transcode calls this with force false, while the page's command passes the flag it
// was given.
asio::awaitable<FfmpegLookup> check_transcode_available(AudioProxyState::Impl& st,
                                                        std::optional<std::string> custom_path, bool force) {
  co_return co_await st.locator.lookup(std::move(custom_path), force);
}

asio::awaitable<json> audio_transcode_available(AudioProxyState& state, std::optional<std::string> custom_path,
                                                std::optional<bool> force) {
  // This shared owner lives in the coroutine frame, so the implementation stays alive across the
  // wait below; the state reference is not used again after this line.
  StatePtr sp = state.impl_ptr();
  FfmpegLookup r = co_await check_transcode_available(*sp, std::move(custom_path), force.value_or(false));
  json out = json::object();
  out["available"] = r.found.has_value();
  // Without a found ffmpeg, version, path and source are null rather than left out. customError is
  // filled separately and does not depend on found.
  out["version"] = r.found ? json(r.found->version) : json(nullptr);
  out["path"] = r.found ? json(r.found->path) : json(nullptr);
  out["source"] = r.found ? json(std::string(source_name(r.found->source))) : json(nullptr);
  out["customError"] = r.custom_error ? json(*r.custom_error) : json(nullptr);
  co_return out;
}

}  // namespace app_lib::audio_proxy
