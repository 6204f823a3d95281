// The range proxy and its cluster scanner against references measured in the
// same run, so that the figures mean the same on any machine.
//
//   scanner      MB/s of one core scanning a title in 64 KiB pieces, against
//                a plain copy of the same pieces (the memory's own speed);
//                the target is 1000 MB/s. Video frames are counted past, not
//                read, so a film scans faster than it copies.
//   proxy        throughput and time to first byte of a download through the
//                proxy, against the same download straight from the same
//                origin: once from a loopback origin as fast as the machine
//                goes (every byte then costs the proxy a second pair of socket
//                copies and its own copy, so this is its CPU cost per byte),
//                once from an origin paced like a fast remote server (what a
//                player meets; target: at least 0.95 of direct). Beside
//                them the CPU time of the process per 100 MB of each: the
//                proxy's own cost, which the machine's load does not change
//                the way it changes the throughput of a four-thread pipeline.
//                The origin keeps connections open, as most servers do: the
//                direct client connects afresh for every download, as a
//                player's first request does, while the proxy's requests go
//                over the connection its probe opened (the line "origin: N
//                requests on M connections" shows it).
//   relay        the same download through a bare relay: one thread that
//                copies the request to a fresh origin connection and every
//                byte of the answer back, with no HTTP, no scan and no
//                hand-over between threads. It is the least any proxy in
//                between costs, so "the proxy / relay" tells how much of the
//                gap to direct is the proxy's own. Against the unthrottled
//                origin the relay is the reference, since no proxy can reach
//                direct there (the relay itself loses about a third): the
//                proxy's throughput at least 0.9 of the relay's, its first
//                byte at most 1 ms after the relay's.
//
// Medians of several runs, the two downloads alternating; every ratio is
// "higher is better".
//
//   vod_proxy_bench [--proxy]     (--proxy: only the proxy, e.g. under perf)
#include "vod_proxy/internal.hpp"
#include "vod_proxy/origin.hpp"
#include "vod_proxy/titles.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

using namespace nk::test;
namespace mkv = app_lib::matroska;
namespace w = nk::test::ebml;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- the scanner --------------------------------------------------------------------

// About a film's mix: per second 25 video frames of 24 KB, 43 audio frames of
// 400 bytes, one ASS and one UTF-8 subtitle.
std::string film(std::size_t bytes) {
  std::string out = w::front({{1, 1, "V_MPEG4/ISO/AVC", {}, {}, {}, {}},
                              {2, 2, "A_AAC", "eng", {}, {}, {}},
                              {3, 17, "S_TEXT/ASS", {}, {}, {}, {}},
                              {4, 17, "S_TEXT/UTF8", {}, {}, {}, {}}});
  const std::string video(24 * 1024, 'v'), audio(400, 'a');
  for (std::uint64_t s = 0; out.size() < bytes; ++s) {
    std::string c;
    for (int f = 0; f < 25; ++f) c += w::simple_block(1, static_cast<std::int16_t>(f * 40), video);
    for (int f = 0; f < 43; ++f) c += w::simple_block(2, static_cast<std::int16_t>(f * 23), audio);
    c += w::simple_block(3, 100, w::ass_event("{\\i1}Line " + std::to_string(s)));
    c += w::block_group(4, 200, "Text " + std::to_string(s), 800);
    out += w::cluster(s * 1000, c);
  }
  return out;
}

// Audio only, in small frames: the most element headers per byte.
std::string small_frames(std::size_t bytes) {
  std::string out;
  const std::string audio(200, 'a');
  for (std::uint64_t s = 0; out.size() < bytes; ++s) {
    std::string c;
    for (int f = 0; f < 200; ++f) c += w::simple_block(2, static_cast<std::int16_t>(f * 5), audio);
    c += w::block_group(4, 0, "cue", 500);
    out += w::cluster(s * 1000, c);
  }
  return out;
}

constexpr std::size_t kPiece = 64 * 1024;

double scan_mb_s(const std::string& bytes, std::size_t* cues) {
  const auto t0 = Clock::now();
  mkv::ClusterScanState s({{3, true}, {4, false}}, 1000000);
  std::size_t n = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece)
    n += mkv::scan_clusters(s, std::string_view(bytes).substr(at, kPiece)).size();
  const double secs = seconds_since(t0);
  *cues = n;
  return bytes.size() / 1e6 / secs;
}

double copy_mb_s(const std::string& bytes) {
  static char sink[kPiece];
  const auto t0 = Clock::now();
  unsigned sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    std::memcpy(sink, bytes.data() + at, n);
    sum += static_cast<unsigned char>(sink[n / 2]);
  }
  const double secs = seconds_since(t0);
  if (sum == 1) std::cerr << "";  // keeps the copy from being optimised away
  return bytes.size() / 1e6 / secs;
}

void scanner_bench() {
  struct Stream {
    const char* name;
    std::string bytes;
  };
  const std::size_t size = 256u * 1024 * 1024;
  std::vector<Stream> streams;
  streams.push_back({"film", film(size)});
  streams.push_back({"small frames", small_frames(size / 4)});
  std::string noise(size / 4, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  streams.push_back({"no cluster (search only)", std::move(noise)});

  std::printf("scanner, %zu KiB pieces, one core (median of 5)\n", kPiece / 1024);
  for (const auto& s : streams) {
    std::vector<double> scan, copy;
    std::size_t cues = 0;
    for (int i = 0; i < 5; ++i) {
      scan.push_back(scan_mb_s(s.bytes, &cues));
      copy.push_back(copy_mb_s(s.bytes));
    }
    const double m = median(scan), c = median(copy);
    std::printf("  %-26s %8.0f MB/s  copy %8.0f MB/s  ratio %.3f  cues %zu  target 1000 MB/s: %s\n", s.name, m, c,
                m / c, cues, m >= 1000 ? "met" : "NOT met");
  }
}

// ---- the proxy -----------------------------------------------------------------------

struct Run {
  double first_byte_ms = 0;
  double mb_per_s = 0;
  std::size_t bytes = 0;
  double cpu_ms_per_100mb = 0;  // of the whole process: origin, client and proxy
};

// User and system time of every thread of this process so far.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

Run download(std::uint16_t port, const std::string& path) {
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  LocalClient c(port, "GET", path, "127.0.0.1:" + std::to_string(port));
  Run r;
  if (!c.read_head()) return r;
  auto first = c.read_some(30s);
  if (!first) return r;
  const auto t1 = Clock::now();
  r.bytes = first->size();
  while (auto more = c.read_some(30s)) r.bytes += more->size();
  r.first_byte_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  r.mb_per_s = r.bytes / 1e6 / std::max(1e-9, seconds_since(t1));
  r.cpu_ms_per_100mb = (cpu_seconds() - cpu0) * 1e3 / std::max(1e-9, r.bytes / 1e8);
  return r;
}

// Connections relayed to the origin's port, each on a thread of its own: the
// request as it came, then every byte both ways until either side closes (the
// origin keeps its connection open, the client closes once it has the body).
class BareRelay {
public:
  explicit BareRelay(std::uint16_t origin_port)
      : up_([origin_port](UpstreamConn& c, const UpstreamRequest& r) { relay(c.fd(), origin_port, r); }) {}
  std::uint16_t port() const { return up_.port(); }

private:
  static void relay(int client, std::uint16_t origin_port, const UpstreamRequest& r) {
    const int origin = connect_loopback(origin_port);
    if (origin < 0) return;
    std::string head = r.method + " " + r.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    std::vector<char> buf(256 * 1024);
    pollfd fds[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
    for (bool open = send_all(origin, head + "\r\n"); open && ::poll(fds, 2, 30000) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        open = n > 0 && send_all(fds[1 - i].fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
      }
    }
    ::close(origin);
  }

  Upstream up_;
};

// What a run is judged against: the bare relay where the origin is as fast as
// the machine, direct where it is paced like a remote server.
enum class Reference { relay, direct };

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

void proxy_bench(const char* what, std::chrono::milliseconds delay, std::uint64_t rate, std::size_t clusters,
                 Reference reference) {
  TitleSpec spec;
  spec.clusters = clusters;
  spec.video_bytes = 256 * 1024;
  RangeOrigin origin(synthetic_title(spec).bytes);
  origin.set_pace(delay, rate);
  nk::rt::Runtime rt(4, 2);
  app_lib::vod_proxy::VodProxyState state(rt);
  auto reg = run_sync(rt, app_lib::vod_proxy::register_vod_proxy(state, origin.url(), std::nullopt));
  const std::string proxy_url = reg["proxyUrl"];
  const auto colon = proxy_url.find(':', 7);
  const auto slash = proxy_url.find('/', colon);
  const auto proxy_port = static_cast<std::uint16_t>(std::stoi(proxy_url.substr(colon + 1, slash - colon - 1)));
  // Let the probe finish, so that every proxied answer is scanned.
  std::this_thread::sleep_for(500ms);

  BareRelay relay(origin.port());

  std::vector<double> d_ttfb, p_ttfb, d_tp, p_tp, d_cpu, p_cpu, r_ttfb, r_tp;
  std::size_t d_bytes = 0, p_bytes = 0;
  const int runs = 7;
  for (int i = 0; i < runs; ++i) {
    const Run d = download(origin.port(), "/films/title.mkv");
    const Run p = download(proxy_port, proxy_url.substr(slash));
    const Run r = download(relay.port(), "/films/title.mkv");
    r_ttfb.push_back(r.first_byte_ms);
    r_tp.push_back(r.mb_per_s);
    d_ttfb.push_back(d.first_byte_ms);
    p_ttfb.push_back(p.first_byte_ms);
    d_tp.push_back(d.mb_per_s);
    p_tp.push_back(p.mb_per_s);
    d_cpu.push_back(d.cpu_ms_per_100mb);
    p_cpu.push_back(p.cpu_ms_per_100mb);
    d_bytes = d.bytes;
    p_bytes = p.bytes;
  }
  const double dt = median(d_tp), pt = median(p_tp), df = median(d_ttfb), pf = median(p_ttfb);
  std::printf("proxy, %zu MB title, %s (median of 7)\n", origin.body().size() / 1000000, what);
  const double bt = median(r_tp), bf = median(r_ttfb);
  std::printf("  throughput     direct %8.0f MB/s  proxy %8.0f MB/s  relay %8.0f MB/s\n", dt, pt, bt);
  std::printf("  first byte     direct %8.3f ms    proxy %8.3f ms    relay %8.3f ms\n", df, pf, bf);
  std::printf("  the proxy      %.3f of direct's throughput, %.3f of the relay's; first byte %+.3f ms after direct, "
              "%+.3f ms after the relay\n", pt / dt, pt / bt, pf - df, pf - bf);
  if (reference == Reference::relay) {
    std::printf("  target         throughput at least 0.9 of the relay's: %s; first byte within 1 ms of the relay's: %s\n",
                verdict(pt / bt >= 0.9), verdict(pf - bf <= 1.0));
  } else {
    std::printf("  target         throughput at least 0.95 of direct's: %s\n", verdict(pt / dt >= 0.95));
  }
  // What the proxy itself costs, whatever else the machine runs: the
  // process's CPU time per 100 MB through the proxy, less that of the direct
  // download (origin and client, the same in both).
  const double dc = median(d_cpu), pc = median(p_cpu);
  std::printf("  cpu            direct %8.0f ms    proxy %8.0f ms    per 100 MB; the proxy's own %.0f ms\n", dc, pc,
              pc - dc);
  std::printf("  origin: %zu requests on %zu connections\n", origin.requests().size(), origin.connections());
  if (d_bytes != origin.body().size() || p_bytes != origin.body().size())
    std::printf("  WARNING: incomplete downloads (%zu, %zu bytes)\n", d_bytes, p_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--proxy") scanner_bench();
  proxy_bench("loopback origin, unthrottled", std::chrono::milliseconds(0), 0, 512, Reference::relay);
  proxy_bench("origin at 100 MB/s, head after 20 ms", std::chrono::milliseconds(20), 100'000'000, 64,
              Reference::direct);
  return 0;
}
