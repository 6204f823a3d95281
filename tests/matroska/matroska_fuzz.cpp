// libFuzzer target for the Matroska readers (built with clang, see
// CMakeLists.txt): the header reader, the frame text and the cluster scanner
// over the same bytes, with the properties of fuzz_invariants.hpp.
#include "matroska/fuzz_invariants.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto failure = nk::test::matroska_invariant_failure(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
