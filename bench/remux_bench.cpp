// The VOD audio remux against its reference: ffmpeg reading the title itself,
// with the same command line. All run in the same process, on the same title
// and the same loopback origin, several times each, alternating; the medians
// are printed as ratios against the reference, so the figures mean the same
// on any machine.
//
//   cold  a registration on a fresh state: the capability probes run and the
//         server starts, then ffmpeg reads the title through the forward route
//         (target: at most 1.1 of ffmpeg alone, as for a first audio switch
//         that no warm-up answered)
//   warm  a registration on a state that has done one: the probe cache answers
//         and the server is up
//   first after start-up  the first registration on a fresh state whose
//         start-up warm-up of the probes has run, as the program's first audio
//         switch meets it (target: at most 1.1 of ffmpeg alone)
//   ffmpeg alone: spawn until the first output byte, reading the origin directly
//
// Each is measured from the call (or the spawn) to the first byte of MPEG-TS
// the player receives. Warm near 1 means the forward route and the pump cost
// nothing noticeable; cold minus warm is what the probes and the server add
// beyond the remux, which starts beside the probes.
#include "vod_audio_proxy/internal.hpp"
#include "vod_audio_proxy/origin.hpp"

#include "runtime/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace nk::test;
namespace remux = app_lib::vod_audio_proxy;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kTrack = 1;  // the AAC track, re-encoded

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Registration to first byte; negative when no byte came.
double through_remux(nk::rt::Runtime& rt, remux::VodAudioProxyState& state, const std::string& url) {
  const auto t0 = Clock::now();
  auto reg = run_sync(rt, remux::register_vod_audio_remux(state, url, std::string("bench"), std::string("Bearer b"),
                                                          kTrack, 0, true, std::nullopt));
  const std::string playback = reg["playbackUrl"];
  const auto colon = playback.find(':', 7);
  const auto slash = playback.find('/', colon);
  const auto port = static_cast<std::uint16_t>(std::stoi(playback.substr(colon + 1, slash - colon - 1)));
  LocalClient player(port, "GET", playback.substr(slash), "127.0.0.1:" + std::to_string(port));
  double first = -1;
  if (player.read_head() && player.read_some(30s)) first = ms_since(t0);
  run_sync(rt, remux::unregister_vod_audio_remux(state, reg["sessionId"]));
  return first;
}

double ffmpeg_alone(const std::string& url) {
  nk::rt::SpawnOptions opts;
  opts.argv = {"ffmpeg"};
  for (auto& a : remux::ffmpeg_remux_args(url, kTrack, 0, true)) opts.argv.push_back(a);
  opts.pipe_stdout = true;
  const auto t0 = Clock::now();
  auto child = nk::rt::spawn(opts);
  char byte;
  const bool got = ::read(child.stdout_fd(), &byte, 1) == 1;
  const double first = ms_since(t0);
  child.kill();
  child.wait();
  return got ? first : -1;
}

void close_state(remux::VodAudioProxyState& state) {
  remux::shutdown_remux_sessions(state);
  std::lock_guard lock(state.impl().server_mu);
  state.impl().server.reset();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  TempDir dir;
  const auto media = dir / "bench.mkv";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 30 -map 0:v -map 1:a "
      "-map 2:a -c:v libx264 -preset ultrafast -g 50 -c:a:0 ac3 -ac:a:0 6 -c:a:1 aac '" + media.string() + "'";
  if (run_command(make) != 0) {
    std::cerr << "could not make the bench title with ffmpeg\n";
    return 1;
  }
  const std::string title = read_file(media);
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& req) { serve_title(c, req, title); });

  nk::rt::Runtime rt(4, 2);
  std::vector<double> cold, warm, alone, started;
  for (int i = 0; i < rounds; ++i) {
    // A fresh state: nothing probed, no server yet.
    auto state = std::make_unique<remux::VodAudioProxyState>(rt);
    state->set_exe_dir(dir.path());
    const double c = through_remux(rt, *state, forwarded_url(up, "/bench.mkv"));
    const double w = through_remux(rt, *state, forwarded_url(up, "/bench.mkv"));
    const double a = ffmpeg_alone(up.url("/bench.mkv"));
    close_state(*state);
    if (c < 0 || w < 0 || a < 0) {
      std::cerr << "a run produced no output\n";
      return 1;
    }
    cold.push_back(c);
    warm.push_back(w);
    alone.push_back(a);

    auto fresh = std::make_unique<remux::VodAudioProxyState>(rt);
    fresh->set_exe_dir(dir.path());
    fresh->warm_up(std::chrono::milliseconds(0));
    const auto probed = [&] {
      std::lock_guard lock(fresh->impl().probe_mu);
      return fresh->impl().probe_cache.has_value();
    };
    while (!probed()) std::this_thread::sleep_for(5ms);
    const double s = through_remux(rt, *fresh, forwarded_url(up, "/bench.mkv"));
    close_state(*fresh);
    if (s < 0) {
      std::cerr << "a run produced no output\n";
      return 1;
    }
    started.push_back(s);
  }

  const double mc = median(cold), mw = median(warm), ma = median(alone);
  std::printf("remux bench: %d rounds, %zu title bytes, registration to first byte\n", rounds, title.size());
  std::printf("  cold probe cache  ratio %.2f  (%.0f ms)  target 1.1: %s\n", mc / ma, mc, mc / ma <= 1.1 ? "met" : "NOT met");
  std::printf("  warm probe cache  ratio %.2f  (%.0f ms)\n", mw / ma, mw);
  const double ms = median(started);
  std::printf("  first after start-up  ratio %.2f  (%.0f ms)  target 1.1: %s\n", ms / ma, ms, ms / ma <= 1.1 ? "met" : "NOT met");
  std::printf("  ffmpeg alone      ratio 1.00  (%.0f ms)\n", ma);
  std::printf("  cold / warm       ratio %.2f\n", mc / mw);
  rt.stop();
  return 0;
}
