// The progress events of one installation, by the chunks that arrive.
#include "updater/updater.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A null length stands for a download whose size is not known.
json started(json length) { return {{"event", "Started"}, {"data", {{"contentLength", length}}}}; }
json progress(std::uint64_t n) { return {{"event", "Progress"}, {"data", {{"chunkLength", n}}}}; }
const json kFinished = {{"event", "Finished"}};

// Sizes add up until they reach 262,144 bytes, then go out as one Progress event and the sum
// starts again.
TEST(UpdaterProgress, EventsFollowTheBytesThatArrive) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> length;
    std::vector<json> events;
  };
  // With seven chunks of 100,000 the sum passes the step at 300,000, twice; the last 100,000 are
  // never reported. Started waits for the first chunk, so a download without chunks yields
  // Finished alone, even with a known length.
  const Case cases[] = {
      {"chunks of 100,000", std::vector<std::uint64_t>(7, 100'000), 700'000,
       {started(700'000), progress(300'000), progress(300'000), kFinished}},
      {"one chunk past the step", {1'000'000}, 1'000'000, {started(1'000'000), progress(1'000'000), kFinished}},
      {"below the step", {150'000, 50'000}, std::nullopt, {started(nullptr), kFinished}},
      {"exactly the step", {262'143, 1}, 262'144, {started(262'144), progress(262'144), kFinished}},
      {"no chunk at all", {}, 5, {kFinished}},
  };
  for (const auto& c : cases) {
    std::vector<json> seen;
    // A fresh object for each case, as the sum and the started state live in it.
    app_lib::updater::ProgressEvents events([&](const json& p) { seen.push_back(p); });
    for (auto n : c.chunks) events.chunk(n, c.length);
    events.finished();
    EXPECT_EQ(seen, c.events) << c.what;
  }
}

}  // namespace
