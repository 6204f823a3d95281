#pragma once
// The emitter through which a module's state broadcasts its events to every
// window, set once the application is built; and the module's loopback
// server, started on first use and started again should it have died.
#include "shared/task.hpp"

#include "runtime/loopback.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace nk::rt {
class Runtime;
}

namespace app_lib {

class EventSink {
public:
  using Emitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  void set(Emitter emitter);
  // Without an emitter nothing is sent. A failed send is logged at warning
  // level ("{tag} failed to emit event: {error}") and is no failure of the caller.
  void emit(std::string_view event, const nlohmann::json& payload, const LogSite& log) const;

private:
  mutable std::mutex mu_;
  Emitter emitter_;
};

// The port of the server in `slot`, starting one with `options` and `handler`
// when there is none or the one there no longer runs (logged as "{tag} server
// on port {port} is no longer running; starting a new one"): handing out the
// port of a dead server would give ffmpeg and the player an address that
// refuses every connection. A failed start gives start_failed(system text).
std::variant<std::uint16_t, std::string> ensure_loopback_server(
    nk::rt::Runtime& rt, std::mutex& mu, std::unique_ptr<nk::rt::loopback::Server>& slot, const LogSite& log,
    nk::rt::loopback::Options options, nk::rt::loopback::Handler handler,
    std::string (*start_failed)(std::string_view system_message));

}  // namespace app_lib
