/*
 * Supplies transcoder tests with fake ffmpeg scripts, plain-call wrappers around the coroutine
 * API, and upstream handlers that feed it. A test writes a script, registers an upstream URL with
 * it, then takes the port, path and Host value out of the returned localUrl to connect as a
 * client. The wrappers run each operation on the fixture's runtime and hand back its result or
 * error text, so test bodies read top to bottom.
 */
#pragma once
// A transcoder state on a runtime of its own (state_fixture.hpp), with
// stand-in ffmpeg scripts.
#include "audio_proxy/internal.hpp"
#include "audio_proxy/state_fixture.hpp"

#include <gtest/gtest.h>

namespace nk::test {

class TranscoderTest : public FfmpegStateTest<app_lib::audio_proxy::AudioProxyState,
                                              app_lib::audio_proxy::shutdown_transcode_sessions,
                                              &app_lib::audio_proxy::kErrorEvent> {
protected:
  // A stand-in ffmpeg: answers "-version" like ffmpeg, otherwise runs `body`
  // after noting its pid in "<name>.pid".
  std::string standin(const std::string& name, const std::string& body) {
    // The version branch exits before the pid is written, so the pid file appears only once the
    // script is started for real work. A body that uses exec keeps the same pid, which lets
    // cat_ffmpeg's pid file name the cat process itself.
    const auto pidfile = dir / (name + ".pid");
    return write_script(dir / name, "if [ \"$1\" = -version ]; then echo 'ffmpeg version stand-in'; exit 0; fi\n"
                                    "echo $$ > '" + pidfile.string() + "'\n" + body)
        .string();
  }
  int pid_of(const std::string& name) { return read_pid(dir / (name + ".pid")); }

  // A pass-through ffmpeg: the output is exactly the upstream's bytes.
  std::string cat_ffmpeg() { return standin("cat-ffmpeg", "exec /bin/cat\n"); }

  nlohmann::json register_ok(const std::string& url, std::optional<std::string> ffmpeg,
                             std::optional<std::string> auth = std::nullopt) {
    return run_sync(*rt, app_lib::audio_proxy::register_audio_transcode(*state, url, std::string("test-agent"),
                                                                        std::move(auth), std::move(ffmpeg)));
  }
  std::string register_error(const std::string& url, std::optional<std::string> ffmpeg) {
    return error_of(*rt, app_lib::audio_proxy::register_audio_transcode(*state, url, std::nullopt, std::nullopt,
                                                                        std::move(ffmpeg)));
  }
  void unregister(const std::string& id) {
    run_sync(*rt, app_lib::audio_proxy::unregister_audio_transcode(*state, id));
  }
  nlohmann::json available(std::optional<std::string> custom, std::optional<bool> force = std::nullopt) {
    return run_sync(*rt, app_lib::audio_proxy::audio_transcode_available(*state, std::move(custom), force));
  }

  static std::uint16_t port_of(const nlohmann::json& reg) {
    const std::string url = reg["localUrl"];
    const auto colon = url.find(':', 7);
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
  }
  static std::string path_of(const nlohmann::json& reg) {
    const std::string url = reg["localUrl"];
    return url.substr(url.find('/', 7));
  }
  static std::string host_of(const nlohmann::json& reg) { return "127.0.0.1:" + std::to_string(port_of(reg)); }


};

class ManualClockTest : public TranscoderTest {
protected:
  bool manual_clock() const override { return true; }
};

// Upstream handlers the tests share.
inline void serve_endless(UpstreamConn& c, const Upstream& up, std::size_t piece = 64 * 1024) {
  if (!c.send_head(200, {{"Content-Type", "video/mp2t"}})) return;
  const std::string block(piece, 'G');
  // Ends when the upstream is stopping or a send fails, so a client that leaves also frees the
  // handler.
  while (!up.stopping() && c.send(block)) {
  }
}

inline void serve_and_hold(UpstreamConn& c, const Upstream& up, std::string_view first = "hello") {
  if (!c.send_head(200, {{"Content-Type", "video/mp2t"}})) return;
  // After the first bytes the connection stays open but silent until the upstream stops, which
  // looks like a stalled source rather than an ended one.
  c.send(first);
  while (!up.stopping()) std::this_thread::sleep_for(10ms);
}

}  // namespace nk::test
