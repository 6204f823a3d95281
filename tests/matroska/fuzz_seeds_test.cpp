// The fuzz target's properties over its seed corpus.
#include "matroska/fuzz_invariants.hpp"
#include "matroska/seeds.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MatroskaFuzzSeeds, PropertiesHold) {
  const auto seeds = nk::test::matroska_seed_corpus();
  EXPECT_GE(seeds.size(), 8u);
  for (const auto& [name, bytes] : seeds) {
    EXPECT_EQ(nk::test::matroska_invariant_failure(bytes), "") << name;
    // Every prefix too: a response or a probe may end anywhere.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64)
      EXPECT_EQ(nk::test::matroska_invariant_failure(std::string_view(bytes).substr(0, cut)), "") << name << " " << cut;
  }
}

}  // namespace
