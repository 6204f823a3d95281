/*
 * Drives remux registrations end to end with shell scripts in place of ffmpeg. A test writes a
 * script with standin, passes its path in a registration, and gets back the JSON whose playbackUrl
 * and sessionId the static helpers take apart for requests. The script leaves its pid and
 * arguments in files beside it, so they can be read only once it has been started for a remux. The
 * registration helpers block until their coroutine is done, while timed behaviour is stepped by
 * hand through the clock.
 */
#pragma once
// A remux state on a manual clock and stand-in ffmpeg scripts.
#include "vod_audio_proxy/internal.hpp"
#include "audio_proxy/state_fixture.hpp"
#include "vod_audio_proxy/origin.hpp"

#include <gtest/gtest.h>

namespace nk::test {

class RemuxTest : public FfmpegStateTest<app_lib::vod_audio_proxy::VodAudioProxyState,
                                        app_lib::vod_audio_proxy::shutdown_remux_sessions,
                                        &app_lib::vod_audio_proxy::kErrorEvent> {
protected:
  bool manual_clock() const override { return true; }
  app_lib::vod_audio_proxy::SessionPtr current() { return impl().current_session->get(); }

  // The listings of a capable ffmpeg, for the probes.
  static std::string capable_listings() {
    // The probes are told apart by their second argument. A remux command has "-loglevel" there,
    // so it matches neither case and falls through to what follows.
    return "case \"$2\" in\n"
           "  -demuxers) echo ' D  matroska,webm  Matroska / WebM'; echo ' D  mov,mp4,m4a  QuickTime / MOV'; exit 0;;\n"
           "  -decoders) echo ' V....D h264  H.264'; echo ' V....D hevc  HEVC'; exit 0;;\n"
           "esac\n";
  }
  // A stand-in ffmpeg: passes the probes, otherwise notes its pid in
  // "<name>.pid" and its arguments, one a line, in "<name>.args", then runs `body`.
  std::string standin(const std::string& name, const std::string& body) {
    const auto pidfile = dir / (name + ".pid");
    const auto argsfile = dir / (name + ".args");
    // The arguments are written before the pid, so once the pid file has content the argument file
    // is complete. Each run that is not a probe overwrites both, leaving those of the latest. The
    // pid is the shell's own, and stays valid if the body replaces the shell with exec.
    return write_script(dir / name, capable_listings() + "printf '%s\\n' \"$@\" > '" + argsfile.string() +
                                        "'\necho $$ > '" + pidfile.string() + "'\n" + body)
        .string();
  }
  int pid_of(const std::string& name) { return read_pid(dir / (name + ".pid")); }
  std::vector<std::string> args_of(const std::string& name) {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir / (name + ".args")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  struct Reg {
    std::string url;
    std::optional<std::string> ffmpeg;
    std::uint32_t index = 0;
    double start = 0;
    bool transcode = false;
    std::optional<std::string> user_agent = std::string("test-agent");
    std::optional<std::string> authorization;
  };
  // The coroutine starts only when it is run, so r has to stay alive until then; the callers here
  // hold it until the result is in.
  boost::asio::awaitable<nlohmann::json> registration(const Reg& r) {
    return app_lib::vod_audio_proxy::register_vod_audio_remux(*state, r.url, r.user_agent, r.authorization, r.index,
                                                             r.start, r.transcode, r.ffmpeg);
  }
  nlohmann::json register_ok(const Reg& r) { return run_sync(*rt, registration(r)); }
  nlohmann::json register_ok(const std::string& url, const std::string& ffmpeg) {
    Reg r;
    r.url = url;
    r.ffmpeg = ffmpeg;
    return register_ok(r);
  }
  std::string register_error(const std::string& url, std::optional<std::string> ffmpeg) {
    Reg r;
    r.url = url;
    r.ffmpeg = std::move(ffmpeg);
    return error_of(*rt, registration(r));
  }
  void unregister(const std::string& id) {
    run_sync(*rt, app_lib::vod_audio_proxy::unregister_vod_audio_remux(*state, id));
  }
  nlohmann::json available(std::optional<std::string> custom) {
    return run_sync(*rt, app_lib::vod_audio_proxy::vod_audio_remux_available(*state, std::move(custom)));
  }

  static std::uint16_t port_of(const nlohmann::json& reg) {
    const std::string url = reg["playbackUrl"];
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.find(':', 7) + 1)));
  }
  static std::string path_of(const nlohmann::json& reg) {
    const std::string url = reg["playbackUrl"];
    return url.substr(url.find('/', 7));
  }
  static std::string host_of(const nlohmann::json& reg) { return "127.0.0.1:" + std::to_string(port_of(reg)); }
  static std::string forward_path(const nlohmann::json& reg) {
    return "/forward/" + reg["sessionId"].get<std::string>() + "/stream";
  }

  // Moves the clock a second at a time, letting every timed task see each step.
  void advance_seconds(int seconds) {
    // One big jump would show a task that re-arms its timer a single tick, so 600 seconds are 600
    // steps. The short real sleep gives the runtime's threads time to react, at a cost of at least
    // 1.2 seconds for those 600.
    for (int i = 0; i < seconds; ++i) {
      clock->advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(2ms);
    }
  }

};

}  // namespace nk::test
