// The state, the session registry and the two session commands.
#include "audio_proxy/internal.hpp"

#include "shared/shared.hpp"
#include "runtime/log.hpp"
#include "runtime/url.hpp"

#include <boost/asio/strand.hpp>

#include <nlohmann/json.hpp>

#include <csignal>
#include <stdexcept>
#include <system_error>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
using nlohmann::json;

// ---- state ------------------------------------------------------------------------

namespace {

void ignore_sigpipe_once() {
  // Writing into the pipe of an ffmpeg that has just died must fail with EPIPE
  // rather than kill the program. Children get the default back at spawn.
  static const bool done = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

AudioProxyState::Impl::Impl(nk::rt::Runtime& r) : FfmpegModuleCore(r, log_site()), register_lock(r.executor()) {
  ignore_sigpipe_once();
}

AudioProxyState::AudioProxyState() : AudioProxyState(nk::rt::Runtime::global()) {}
AudioProxyState::AudioProxyState(nk::rt::Runtime& rt) : impl_(std::make_shared<Impl>(rt)) {}
AudioProxyState::~AudioProxyState() = default;

void AudioProxyState::set_emitter(Emitter emitter) { impl_->events.set(std::move(emitter)); }

void AudioProxyState::set_exe_dir(std::filesystem::path dir) { impl_->locator.set_exe_dir(std::move(dir)); }

std::shared_ptr<AudioProxyState> make_audio_proxy_state() { return std::make_shared<AudioProxyState>(); }

// ---- session operations ---------------------------------------------------------------

void install_transcode_session(AudioProxyState::Impl& st, const SessionPtr& s) {
  SessionPtr displaced;
  {
    std::lock_guard lock(st.sessions_mu);
    auto& slot = st.sessions[s->id];
    displaced = std::move(slot);
    slot = s;
  }
  SessionPtr previous = st.current->put(s);
  // Released here, outside both locks.
}

void shutdown_transcode_session(TranscodeSession& s) {
  s.closed.store(true);
  s.end_child();
  s.stop.notify();
  s.abort_tasks();
  // Every answer the session holds ends once its player has read what is
  // queued, whatever the stdout pump was waiting on when it was aborted.
  nk::rt::loopback::ChunkSender last;
  {
    std::lock_guard lock(s.client_mu);
    last = std::move(s.client);
    s.client = {};
  }
  s.client_changed.notify();
}

void unregister_transcode_session(TranscodeSession& s) {
  shutdown_transcode_session(s);
  s.abort_watcher();
}

void emit_audioproxy_error(AudioProxyState::Impl& st, TranscodeSession& s, const std::string& detail) {
  // The swap is what makes the report happen at most once, even when the
  // upstream pump and the watchdog fail at the same moment.
  const bool was_closed = s.closed.exchange(true);
  shutdown_transcode_session(s);
  if (was_closed) return;
  nk::rt::log_warn(kLogTarget, std::string(kLogTag) + " session " + s.id + " failed: " + detail);
  st.emit(kErrorEvent, json{{"sessionId", s.id}, {"detail", detail}});
}

void shutdown_transcode_sessions(AudioProxyState& state) {
  auto& st = state.impl();
  st.current->take();
  std::map<std::string, SessionPtr> all;
  {
    std::lock_guard lock(st.sessions_mu);
    all.swap(st.sessions);
  }
  // Each stop kills its ffmpeg at once and aborts the session's tasks; none
  // of it waits.
  for (auto& [id, s] : all) unregister_transcode_session(*s);
}

// ---- commands ----------------------------------------------------------------------

namespace {

[[noreturn]] void fail(std::string_view text) { throw std::runtime_error(std::string(text)); }

}  // namespace

asio::awaitable<json> register_audio_transcode(AudioProxyState& state, std::string url,
                                               std::optional<std::string> user_agent,
                                               std::optional<std::string> authorization,
                                               std::optional<std::string> ffmpeg_path) {
  // The session's tasks outlive this call: they hold the state's shared owner.
  StatePtr sp = state.impl_ptr();
  auto& st = *sp;

  std::string why;
  auto parsed = nk::rt::Url::parse(url, nullptr, why);
  if (!parsed) fail(errors::bad_url(why));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") fail(errors::kNotHttp);

  auto guard = co_await st.register_lock.lock();

  // From here on no earlier transcode runs, whatever happens next.
  SessionPtr previous = st.current->take();
  if (previous) {
    {
      std::lock_guard lock(st.sessions_mu);
      st.sessions.erase(previous->id);
    }
    unregister_transcode_session(*previous);
    previous.reset();
  }

  FfmpegLookup lookup = co_await check_transcode_available(st, ffmpeg_path, false);
  if (!lookup.found) fail(lookup.custom_error ? *lookup.custom_error : std::string(errors::kFfmpegNotFound));

  auto port = ensure_transcode_server(st);
  if (auto* e = std::get_if<std::string>(&port)) fail(*e);
  const std::uint16_t server_port = std::get<std::uint16_t>(port);

  nk::rt::SpawnOptions opts;
  opts.argv.push_back(lookup.found->path);
  for (auto& a : ffmpeg_transcode_args()) opts.argv.push_back(std::move(a));
  opts.pipe_stdin = opts.pipe_stdout = opts.pipe_stderr = true;
  nk::rt::Child child;
  try {
    child = nk::rt::spawn(opts);
  } catch (const std::system_error& e) {
    fail(errors::spawn_failed(e.code().message()));
  }
  // Dropping the child on the way out of a failure kills it.
  if (child.stdin_fd() < 0) fail(errors::kNoStdin);
  if (child.stdout_fd() < 0) fail(errors::kNoStdout);
  if (child.stderr_fd() < 0) fail(errors::kNoStderr);
  const int in = child.take_stdin();
  const int out = child.take_stdout();
  const int err = child.take_stderr();

  auto strand = asio::make_strand(st.rt.io());
  auto session = std::make_shared<TranscodeSession>(random_token(), strand, std::move(child), st.rt.clock().now());
  auto [first_tx, first_rx] = nk::rt::loopback::make_one_shot();

  std::vector<std::shared_ptr<Task>> tasks;
  tasks.push_back(Task::spawn(strand, pump_upstream_to_ffmpeg(sp, session, url, user_agent, authorization, in),
                              "upstream pump", log_site()));
  tasks.push_back(
      Task::spawn(strand, pump_ffmpeg_stdout(sp, session, out, std::move(first_tx)), "stdout pump", log_site()));
  tasks.push_back(Task::spawn(strand, collect_ffmpeg_stderr(session, err), "stderr collector", log_site()));
  session->set_tasks(std::move(tasks));
  session->set_watcher(
      Task::spawn(strand, watch_ffmpeg_output(sp, session, std::move(first_rx)), "watchdog", log_site()));
  install_transcode_session(st, session);

  co_return json{{"sessionId", session->id},
                 {"localUrl", "http://127.0.0.1:" + std::to_string(server_port) + "/live/" + session->id}};
}

void end_transcode_session(AudioProxyState& state, const std::string& session_id) {
  auto& st = state.impl();
  SessionPtr removed;
  {
    std::lock_guard lock(st.sessions_mu);
    auto it = st.sessions.find(session_id);
    if (it == st.sessions.end()) return;
    removed = std::move(it->second);
    st.sessions.erase(it);
  }
  {
    SessionPtr previous;
    std::lock_guard lock(st.current->mu);
    if (st.current->session && st.current->session->id == session_id) previous = std::move(st.current->session);
  }
  unregister_transcode_session(*removed);
}

asio::awaitable<json> unregister_audio_transcode(AudioProxyState& state, std::string session_id) {
  end_transcode_session(state, session_id);
  co_return nullptr;
}

}  // namespace app_lib::audio_proxy
