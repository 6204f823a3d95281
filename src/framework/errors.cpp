/*
 * Builds message texts by joining fixed words with the caller's values, each view copied into a
 * std::string first, so the result owns its text and nothing is escaped or shortened.
 */
#include "framework/errors.hpp"

namespace nk::fw::errors {

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// An empty message still leaves the closing colon and space: plugin "x" gives "failed to
// initialize plugin `x`: ".
std::string plugin_init_failed(std::string_view plugin, std::string_view message) {
  return "failed to initialize plugin `" + std::string(plugin) + "`: " + std::string(message);
}
std::string window_exists(std::string_view label) {
  return "a window labelled `" + std::string(label) + "` already exists";
}
std::string setup_failed(std::string_view message) { return "Failed to setup app: " + std::string(message); }

// The "[window]" tag is part of the returned text, so a caller must not add it again.
std::string page_left(std::string_view window) {
  return "[window] window " + std::string(window) + " stays on the program's pages: a load from elsewhere was refused";
}
std::string link_not_opened(std::string_view message) {
  return "[window] the desktop did not open a link: " + std::string(message);
}
// Only words the record; ending the process is up to the caller. A limit of 5000 reads "has not
// answered for 5000 ms".
std::string page_hung(std::string_view window, long long limit_ms) {
  return "[window] the page of window " + std::string(window) + " has not answered for " + std::to_string(limit_ms) +
         " ms; ending its process";
}

std::string certificate_unreadable(std::string_view path, std::string_view message) {
  return "cannot read the certificate " + std::string(path) + ": " + std::string(message);
}

// The reason arrives as text, so a caller holding a PageEndReason has to turn it into words first.
std::string web_process_ended(std::string_view window, std::string_view reason) {
  return "[window] the page of window " + std::string(window) + " ended (" + std::string(reason) +
         "); loading it again";
}

}  // namespace nk::fw::errors
