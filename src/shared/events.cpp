/*
 * Passes events to a replaceable emitter and keeps one loopback server running per slot. Both hold
 * their mutex only to look at or change the shared value, and do the slow work, sending or
 * starting, without it.
 */
#include "shared/events.hpp"

#include "runtime/log.hpp"

#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

namespace app_lib {

void EventSink::set(Emitter emitter) {
  std::lock_guard lock(mu_);
  emitter_ = std::move(emitter);
}

void EventSink::emit(std::string_view event, const nlohmann::json& payload, const LogSite& log) const {
  Emitter e;
  {
    std::lock_guard lock(mu_);
    // Called through a copy, so an emitter that itself calls set or emit does not deadlock on mu_.
    e = emitter_;
  }
  if (!e) return;
  try {
    e(event, payload);
  } catch (const std::exception& ex) {
    nk::rt::log_warn(log.target, log.tag + " failed to emit event: " + ex.what());
  }
}

std::variant<std::uint16_t, std::string> ensure_loopback_server(
    nk::rt::Runtime& rt, std::mutex& mu, std::unique_ptr<nk::rt::loopback::Server>& slot, const LogSite& log,
    nk::rt::loopback::Options options, nk::rt::loopback::Handler handler,
    std::string (*start_failed)(std::string_view system_message)) {
  {
    std::lock_guard lock(mu);
    if (slot && slot->running()) return slot->port();
    if (slot) {
      nk::rt::log_warn(log.target, log.tag + " server on port " + std::to_string(slot->port()) +
                                       " is no longer running; starting a new one");
      slot.reset();
    }
  }
  options.log_target = log.target;
  options.log_tag = log.tag;
  std::unique_ptr<nk::rt::loopback::Server> server;
  try {
    // Started without the lock, so two callers may both get this far; the second look at the slot
    // decides whose server stays.
    server = nk::rt::loopback::Server::start(rt, std::move(options), std::move(handler));
  } catch (const boost::system::system_error& e) {
    return start_failed(e.code().message());
  }
  std::lock_guard lock(mu);
  if (slot && slot->running()) return slot->port();  // ours is dropped, which stops it
  // Read before the move, which leaves server null.
  const std::uint16_t port = server->port();
  slot = std::move(server);
  return port;
}

}  // namespace app_lib
