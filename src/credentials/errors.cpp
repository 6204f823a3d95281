/*
 * Builds the texts that credential failures carry in a CommandError. Each opens with a category
 * and a colon, TOO_LARGE for an oversized secret and OTHER for the rest, and the variable parts
 * are inserted as given.
 */
#include "credentials/errors.hpp"

namespace app_lib::credentials::errors {

std::string key_too_long(std::size_t limit) {
  return "OTHER:credential key longer than " + std::to_string(limit) + " characters";
}

std::string bad_key_character() {
  return "OTHER:credential key may hold only letters, digits and _ - . :";
}

std::string secret_too_large(std::size_t limit) {
  return "TOO_LARGE:secret longer than " + std::to_string(limit) + " bytes";
}

std::string no_secret_service(std::string_view detail) {
  return "OTHER:credential store unavailable: no Secret Service is running (" + std::string(detail) + ")";
}

// The action completes "could not", as in "read the secret"; records_file_failed takes a
// participle such as "written".
std::string store_failed(std::string_view action, std::string_view detail) {
  return "OTHER:credential store could not " + std::string(action) + ": " + std::string(detail);
}

std::string records_file_failed(std::string_view step, std::string_view detail) {
  return "OTHER:the sign-in file could not be " + std::string(step) + ": " + std::string(detail);
}

}  // namespace app_lib::credentials::errors
