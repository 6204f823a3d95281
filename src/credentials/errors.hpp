#pragma once
// Every text the credential commands reject with, built in one place.
#include <string>
#include <string_view>

namespace app_lib::credentials::errors {

inline constexpr std::string_view kEmptyKey = "OTHER:credential key is empty";
std::string key_too_long(std::size_t limit);
std::string bad_key_character();
std::string secret_too_large(std::size_t limit);
// No Secret Service answers on the session bus (none runs, or there is no bus).
std::string no_secret_service(std::string_view detail);
// The Secret Service answered with an error.
std::string store_failed(std::string_view action, std::string_view detail);

// The file of the unprotected records could not be written, read or removed.
std::string records_file_failed(std::string_view step, std::string_view detail);
// The switch is only for a run without a Secret Service.
inline constexpr std::string_view kFileOnlyWithoutKeyring =
    "OTHER:a Secret Service keeps the sign-in; no file is needed";

}  // namespace app_lib::credentials::errors
