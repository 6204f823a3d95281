#pragma once
// What every Range header value, however odd, must keep; for the fuzz target
// and its seed corpus. The data is the header value.
#include "vault/internal.hpp"

#include <string>
#include <string_view>

namespace nk::test {

inline std::string range_invariant_failure(std::string_view value) {
  using app_lib::vault::parse_byte_range;
  for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{1} << 20, ~std::uint64_t{0}}) {
    const auto r = parse_byte_range(value, size);
    if (!r) continue;
    const auto [first, last] = *r;
    if (first > last) return "first after last";
    if (last >= size) return "last beyond the resource";
    // What was understood reads back the same written plainly.
    const std::string plain = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    if (parse_byte_range(plain, size) != r) return "the range does not read back: " + plain;
    // One range only: a second range after a comma is never taken.
    if (value.find(',') != std::string_view::npos) return "a list of ranges was taken";
  }
  return "";
}

}  // namespace nk::test
