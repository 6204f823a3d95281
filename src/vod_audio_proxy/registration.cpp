// The two session commands: a registration that replaces the current remux
// by a new one, and the unregistration the page sends when it moves on.
#include "vod_audio_proxy/internal.hpp"

#include "runtime/url.hpp"

#include <boost/asio/strand.hpp>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

[[noreturn]] void fail(std::string_view text) { throw std::runtime_error(std::string(text)); }

std::string local_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

asio::awaitable<json> register_vod_audio_remux(VodAudioProxyState& state, std::string url,
                                               std::optional<std::string> user_agent,
                                               std::optional<std::string> authorization,
                                               std::uint32_t audio_stream_index, double start_seconds,
                                               bool transcode_audio, std::optional<std::string> ffmpeg_path) {
  // The session's tasks outlive this call: they hold the state's shared owner.
  StatePtr sp = state.impl_ptr();
  auto& st = *sp;

  // Refused before anything is touched: the current remux goes on playing.
  std::string why;
  auto parsed = nk::rt::Url::parse(url, nullptr, why);
  if (!parsed) fail(errors::bad_url(why));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") fail(errors::kNotHttp);
  // A title on this machine is read by ffmpeg itself; any other through the
  // forward route, which adds the user's headers.
  const bool direct = is_loopback_http_url(url);

  auto guard = co_await st.registration_lock.lock();

  // From here on the previous remux is stopped, whatever happens next.
  SessionPtr previous = st.current_session->take();
  if (previous) {
    remove_forward_target(st, previous->token);
    stop_remux_session(*previous);
    previous.reset();
  }

  std::optional<RemuxChoice> choice = known_remux_choice(st, ffmpeg_path);
  if (choice && !choice->path) fail(errors::kFfmpegNotFound);

  auto port_or_error = ensure_remux_server(st);
  if (auto* e = std::get_if<std::string>(&port_or_error)) fail(*e);
  const std::uint16_t port = std::get<std::uint16_t>(port_or_error);

  auto strand = asio::make_strand(st.rt.io());
  auto session = std::make_shared<RemuxSession>(random_remux_token(), url,
                                                direct ? std::nullopt : std::move(user_agent),
                                                direct ? std::nullopt : std::move(authorization), strand,
                                                st.rt.clock().now());
  // Registered before ffmpeg starts: it opens the forward route at once.
  insert_forward_target(st, session);
  const std::string input = direct ? url : local_url(port, "/forward/" + session->token + "/stream");
  auto start = [&](const std::string& program) {
    nk::rt::SpawnOptions opts;
    opts.argv.push_back(program);
    for (auto& a : ffmpeg_remux_args(input, audio_stream_index, start_seconds, transcode_audio))
      opts.argv.push_back(std::move(a));
    opts.pipe_stdout = opts.pipe_stderr = true;
    return nk::rt::spawn(opts);
  };

  // Dropping the child on the way out of a failure kills and reaps it.
  nk::rt::Child child;
  if (!choice) {
    // Nothing known about this path yet: the program the search tries first
    // starts beside its probes, so a first audio switch waits for about one
    // start of ffmpeg instead of the probes' and then its own. Passed over,
    // it is killed and the chosen one started.
    std::optional<std::string> early = first_remux_candidate(st, ffmpeg_path);
    if (early) {
      try {
        child = start(*early);
      } catch (const std::system_error&) {
        early.reset();
      }
    }
    try {
      choice = co_await check_remux_available(st, std::move(ffmpeg_path));
    } catch (...) {
      remove_forward_target(st, session->token);
      throw;
    }
    if (!choice->path) {
      remove_forward_target(st, session->token);
      fail(errors::kFfmpegNotFound);
    }
    if (early && *early != *choice->path) child = nk::rt::Child();
  }
  if (!child.valid()) {
    try {
      child = start(*choice->path);
    } catch (const std::system_error& e) {
      remove_forward_target(st, session->token);
      fail(errors::spawn_failed(e.code().message()));
    }
  }
  if (child.stdout_fd() < 0 || child.stderr_fd() < 0) {
    child.kill();
    remove_forward_target(st, session->token);
    fail(child.stdout_fd() < 0 ? errors::kNoStdout : errors::kNoStderr);
  }
  const int out = child.take_stdout();
  const int err = child.take_stderr();
  session->hold_child(std::move(child));

  auto [first_tx, first_rx] = nk::rt::loopback::make_one_shot();
  std::vector<std::shared_ptr<Task>> tasks;
  tasks.push_back(
      Task::spawn(strand, pump_remux_output(sp, session, out, std::move(first_tx)), "output pump", log_site()));
  tasks.push_back(Task::spawn(strand, collect_ffmpeg_stderr(session, err), "stderr collector", log_site()));
  session->set_tasks(std::move(tasks));
  session->set_watcher(
      Task::spawn(strand, supervise_remux(sp, session, std::move(first_rx)), "supervisor", log_site()));
  set_current_remux_session(st, session);

  co_return json{{"sessionId", session->token}, {"playbackUrl", local_url(port, "/live/" + session->token)}};
}

void end_remux_session(VodAudioProxyState& state, const std::string& session_id) {
  auto& st = state.impl();
  SessionPtr removed;
  {
    std::lock_guard lock(st.forward_targets->mu);
    auto it = st.forward_targets->sessions.find(session_id);
    if (it == st.forward_targets->sessions.end()) return;
    removed = std::move(it->second);
    st.forward_targets->sessions.erase(it);
  }
  {
    SessionPtr previous;
    std::lock_guard lock(st.current_session->mu);
    if (st.current_session->session && st.current_session->session->token == session_id)
      previous = std::move(st.current_session->session);
  }
  stop_remux_session(*removed);
}

asio::awaitable<json> unregister_vod_audio_remux(VodAudioProxyState& state, std::string session_id) {
  end_remux_session(state, session_id);
  co_return nullptr;
}

}  // namespace app_lib::vod_audio_proxy
