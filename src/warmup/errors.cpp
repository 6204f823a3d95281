/*
 * Builds the failure texts that need a runtime value: those for the page start with a code and a
 * colon, those for the log with a "[warmup]" tag.
 */
#include "warmup/errors.hpp"

namespace app_lib::warmup::errors {

namespace {
// The view is copied into a string first because a literal and a string_view cannot be joined with
// +.
std::string other(std::string_view m) { return "OTHER:" + std::string(m); }
}  // namespace

std::string create_dir_failed(std::string_view m) { return other(m); }
std::string read_failed(std::string_view m) { return other(m); }
// Applied once, where the request or read fails; callers pass the result on unchanged, so the
// prefix is not doubled.
std::string request_failed(std::string_view m) { return other(m); }
std::string upstream_status(int status) { return "OTHER:upstream status " + std::to_string(status); }
std::string file_failed(std::string_view m) { return other(m); }
// Used both for an announced length over the cap and for a body that outgrows it while streaming.
std::string too_large(std::uint64_t limit) {
  return "TOO_LARGE:upstream answer exceeds " + std::to_string(limit) + " bytes";
}

std::string remove_staged_failed(std::string_view m) {
  return "[warmup] failed to remove staged file: " + std::string(m);
}
std::string sweep_subdir_failed(std::string_view m) {
  return "[warmup] failed to sweep stale staging subdir: " + std::string(m);
}
std::string sweep_dir_failed(std::string_view m) {
  return "[warmup] failed to sweep stale staging dir: " + std::string(m);
}

}  // namespace app_lib::warmup::errors
