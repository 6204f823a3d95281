// The state, the session registries, closing and stopping a session, and the
// stop of every session at exit.
#include "vod_audio_proxy/internal.hpp"

#include "shared/shared.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::vod_audio_proxy {

using nlohmann::json;

// ---- state ------------------------------------------------------------------------

VodAudioProxyState::Impl::Impl(nk::rt::Runtime& r)
    : FfmpegModuleCore(r, log_site()), probe_lock(r.executor()), registration_lock(r.executor()) {}

VodAudioProxyState::VodAudioProxyState() : VodAudioProxyState(nk::rt::Runtime::global()) {}
VodAudioProxyState::VodAudioProxyState(nk::rt::Runtime& rt) : impl_(std::make_shared<Impl>(rt)) {}
VodAudioProxyState::~VodAudioProxyState() = default;

void VodAudioProxyState::set_emitter(Emitter emitter) { impl_->events.set(std::move(emitter)); }

void VodAudioProxyState::set_exe_dir(std::filesystem::path dir) { impl_->locator.set_exe_dir(std::move(dir)); }

std::shared_ptr<VodAudioProxyState> make_vod_audio_proxy_state() { return std::make_shared<VodAudioProxyState>(); }

// ---- small session operations ------------------------------------------------------------

std::string random_remux_token() { return random_token(); }

void insert_forward_target(VodAudioProxyState::Impl& st, const SessionPtr& s) {
  SessionPtr displaced;
  std::lock_guard lock(st.forward_targets->mu);
  auto& slot = st.forward_targets->sessions[s->token];
  displaced = std::move(slot);
  slot = s;
}

void remove_forward_target(VodAudioProxyState::Impl& st, const std::string& token) {
  SessionPtr removed;
  std::lock_guard lock(st.forward_targets->mu);
  auto it = st.forward_targets->sessions.find(token);
  if (it == st.forward_targets->sessions.end()) return;
  removed = std::move(it->second);
  st.forward_targets->sessions.erase(it);
}

void set_current_remux_session(VodAudioProxyState::Impl& st, const SessionPtr& s) {
  // The displaced session is not stopped here: the registration did that.
  SessionPtr displaced = st.current_session->put(s);
}

std::uint64_t attach_remux_client(RemuxSession& s, nk::rt::loopback::ChunkSender sender) {
  nk::rt::loopback::ChunkSender previous;
  std::uint64_t seq;
  {
    std::lock_guard lock(s.client_mu);
    previous = std::move(s.client_sender);
    s.client_sender = std::move(sender);
    seq = ++s.client_seq;
  }
  // The previous player's answer ends once the pump lets go of its copy too,
  // which this wake-up makes it do.
  s.pump_wake.notify();
  return seq;
}

void stop_remux(RemuxSession& s) {
  nk::rt::loopback::ChunkSender dropped;
  {
    std::lock_guard lock(s.client_mu);
    dropped = std::move(s.client_sender);
    s.client_sender = {};
  }
  s.waiting.store(false);
  s.closed.store(true);
  s.client_gone.store(true);
  s.supervisor_wake.notify();
  s.pump_wake.notify();
}

void close_remux_session(RemuxSession& s) {
  s.closed.store(true);
  {
    nk::rt::loopback::ChunkSender dropped;
    {
      std::lock_guard lock(s.client_mu);
      dropped = std::move(s.client_sender);
      s.client_sender = {};
    }
  }
  s.supervisor_wake.notify();
  s.pump_wake.notify();
  s.end_child();
  s.abort_tasks();
}

void stop_remux_session(RemuxSession& s) {
  close_remux_session(s);
  s.abort_watcher();
}

void emit_vodaudio_error(VodAudioProxyState::Impl& st, RemuxSession& s, const std::string& detail) {
  // The exchange is what makes the report happen at most once, and never for
  // a session that was stopped before.
  const bool was_closed = s.closed.exchange(true);
  close_remux_session(s);
  if (was_closed) return;
  st.emit(kErrorEvent, json{{"sessionId", s.token}, {"detail", detail}});
}

void report_remux_client_gone(VodAudioProxyState::Impl& st, RemuxSession& s) {
  if (!s.client_gone.load()) return;
  st.emit(kErrorEvent,
          json{{"sessionId", s.token}, {"detail", errors::client_disconnected(kClientSeconds, s.stderr_tail.suffix())}});
}

void shutdown_remux_sessions(VodAudioProxyState& state) {
  auto& st = state.impl();
  SessionPtr current = st.current_session->take();
  std::map<std::string, SessionPtr> all;
  {
    std::lock_guard lock(st.forward_targets->mu);
    all.swap(st.forward_targets->sessions);
  }
  if (current) all.emplace(current->token, current);
  {
    std::lock_guard lock(st.probe_mu);
    if (st.warm_up) st.warm_up->abort();
  }
  // Each stop kills its ffmpeg at once and aborts the session's tasks; none
  // of it waits, and no event is sent.
  for (auto& [token, s] : all) stop_remux_session(*s);
}

}  // namespace app_lib::vod_audio_proxy
