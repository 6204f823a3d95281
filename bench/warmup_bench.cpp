// Staging a catalogue answer against its reference: `curl -o` writing the
// same 200 MB body from the same loopback server to the same disk. Both run
// in the same process's run, alternating, several times; the medians are
// printed as a ratio (curl's time / the job's time), so the figure means the
// same on any machine. At 1 the job's streaming to disk costs nothing next to
// curl's; the target is at least 0.9. A second line leaves curl's process
// start out (its own time_total), the stricter reading of the same figure.
#include "warmup/internal.hpp"
#include "warmup/provider.hpp"

#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace warmup = app_lib::warmup;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kBody = 200ull * 1024 * 1024;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Waits for the one kind's outcome event.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> event;
  void set(std::string_view name) {
    std::lock_guard lock(mu);
    event = std::string(name);
    cv.notify_all();
  }
  std::string wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::minutes(2), [&] { return event.has_value(); });
    std::string e = event.value_or("none");
    event.reset();
    return e;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  nk::test::TempDir dir;
  nk::test::Provider provider;
  nk::test::Answer big;
  big.filler = kBody;
  provider.route("/big", big);
  const std::string url = provider.url("/big");

  nk::rt::Runtime rt(4, 2);
  warmup::WarmupState state(rt);
  Outcome outcome;
  state.set_broadcast([&](std::string_view name, const nlohmann::json&) {
    if (name == warmup::kKindDoneEvent || name == warmup::kKindErrorEvent) outcome.set(name);
  });

  std::vector<double> job_ms, curl_ms, transfer_ms;
  for (int i = 0; i < rounds; ++i) {
    // Alternating, so that a slow moment of the machine hits both sides.
    warmup::WarmupJobSpec spec{"bench", true, 30'000, {{warmup::WarmupKind::Live, {{"streams", true, {{url, {}, {}, 0}}}}}}};
    const auto t0 = Clock::now();
    const std::string id = warmup::warmup_start(state, dir.path(), spec)["jobId"];
    const std::string event = outcome.wait();
    const auto t1 = Clock::now();
    const auto staged = dir.path() / "warmup" / id / "live-streams.dat";
    if (event != warmup::kKindDoneEvent || std::filesystem::file_size(staged) != kBody) {
      std::cerr << "the job did not stage the body: " << event << "\n";
      return 1;
    }
    warmup::warmup_ack(state, id, warmup::WarmupKind::Live);

    const auto copy = dir / "curl.dat";
    const auto timing = dir / "curl.time";
    const std::string cmd =
        "curl -s -o '" + copy.string() + "' -w '%{time_total}' '" + url + "' > '" + timing.string() + "'";
    const auto t2 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t3 = Clock::now();
    double transfer_s = 0;
    if (FILE* f = std::fopen(timing.c_str(), "r")) {
      if (std::fscanf(f, "%lf", &transfer_s) != 1) transfer_s = 0;
      std::fclose(f);
    }
    if (rc != 0 || std::filesystem::file_size(copy) != kBody || transfer_s <= 0) {
      std::cerr << "curl did not fetch the body\n";
      return 1;
    }
    std::filesystem::remove(copy);
    job_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    curl_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    transfer_ms.push_back(transfer_s * 1000);
  }
  const double j = median(job_ms), c = median(curl_ms), t = median(transfer_ms);
  const double mb = static_cast<double>(kBody) / 1e6;
  std::printf("warm-up staging bench: %d rounds, %.0f MB body\n", rounds, mb);
  std::printf("  throughput ratio %.2f  (job %.0f ms = %.0f MB/s, curl -o %.0f ms = %.0f MB/s; target at least 0.9)\n",
              c / j, j, mb / (j / 1000), c, mb / (c / 1000));
  // The same without curl's own start: its transfer as it times it.
  std::printf("  against curl's transfer alone %.2f  (%.0f ms = %.0f MB/s)\n", t / j, t, mb / (t / 1000));
  rt.stop();
  return 0;
}
