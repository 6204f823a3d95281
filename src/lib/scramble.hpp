#pragma once
// The keystream that hides the operator's endpoint texts in the executable's
// read-only data. It is obfuscation, not secrecy: it only keeps the addresses
// out of a plain `strings` listing. Shared by the build-time generator, which
// scrambles, and the program, which unscrambles, so the two can never drift.
// Kept free of any other project header: the host tools include it too.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace app_lib::scramble {

// splitmix64's finaliser: every input bit reaches every output bit.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The keystream byte depends on the index alone (and the build's seed), so
// any stored text unscrambles without knowing which value it is.
constexpr std::uint8_t keystream_byte(std::uint64_t index, std::uint64_t seed) {
  return static_cast<std::uint8_t>(mix64(index ^ seed) >> 29);
}

// XOR is its own inverse: the same routine scrambles and unscrambles.
inline std::vector<std::uint8_t> apply(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = data[i] ^ keystream_byte(i, seed);
  return out;
}

inline std::vector<std::uint8_t> apply(std::string_view text, std::uint64_t seed) {
  return apply(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), seed);
}

}  // namespace app_lib::scramble
