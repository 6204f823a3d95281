// Vault downloads against their references, in the same run, from the same
// loopback origin, printed as ratios (vault / reference):
//
//   file  single-file download throughput (decrypt-ready container)  / `curl -o` of the same body
//   file+sync  the same / `curl -o` followed by `sync` of its file: the vault
//         flushes a finished container to disk before marking it complete,
//         which curl -o alone never does
//   hls   HLS pieces per second with 50 ms added to every answer      / `ffmpeg -i master.m3u8 -c copy`
//
// Targets: file at least 0.9 (sealing 1 MiB chunks costs little next to
// the transfer), hls above 1 (four pieces in flight against ffmpeg's one).
// Medians of several runs count; the spread of the runs is printed beside
// them. Where the disk takes the flushed container slower than the loopback
// delivers it, "file" measures the disk, and "file+sync" is the comparison
// that holds both sides to the same rule.
#include "vault/internal.hpp"

#include "vault/origin.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace app_lib::vault;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 256u * 1024 * 1024;
constexpr int kRuns = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// No desktop keyring: the device key goes to its key file.
class NoStore final : public nk::platform::CredentialStore {
public:
  nk::platform::StoreResult unavailable() override {
    return nk::platform::StoreFailure{"no store in the benchmark", true};
  }
  nk::platform::StoreResult store(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return nk::platform::StoreFailure{"no store", true};
  }
  nk::platform::SecretLookup lookup(std::string_view, std::string_view) override { return {}; }
  nk::platform::SecretRemoval remove(std::string_view, std::string_view) override { return {}; }
  nk::platform::SecretRemoval remove_all(std::string_view) override { return {}; }
};

std::string body_of(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class Downloads {
public:
  explicit Downloads(const fs::path& data) : data_(data), vault_(rt_, std::make_shared<NoStore>()) {
    vault_.set_emitter([this](std::string_view event, const nlohmann::ordered_json& p) {
      if (event != kDoneEvent && event != kErrorEvent && !(event == kStateEvent && p["state"] == "stopped")) return;
      std::lock_guard lock(mu_);
      finals_[p["id"].get<std::string>()] = std::string(event);
      cv_.notify_all();
    });
  }

  // Seconds from vault_start to its final event; negative when it failed.
  double time(const std::string& id, const std::string& url) {
    StartSpec spec;
    spec.id = id;
    spec.url = url;
    const auto t0 = Clock::now();
    auto f = boost::asio::co_spawn(rt_.io(), vault_start(vault_, data_, spec), boost::asio::use_future);
    f.get();
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return finals_.contains(id); });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return finals_[id] == kDoneEvent ? s : -1;
  }
  void remove(const std::string& id) {
    auto f = boost::asio::co_spawn(rt_.io(), vault_remove(vault_, data_, id), boost::asio::use_future);
    f.get();
  }

private:
  fs::path data_;
  nk::rt::Runtime rt_{2, 2};
  Vault vault_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> finals_;
};

double seconds_of(const std::string& cmd) {
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::temp_directory_path() / ("nk-vault-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string source_dir = argc > 1 ? argv[1] : NK_SOURCE_DIR;

  nk::test::ScriptedOrigin origin;
  origin.put("/film.bin", {body_of(kFileBytes), "application/octet-stream", "\"b\"", ""});
  Downloads downloads(work / "data");

  std::vector<double> file_ratio, synced_ratio;
  for (int i = 0; i < kRuns; ++i) {
    const std::string out = (work / "curl.bin").string();
    const double curl = seconds_of("curl -s -o '" + out + "' '" + origin.url("/film.bin") + "'");
    fs::remove(out);
    const double synced = seconds_of("curl -s -o '" + out + "' '" + origin.url("/film.bin") + "' && sync '" + out + "'");
    fs::remove(out);
    const double vault = downloads.time("film" + std::to_string(i), origin.url("/film.bin"));
    downloads.remove("film" + std::to_string(i));
    if (curl <= 0 || synced <= 0 || vault <= 0) {
      std::cerr << "a file download failed (curl " << curl << " s, vault " << vault << " s)\n";
      return 1;
    }
    std::printf("file run %d: vault %.0f MB/s, curl %.0f MB/s\n", i, kFileBytes / vault / 1e6, kFileBytes / curl / 1e6);
    file_ratio.push_back(curl / vault);
    synced_ratio.push_back(synced / vault);
  }

  const fs::path title = work / "title";
  if (std::system(("bash '" + source_dir + "/tests/vault/make_hls_ladder.sh' '" + title.string() + "' 20").c_str()) != 0) {
    std::cerr << "ffmpeg could not make the title\n";
    return 1;
  }
  origin.put_tree("/t", title.string());
  origin.set_latency(std::chrono::milliseconds(50));
  std::vector<double> hls_ratio;
  for (int i = 0; i < kRuns; ++i) {
    origin.reset_counts();
    const double ff = seconds_of("ffmpeg -v error -y -i '" + origin.url("/t/master.m3u8") + "' -c copy '" +
                                 (work / "ff.mp4").string() + "'");
    const double ff_pieces = static_cast<double>(origin.total_requests());
    origin.reset_counts();
    const double vault = downloads.time("title" + std::to_string(i), origin.url("/t/master.m3u8"));
    const double vault_pieces = static_cast<double>(origin.total_requests());
    downloads.remove("title" + std::to_string(i));
    if (ff <= 0 || vault <= 0) {
      std::cerr << "an HLS download failed (ffmpeg " << ff << " s, vault " << vault << " s)\n";
      return 1;
    }
    std::printf("hls run %d: vault %.1f pieces/s (%g), ffmpeg %.1f pieces/s (%g)\n", i, vault_pieces / vault,
                vault_pieces, ff_pieces / ff, ff_pieces);
    hls_ratio.push_back((vault_pieces / vault) / (ff_pieces / ff));
  }
  fs::remove_all(work);
  const auto line = [](const char* name, const std::vector<double>& v, const char* target) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("%s %.2f (runs %.2f to %.2f)%s\n", name, median(v), *lo, *hi, target);
  };
  line("file", file_ratio, " (target 0.9)");
  line("file+sync", synced_ratio, "");
  line("hls", hls_ratio, " (target above 1)");
  return 0;
}
