/*
 * Builds the sniffer's messages by plain concatenation; the first three add the "OTHER:" prefix,
 * and the rest return bare descriptions for bad_report to wrap.
 */
#include "sniffer/errors.hpp"

namespace app_lib::sniffer::errors {

// The copy to std::string is needed because a literal and a string_view cannot be joined with +.
std::string bad_url(std::string_view m) { return "OTHER:" + std::string(m); }
std::string window_failed(std::string_view m) { return "OTHER:" + std::string(m); }
std::string bad_report(std::string_view m) { return "OTHER:" + std::string(m); }

std::string not_a_sequence(std::string_view found) {
  return "invalid type: " + std::string(found) + ", expected a sequence of candidates";
}
// The index counts from 0: an array as the third element gives "candidate 2: invalid type:
// sequence, expected struct SniffedCandidate".
std::string not_a_candidate(std::size_t index, std::string_view found) {
  return "candidate " + std::to_string(index) + ": invalid type: " + std::string(found) +
         ", expected struct SniffedCandidate";
}
std::string wrong_field_type(std::size_t index, std::string_view key, std::string_view found) {
  return "candidate " + std::to_string(index) + ": invalid type for `" + std::string(key) + "`: " +
         std::string(found) + ", expected a string";
}
std::string duplicate_key(std::size_t index, std::string_view key) {
  return "candidate " + std::to_string(index) + ": duplicate field `" + std::string(key) + "`";
}
std::string missing_url(std::size_t index) {
  return "candidate " + std::to_string(index) + ": missing field `url`";
}
// No candidate index here, since the text may not be JSON at all.
std::string syntax(std::string_view m) { return std::string(m); }

}  // namespace app_lib::sniffer::errors
