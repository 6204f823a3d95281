// The three presence commands over the one connection in RpcState. The lock
// is held across every exchange with Discord; those are bounded.
#include "discord/discord.hpp"
#include "discord/errors.hpp"

#include "runtime/runtime.hpp"
#include "shared/unicode_text.hpp"

namespace app_lib::discord {

using nlohmann::json;

void from(const Json& v, ButtonInput& out) {
  decode::Fields f(v, "ButtonInput", 2);
  f.req("label", out.label);
  f.req("url", out.url);
  f.finish();
}

std::vector<ButtonInput> nonblank_buttons(const std::vector<ButtonInput>& buttons) {
  std::vector<ButtonInput> kept;
  for (const auto& b : buttons)
    if (!trim_white_space(b.label).empty() && !trim_white_space(b.url).empty()) kept.push_back(b);
  return kept;
}

json build_activity(const ActivityInput& in) {
  auto given = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  json a = json::object();
  // No trimming: a text of blanks is sent as it is.
  if (given(in.details)) a["details"] = *in.details;
  if (given(in.state_text)) a["state"] = *in.state_text;
  if (in.start_timestamp) a["timestamps"] = json{{"start", *in.start_timestamp}};
  json assets = json::object();
  const std::pair<const char*, const std::optional<std::string>*> images[] = {
      {"large_image", &in.large_image},
      {"large_text", &in.large_text},
      {"small_image", &in.small_image},
      {"small_text", &in.small_text}};
  for (const auto& [key, value] : images)
    if (given(*value)) assets[key] = **value;
  if (!assets.empty()) a["assets"] = std::move(assets);
  if (in.buttons) {
    json list = json::array();
    for (const auto& b : nonblank_buttons(*in.buttons)) list.push_back(json{{"label", b.label}, {"url", b.url}});
    if (!list.empty()) a["buttons"] = std::move(list);
  }
  return a;
}

void RpcState::set_ipc_options(IpcOptions options) {
  std::lock_guard lock(mu_);
  options_ = std::move(options);
}

AsyncLock& RpcState::order() {
  std::call_once(order_once_, [this] { order_ = std::make_unique<AsyncLock>(nk::rt::Runtime::global().executor()); });
  return *order_;
}

// The state under its lock. A holder that fails in an unforeseen way (not
// with one of the commands' own texts) may leave it half-changed: the lock
// then refuses every later holder.
struct RpcState::Locked {
  explicit Locked(RpcState& s) : state(s), lock(s.mu_) {
    if (s.poisoned_) throw CommandError(std::string(errors::kPoisoned));
  }

  template <class F>
  static json run(RpcState& s, F body) {
    Locked l(s);
    try {
      return body(l);
    } catch (const CommandError&) {
      throw;
    } catch (...) {
      s.poisoned_ = true;
      throw;
    }
  }

  std::unique_ptr<IpcClient>& client() { return state.client_; }
  std::optional<std::string>& client_id() { return state.client_id_; }
  const IpcOptions& options() const { return state.options_; }

  nk::rt::Clock& clock() const {
    return state.options_.clock ? *state.options_.clock : nk::rt::Runtime::global().clock();
  }

  // Within the quiet time after Discord did not answer, a call fails at once.
  void check_quiet() {
    if (!state.quiet_until_) return;
    if (clock().now() < *state.quiet_until_)
      throw CommandError(errors::not_answering(state.quiet_reason_, kQuietAfterNoAnswer.count()));
    state.quiet_until_.reset();
  }

  // A connection that failed at the transport level is of no further use:
  // dropped, so that the next call connects afresh; one that did not answer
  // also starts the quiet time.
  [[noreturn]] void fail(const IpcError& e, std::string (*text)(std::string_view)) {
    if (e.transport()) client().reset();
    std::string message = text(e.what());
    if (e.timed_out()) {
      state.quiet_until_ = clock().now() + kQuietAfterNoAnswer;
      state.quiet_reason_ = message;
    }
    throw CommandError(std::move(message));
  }

  RpcState& state;
  std::unique_lock<std::mutex> lock;
};

json discord_set_activity(RpcState& state, const std::string& client_id, const ActivityInput& activity) {
  if (trim_white_space(client_id).empty()) throw CommandError(std::string(errors::kEmptyClientId));
  return RpcState::Locked::run(state, [&](RpcState::Locked& l) -> json {
    // The id is used as received: with surrounding blanks it is another id.
    l.check_quiet();
    if (!l.client() || l.client_id() != client_id) {
      if (auto old = std::move(l.client())) old->close();
      auto fresh = std::make_unique<IpcClient>(client_id, l.options());
      try {
        fresh->connect();
      } catch (const IpcError& e) {
        l.fail(e, errors::connect_failed);
      }
      l.client() = std::move(fresh);
      l.client_id() = client_id;
    }
    if (!l.client()) throw CommandError(std::string(errors::kNotInitialised));
    try {
      l.client()->set_activity(build_activity(activity));
    } catch (const IpcError& e) {
      l.fail(e, errors::set_activity_failed);
    }
    return nullptr;
  });
}

json discord_clear(RpcState& state) {
  return RpcState::Locked::run(state, [](RpcState::Locked& l) -> json {
    if (!l.client()) return nullptr;
    try {
      l.client()->clear_activity();
    } catch (const IpcError& e) {
      l.fail(e, errors::clear_activity_failed);
    }
    return nullptr;
  });
}

json discord_disconnect(RpcState& state) {
  return RpcState::Locked::run(state, [](RpcState::Locked& l) -> json {
    if (auto old = std::move(l.client())) old->close();
    l.client_id().reset();
    return nullptr;
  });
}

}  // namespace app_lib::discord
