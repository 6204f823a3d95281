/*
 * Rejects a credential key by throwing CommandError when it is empty, too long or holds a
 * character outside a small ASCII set.
 */
#include "credentials/credentials.hpp"
#include "credentials/errors.hpp"

namespace app_lib::credentials {

void check_key(std::string_view key) {
  if (key.empty()) throw CommandError(std::string(errors::kEmptyKey));
  if (key.size() > kMaxKeyLength) throw CommandError(errors::key_too_long(kMaxKeyLength));
  for (char c : key) {
    // Explicit ranges ignore the locale, so accented letters fail.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == ':';
    if (!ok) throw CommandError(errors::bad_key_character());
  }
}

}  // namespace app_lib::credentials
