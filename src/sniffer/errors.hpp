/*
 * Declares messages on two levels: descriptions of what went wrong, and texts with the "OTHER:"
 * prefix that are ready to be thrown as a CommandError.
 */
#pragma once
// Every text the sniffer reports, built in one place.
#include <string>
#include <string_view>

namespace app_lib::sniffer::errors {

// sniff_page
std::string bad_url(std::string_view parser_message);
inline constexpr std::string_view kNotHttp = "OTHER:url must be http or https";
std::string window_failed(std::string_view framework_message);
// Has no prefix because build_window returns it as a failure, which sniff_page passes through
// window_failed.
inline constexpr std::string_view kWindowNotBuilt = "the event loop did not build the window";

// sniff_report
inline constexpr std::string_view kPayloadTooLarge = "OTHER:candidates payload too large";
// Takes whichever description parse_candidates returned, so those must stay unprefixed or "OTHER:"
// would appear twice.
std::string bad_report(std::string_view reader_message);

// The report reader's descriptions
std::string not_a_sequence(std::string_view found);
std::string not_a_candidate(std::size_t index, std::string_view found);
std::string wrong_field_type(std::size_t index, std::string_view key, std::string_view found);
std::string duplicate_key(std::size_t index, std::string_view key);
std::string missing_url(std::size_t index);
std::string syntax(std::string_view reader_message);

}  // namespace app_lib::sniffer::errors
