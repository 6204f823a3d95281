/*
 * Builds the failure texts that carry a detail known only at run time. Most functions put a fixed
 * lower-case phrase before the words the caller passes and return a new string, so the result does
 * not depend on the argument's lifetime. os_error differs: it starts from an errno number and
 * yields the system text that callers can pass on as a detail.
 */
#include "vault/errors.hpp"

#include <cstring>

namespace app_lib::vault::errors {

std::string os_error(int err) {
  char buf[256];
  // The GNU strerror_r returns its text, which may or may not be buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  // The number stays in the text because classify_failure searches for "os error 28" to recognise
  // a full disk; changing this spelling would turn that case into "other".
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string no_app_data_dir(std::string_view detail) { return "no app data dir: " + std::string(detail); }

std::string store_unavailable(std::string_view detail) {
  return "the password store is unavailable: " + std::string(detail);
}
std::string cannot_read_key(std::string_view t) { return "cannot read the device key: " + std::string(t); }
std::string cannot_set_damaged_key_aside(std::string_view t) {
  return "cannot set the damaged device key aside: " + std::string(t);
}
std::string cannot_store_key(std::string_view t) { return "cannot store the device key: " + std::string(t); }
std::string damaged_key_set_aside(std::string_view kept_as) {
  return "the device key was damaged and has been kept as " + std::string(kept_as) +
         "; downloads made with it can no longer be opened";
}

std::string cannot_reach(std::string_view t) { return "cannot reach the server: " + std::string(t); }
std::string interrupted(std::string_view t) { return "the download was interrupted: " + std::string(t); }
std::string cannot_open_download(std::string_view t) { return "cannot open the download file: " + std::string(t); }

std::string cannot_start_playback(std::string_view t) { return "cannot start playback: " + std::string(t); }

}  // namespace app_lib::vault::errors
