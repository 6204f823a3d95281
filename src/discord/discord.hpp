#pragma once
// Discord rich presence: one connection to the local Discord client's IPC
// socket for the application id the interface names; set the activity, clear
// it, drop the connection. The commands run on the blocking pool, never on
// the event-loop thread; the connect and every wait for a reply are bounded,
// a connection that failed at the transport level is dropped so that the next
// call reconnects, and a Discord that did not answer is left alone for a while.
#include "runtime/clock.hpp"
#include "shared/module.hpp"
#include "shared/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::discord {

// ---- arguments of the commands ----------------------------------------------------

struct ButtonInput {
  std::string label;
  std::string url;
};
// An object (other keys ignored) or an array of exactly two texts.
void from(const Json& v, ButtonInput& out);

struct ActivityInput {
  std::optional<std::string> details, state_text;
  std::optional<std::string> large_image, large_text, small_image, small_text;
  std::optional<std::int64_t> start_timestamp;
  std::optional<std::vector<ButtonInput>> buttons;
};

// The buttons whose label and url are both non-blank, as received.
std::vector<ButtonInput> nonblank_buttons(const std::vector<ButtonInput>& buttons);
// Discord's activity object with only the fields that are set and non-empty.
nlohmann::json build_activity(const ActivityInput& in);

// ---- the IPC client ---------------------------------------------------------------

struct IpcOptions {
  // Folders holding "discord-ipc-0" to "discord-ipc-9"; by default
  // $XDG_RUNTIME_DIR and the Flatpak and Snap folders below it.
  std::vector<std::filesystem::path> dirs;
  nk::rt::Clock* clock = nullptr;  // the global runtime's when none
  nk::rt::Clock::duration connect_wait = std::chrono::seconds(1);
  nk::rt::Clock::duration reply_wait = std::chrono::seconds(1);
};

class IpcError : public std::runtime_error {
public:
  // transport: the connection itself failed (and is no longer usable);
  // otherwise Discord refused the request.
  // timed_out: Discord did not answer within the bound.
  IpcError(const std::string& text, bool transport, bool timed_out = false)
      : std::runtime_error(text), transport_(transport), timed_out_(timed_out) {}
  bool transport() const { return transport_; }
  bool timed_out() const { return timed_out_; }

private:
  bool transport_;
  bool timed_out_;
};

// One connection to Discord. Every operation throws IpcError.
class IpcClient {
public:
  IpcClient(std::string client_id, IpcOptions options);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Finds Discord's socket, sends the handshake and waits for "READY".
  void connect();
  void set_activity(const nlohmann::json& activity);
  void clear_activity();
  // Tells Discord the connection ends; errors are ignored.
  void close() noexcept;

private:
  nlohmann::json request(const nlohmann::json& args);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- the state and the commands -----------------------------------------------------

// After a Discord that did not answer, presence calls fail at once for this
// long instead of each waiting out its bound again.
inline constexpr std::chrono::seconds kQuietAfterNoAnswer{30};

class RpcState {
public:
  // Where Discord's sockets are looked for, and the clock of the waits.
  void set_ipc_options(IpcOptions options);
  // The commands take it in arrival order, so a clear sent after a set is
  // not overtaken by it on the blocking pool.
  AsyncLock& order();

  struct Locked;

private:
  friend struct Locked;
  std::mutex mu_;
  bool poisoned_ = false;
  IpcOptions options_;
  std::optional<nk::rt::Clock::time_point> quiet_until_;
  std::string quiet_reason_;
  std::once_flag order_once_;
  std::unique_ptr<AsyncLock> order_;
  std::unique_ptr<IpcClient> client_;
  std::optional<std::string> client_id_;
};

nlohmann::json discord_set_activity(RpcState& state, const std::string& client_id, const ActivityInput& activity);
nlohmann::json discord_clear(RpcState& state);
nlohmann::json discord_disconnect(RpcState& state);

Module module();

}  // namespace app_lib::discord

namespace app_lib {
using discord::RpcState;
}
