// The live-audio transcoder against its reference: ffmpeg reading the stream
// address itself, with the same command line. Both run in the same process,
// on the same media and the same loopback upstream, several times each; the
// medians are printed as ratios (transcoder / reference), so the figures mean
// the same on any machine.
//
//   time to first byte  registration (or spawn) until the first output byte
//   throughput          output bytes per second from the first byte to the end
//
// A first-byte ratio near 1 and a throughput ratio near 1 mean the proxy's
// own pumps cost nothing noticeable next to ffmpeg's work.
#include "audio_proxy/internal.hpp"
#include "audio_proxy/support.hpp"

#include "runtime/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace nk::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double first_byte_ms = 0;
  double mb_per_s = 0;
  std::size_t bytes = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Run through_proxy(nk::rt::Runtime& rt, app_lib::audio_proxy::AudioProxyState& state, const std::string& url) {
  const auto t0 = Clock::now();
  auto reg = run_sync(rt, app_lib::audio_proxy::register_audio_transcode(state, url, std::nullopt, std::nullopt,
                                                                          std::nullopt));
  const std::string local = reg["localUrl"];
  const auto colon = local.find(':', 7);
  const auto slash = local.find('/', colon);
  const auto port = static_cast<std::uint16_t>(std::stoi(local.substr(colon + 1, slash - colon - 1)));
  LocalClient c(port, "GET", local.substr(slash), "127.0.0.1:" + std::to_string(port));
  Run r;
  if (!c.read_head()) return r;
  auto first = c.read_some(30s);
  if (!first) return r;
  const auto t1 = Clock::now();
  r.bytes = first->size();
  while (auto more = c.read_some(30s)) r.bytes += more->size();
  const auto t2 = Clock::now();
  r.first_byte_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  r.mb_per_s = r.bytes / 1e6 / std::max(1e-6, std::chrono::duration<double>(t2 - t1).count());
  run_sync(rt, app_lib::audio_proxy::unregister_audio_transcode(state, reg["sessionId"]));
  return r;
}

Run direct(const std::string& url) {
  nk::rt::SpawnOptions opts;
  opts.argv = {"ffmpeg"};
  for (auto a : app_lib::audio_proxy::ffmpeg_transcode_args()) opts.argv.push_back(a == "pipe:0" ? url : a);
  opts.pipe_stdout = true;
  const auto t0 = Clock::now();
  auto child = nk::rt::spawn(opts);
  Run r;
  char buf[65536];
  std::optional<Clock::time_point> t1;
  for (;;) {
    const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    if (!t1) t1 = Clock::now();
    r.bytes += static_cast<std::size_t>(n);
  }
  const auto t2 = Clock::now();
  child.wait();
  if (!t1) return r;
  r.first_byte_ms = std::chrono::duration<double, std::milli>(*t1 - t0).count();
  r.mb_per_s = r.bytes / 1e6 / std::max(1e-6, std::chrono::duration<double>(t2 - *t1).count());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempDir dir;
  const auto media = dir / "bench-ac3.ts";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast -g 50 -c:a ac3 -ac 6 -b:a 384k "
      "-f mpegts '" + media.string() + "'";
  if (run_command(make) != 0) {
    std::cerr << "could not make the bench media with ffmpeg\n";
    return 1;
  }
  const std::string bytes = read_file(media);
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) {
    c.reply(200, bytes, {{"Content-Type", "video/mp2t"}});
  });

  nk::rt::Runtime rt(4, 2);
  auto state = std::make_unique<app_lib::audio_proxy::AudioProxyState>(rt);
  state->set_exe_dir(dir.path());
  // The first lookup probes ffmpeg; it is not part of what is measured.
  run_sync(rt, app_lib::audio_proxy::audio_transcode_available(*state, std::nullopt, std::nullopt));

  std::vector<double> p_first, p_tp, d_first, d_tp;
  for (int i = 0; i < rounds; ++i) {
    // Alternating, so that a slow moment of the machine hits both sides.
    Run p = through_proxy(rt, *state, up.url("/stream.ts"));
    Run d = direct(up.url("/stream.ts"));
    if (p.bytes == 0 || d.bytes == 0) {
      std::cerr << "a run produced no output\n";
      return 1;
    }
    p_first.push_back(p.first_byte_ms);
    p_tp.push_back(p.mb_per_s);
    d_first.push_back(d.first_byte_ms);
    d_tp.push_back(d.mb_per_s);
  }

  const double pf = median(p_first), df = median(d_first), pt = median(p_tp), dt = median(d_tp);
  std::printf("transcoder bench: %d rounds, %zu input bytes\n", rounds, bytes.size());
  std::printf("  time to first byte  ratio %.2f  (transcoder %.0f ms, ffmpeg alone %.0f ms)\n", pf / df, pf, df);
  std::printf("  throughput          ratio %.2f  (transcoder %.1f MB/s, ffmpeg alone %.1f MB/s)\n", pt / dt, pt, dt);

  app_lib::audio_proxy::shutdown_transcode_sessions(*state);
  {
    std::lock_guard lock(state->impl().server_mu);
    state->impl().server.reset();
  }
  state.reset();
  rt.stop();
  return 0;
}
