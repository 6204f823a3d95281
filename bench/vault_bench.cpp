// The vault against its references, measured in the same run on the same
// machine, printed as ratios (vault / reference):
//
//   seal   sealing 1 MiB chunks           / `openssl speed -evp aes-256-gcm` at 1 MiB blocks
//   open   opening (checking) 1 MiB chunks / the same, with -decrypt
//   serve  playback-server download speed  / nginx sending the plaintext file
//   range  time of one 64 KiB range inside a chunk / nginx's for the same range
//   curl   the same ranges as curl times them (its time_total) / nginx's
//
// Targets: seal and open at least 0.9 (the chunk format costs nothing beyond
// the cipher), serve at least 0.8 (decrypting on the fly costs little next
// to a server that only copies the file into the socket), range at most 1.2
// (a short seek pays for the one chunk it touches, no more). Both downloads
// are made by the same curl, to /dev/null, several times; the medians count.
// The ranges are asked by one client in this process, each on a connection
// of its own (the vault closes after every streamed answer), at positions
// spread over the file so that no answer finds the previous one's chunk;
// the curl line asks the same through curl, whose own work per transfer
// counts on both sides. A range's floor is checking the whole chunk it
// touches, since the chunk's tag covers all of it: reading it and hashing
// it, with only the part served deciphered.
//
//   vault_bench [--serve|--ranges]   (--serve: only the servers; --ranges: only
//                                     the vault's ranges, many of them; both e.g.
//                                     under perf)
#include "vault/internal.hpp"

#include "shared/shared.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace app_lib::vault;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kChunks = 1024;  // 1 GiB through the cipher per run, about as long as openssl's
constexpr std::uint64_t kServed = 256 * kChunkPlain;  // the file both servers send
constexpr int kRuns = 5;
constexpr std::uint64_t kRangeSize = 64 * 1024;
constexpr int kRangesPerRun = 64;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Bytes per second of openssl's own AES-256-GCM at 1 MiB blocks.
double openssl_speed(bool decrypt) {
  const std::string out =
      run(std::string("openssl speed -seconds 1 -bytes 1048576 ") + (decrypt ? "-decrypt " : "") +
          "-evp aes-256-gcm 2>/dev/null");
  const auto at = out.rfind("AES-256-GCM");
  if (at == std::string::npos) return 0;
  std::istringstream in(out.substr(at + 11));
  double kilo = 0;
  in >> kilo;  // "1953378.18k": thousands of bytes per second
  return kilo * 1000;
}

// As the download's writer seals: into one buffer kept from chunk to chunk.
double seal_speed(const Key32& key, const std::string& plain) {
  std::string out;
  const auto t0 = Clock::now();
  std::size_t sealed = 0;
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    seal_vault_chunk_into(key, i, plain, out);
    sealed += out.size();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return sealed == kChunks * kChunkSealed ? kChunks * kChunkPlain / s : 0;
}

// As the playback server opens a chunk (after its file read): into a buffer
// kept for the whole answer.
double open_speed(const Key32& key, const std::vector<std::string>& sealed) {
  std::string out(kChunkPlain, '\0');
  const auto t0 = Clock::now();
  std::size_t opened = 0;
  for (std::uint64_t i = 0; i < kChunks; ++i) opened += gcm_open_to(key, chunk_nonce(i % 8), sealed[i % 8], out.data());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return opened == kChunks ? kChunks * kChunkPlain / s : 0;
}

// curl's download speed in bytes per second (0 when the download failed).
double download_speed(const std::string& url) {
  const std::string out = run("curl -s -f -o /dev/null -w '%{size_download} %{speed_download}' '" + url + "'");
  std::istringstream in(out);
  double size = 0, speed = 0;
  in >> size >> speed;
  return size == static_cast<double>(kServed) ? speed : 0;
}

struct Address {
  std::uint16_t port = 0;
  std::string target;  // "/..."
};

Address address_of(const std::string& url) {
  // "http://127.0.0.1:{port}{target}"
  const auto colon = url.find(':', 7);
  const auto slash = url.find('/', colon);
  return {static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))), url.substr(slash)};
}

// One 64 KiB range on a fresh connection, read to the server's close; the
// seconds it took, 0 when the answer was not the range.
double range_time(const Address& a, std::uint64_t first) {
  const auto t0 = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::size_t got = 0;
  bool whole = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    const std::string req = "GET " + a.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(a.port) +
                            "\r\nRange: bytes=" + std::to_string(first) + "-" +
                            std::to_string(first + kRangeSize - 1) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      static thread_local std::string buf(256 * 1024, '\0');
      std::string start;
      for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (start.size() < 4096) start.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 4096));
        got += static_cast<std::size_t>(n);
      }
      const std::size_t head = start.find("\r\n\r\n");
      whole = head != std::string::npos && start.compare(0, 12, "HTTP/1.1 206") == 0 &&
              got == head + 4 + kRangeSize;
    }
  }
  ::close(fd);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return whole ? s : 0;
}

// The same range as curl times it (its time_total: from the start of the
// transfer, curl's own start-up left out); 0 when it was not the range.
double curl_range_time(const std::string& url, std::uint64_t first) {
  const std::string out = run("curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' -r " +
                              std::to_string(first) + "-" + std::to_string(first + kRangeSize - 1) + " '" + url + "'");
  std::istringstream in(out);
  int status = 0;
  double size = 0, seconds = 0;
  in >> status >> size >> seconds;
  return status == 206 && size == static_cast<double>(kRangeSize) ? seconds : 0;
}

// The median time of one range, over ranges inside chunks spread over the
// file (each a whole chunk after the last, offset into its middle).
template <class TimeOne>
double range_median(int run, TimeOne time_one) {
  std::vector<double> times;
  constexpr std::uint64_t chunks = kServed / kChunkPlain;
  for (int i = 0; i < kRangesPerRun; ++i) {
    const std::uint64_t chunk = (static_cast<std::uint64_t>(run) * kRangesPerRun + i * 37) % chunks;
    const double t = time_one(chunk * kChunkPlain + kChunkPlain / 3);
    if (t == 0) return 0;
    times.push_back(t);
  }
  return median(times);
}

std::uint16_t free_port() {
  // Bind and release: nginx needs a number up front.
  auto rt = std::make_unique<nk::rt::Runtime>(1, 1);
  boost::asio::ip::tcp::acceptor a(rt->io(), {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

class NoStore final : public nk::platform::CredentialStore {
public:
  nk::platform::StoreResult unavailable() override {
    return nk::platform::StoreFailure{"not used by the benchmark", true};
  }
  nk::platform::StoreResult store(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return nk::platform::StoreFailure{"unused", true};
  }
  nk::platform::SecretLookup lookup(std::string_view, std::string_view) override { return {}; }
  nk::platform::SecretRemoval remove(std::string_view, std::string_view) override { return {}; }
  nk::platform::SecretRemoval remove_all(std::string_view) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const bool ranges_only = argc > 1 && std::string_view(argv[1]) == "--ranges";
  const bool serve_only = ranges_only || (argc > 1 && std::string_view(argv[1]) == "--serve");
  char tmpl[] = "/tmp/nk-vault-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;

  // ---- the cipher ----
  Key32 key;
  app_lib::fill_random(key);
  std::string plain(kChunkPlain, '\0');
  app_lib::fill_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()));
  std::vector<std::string> sealed;
  for (std::uint64_t i = 0; i < 8; ++i) sealed.push_back(seal_vault_chunk(key, i, plain));
  // The machine is shared: each figure and its reference are taken in turns,
  // so that a change in load hits both.
  std::vector<double> seal_runs, open_runs, enc_runs, dec_runs;
  for (int r = 0; r < (serve_only ? 0 : kRuns); ++r) {
    enc_runs.push_back(openssl_speed(false));
    seal_runs.push_back(seal_speed(key, plain));
    dec_runs.push_back(openssl_speed(true));
    open_runs.push_back(open_speed(key, sealed));
  }
  const double ref_enc = median(enc_runs), ref_dec = median(dec_runs);

  // ---- the servers ----
  nk::rt::Runtime rt(2, 4);
  Vault vault(rt, std::make_shared<NoStore>());
  const fs::path data = root / "data";
  const Key32 device = load_device_key(vault, data);
  std::string title(kServed, '\0');
  app_lib::fill_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(title.data()), title.size()));
  {
    ContainerWriter w = new_vault_container(VaultFile::open_update(data / "vault" / "bench.pelu"), device);
    w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, title);
    w.finish();
  }
  fs::create_directories(root / "www");
  std::ofstream(root / "www" / "bench.mp4", std::ios::binary) << title;
  title.clear();
  title.shrink_to_fit();

  auto played = boost::asio::co_spawn(rt.io(), vault_play(vault, data, "bench", "mp4"), boost::asio::use_future).get();
  const std::string ours = played["url"].get<std::string>();
  if (ranges_only) {
    std::vector<double> runs;
    for (int r = 0; r < 20 * kRuns; ++r)
      runs.push_back(range_median(r, [&](std::uint64_t at) { return range_time(address_of(ours), at); }));
    fs::remove_all(root);
    std::printf("range  %8.0f us (the vault alone)\n", median(runs) * 1e6);
    return 0;
  }

  const std::uint16_t port = free_port();
  std::ofstream(root / "nginx.conf")
      << "daemon off; worker_processes 1; pid " << (root / "nginx.pid").string() << "; error_log "
      << (root / "error.log").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log off; sendfile on; tcp_nopush on; types { video/mp4 mp4; }\n"
      << "  client_body_temp_path " << root.string() << "; proxy_temp_path " << root.string()
      << "; fastcgi_temp_path " << root.string() << "; uwsgi_temp_path " << root.string() << "; scgi_temp_path "
      << root.string() << ";\n"
      << "  server { listen 127.0.0.1:" << port << "; root " << (root / "www").string() << "; } }\n";
  const pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-c", (root / "nginx.conf").c_str(), "-p", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string theirs = "http://127.0.0.1:" + std::to_string(port) + "/bench.mp4";
  for (int i = 0; i < 100 && download_speed(theirs) == 0; ++i) ::usleep(50'000);

  std::vector<double> serve_runs, nginx_runs;
  download_speed(ours);  // both files are in the page cache from here on
  for (int r = 0; r < kRuns; ++r) {
    serve_runs.push_back(download_speed(ours));
    nginx_runs.push_back(download_speed(theirs));
  }
  std::vector<double> range_runs, nginx_range_runs, curl_runs, nginx_curl_runs;
  const Address our_address = address_of(ours), their_address = address_of(theirs);
  for (int r = 0; r < kRuns; ++r) {
    range_runs.push_back(range_median(r, [&](std::uint64_t at) { return range_time(our_address, at); }));
    nginx_range_runs.push_back(range_median(r, [&](std::uint64_t at) { return range_time(their_address, at); }));
    curl_runs.push_back(range_median(r, [&](std::uint64_t at) { return curl_range_time(ours, at); }));
    nginx_curl_runs.push_back(range_median(r, [&](std::uint64_t at) { return curl_range_time(theirs, at); }));
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(root);

  const auto mb = [](double bps) { return bps / 1e6; };
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("seal   %8.0f MB/s  openssl %8.0f MB/s  ratio %.2f (target 0.9)\n", mb(median(seal_runs)), mb(ref_enc),
              ratio(median(seal_runs), ref_enc));
  std::printf("open   %8.0f MB/s  openssl %8.0f MB/s  ratio %.2f (target 0.9)\n", mb(median(open_runs)), mb(ref_dec),
              ratio(median(open_runs), ref_dec));
  std::printf("serve  %8.0f MB/s  nginx   %8.0f MB/s  ratio %.2f (target 0.8)\n", mb(median(serve_runs)),
              mb(median(nginx_runs)), ratio(median(serve_runs), median(nginx_runs)));
  std::printf("range  %8.0f us    nginx   %8.0f us    ratio %.2f (target at most 1.2)\n", median(range_runs) * 1e6,
              median(nginx_range_runs) * 1e6, ratio(median(range_runs), median(nginx_range_runs)));
  std::printf("curl   %8.0f us    nginx   %8.0f us    ratio %.2f (target at most 1.2)\n", median(curl_runs) * 1e6,
              median(nginx_curl_runs) * 1e6, ratio(median(curl_runs), median(nginx_curl_runs)));
  return 0;
}
