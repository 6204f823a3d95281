#pragma once
// Text that comes from children and outside programs: decoded as UTF-8 with
// replacement, and white space as Unicode defines it (White_Space), so that
// trimming and splitting agree with what a reader sees as blank.
#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib {

// The text as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The length in bytes of the white-space character at i, or 0 when the
// character there is none (or i is at the end).
std::size_t white_space_at(std::string_view text, std::size_t i);

// Without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first n characters (Unicode scalar values) of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace app_lib
