#pragma once
// The seam between the shell and the backend modules. A module describes
// itself once, in its face header, as a `Module`: the commands it answers
// (name, where it runs, the grant it belongs to, its parameters in decoding
// order and its body), the states it registers, how it is wired to the
// running application and what it does at exit. The shell builds the command
// table and the access manifest from these descriptions and checks them at
// start-up; nothing about a module is repeated in the shell.
#include "shared/args.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>


namespace app_lib {

enum class Runs { Loop, Async };

using LoopBody = Json (*)(Args&);
using AsyncBody = boost::asio::awaitable<Json> (*)(Args&);

// The permissions of the program's access manifest a command can belong to.
namespace grant {
inline constexpr std::string_view kDesktop = "allow-desktop-commands";
inline constexpr std::string_view kSafeFetch = "allow-safe-fetch-commands";
inline constexpr std::string_view kSniffReport = "allow-sniff-report";
inline constexpr std::string_view kVault = "allow-vault-commands";
inline constexpr std::string_view kWarmup = "allow-warmup-commands";
inline constexpr std::string_view kAll[] = {kDesktop, kSafeFetch, kSniffReport, kVault, kWarmup};
}  // namespace grant

// One parameter of a command, resolved before its body runs.
struct Param {
  enum class Kind { App, State, Arg };
  Kind kind = Kind::App;
  std::string_view key;  // Arg
  bool optional = false;
  // Arg: decodes the value, throwing Mismatch when it does not fit.
  void (*check)(const Json&) = nullptr;
  // State: whether the registry holds it.
  bool (*managed)(const nk::fw::StateRegistry&) = nullptr;
};

namespace param {

template <class T>
void check_as(const Json& v) {
  using decode::from;
  T out{};
  from(v, out);
}

template <class S>
bool has_state(const nk::fw::StateRegistry& states) {
  return states.has<S>();
}

inline Param app() { return Param{Param::Kind::App}; }
template <class S>
Param state() {
  Param p{Param::Kind::State, "state"};
  p.managed = &has_state<S>;
  return p;
}
template <class T>
Param arg(std::string_view key) {
  Param p{Param::Kind::Arg, key};
  p.check = &check_as<T>;
  return p;
}
template <class T>
Param opt(std::string_view key) {
  Param p = arg<T>(key);
  p.optional = true;
  return p;
}

}  // namespace param

struct CommandEntry {
  std::string_view name;
  Runs runs = Runs::Loop;
  std::string_view grant;  // one of grant::*
  std::vector<Param> params;
  // The body for `runs`; none while the module is not built, and the call is
  // then refused with the module's "not available" text once its parameters
  // decoded.
  LoopBody loop = nullptr;
  AsyncBody async = nullptr;

  bool built() const { return runs == Runs::Loop ? loop != nullptr : async != nullptr; }
};

inline CommandEntry loop_command(std::string_view name, std::string_view grant, std::vector<Param> params,
                                 LoopBody body = nullptr) {
  return CommandEntry{name, Runs::Loop, grant, std::move(params), body, nullptr};
}
inline CommandEntry async_command(std::string_view name, std::string_view grant, std::vector<Param> params,
                                  AsyncBody body = nullptr) {
  return CommandEntry{name, Runs::Async, grant, std::move(params), nullptr, body};
}

struct Module {
  // The module's folder name, for diagnostics.
  std::string_view name;
  // How the refusal of a command that is not built names the module:
  // "OTHER:{what} is not available in this build".
  std::string_view what;
  std::vector<CommandEntry> commands;
  // Registers the module's states (one instance per type), at start-up.
  std::function<void(nk::fw::StateRegistry&)> manage;
  // Once the application is built: event emitter, paths.
  std::function<void(nk::fw::App&)> wire;
  // At the exit event, on the event-loop thread; must not wait for anything.
  std::function<void(nk::fw::App&)> exit;
  // A window's page process ended, on the event-loop thread, before the window
  // loads the page again: what that page registered ends. Must not wait.
  std::function<void(nk::fw::App&, const nk::fw::PageEnd&)> page_ended;
};

// The refusal of a command whose module is not built.
std::string not_available_text(std::string_view what);

}  // namespace app_lib
