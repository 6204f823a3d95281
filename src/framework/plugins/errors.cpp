/*
 * Puts together the messages that carry a variable part, such as a key, a path, a header name or a
 * request id. Each builder only joins its arguments with fixed wording and returns a new string,
 * so the views passed in need not outlive the call. Nothing is stored, logged or thrown here:
 * callers wrap the text in a Refusal or a std::runtime_error. Arguments go in as given, without
 * quoting or shortening, so whatever the caller passes is what the reader sees.
 */
#include "framework/plugins/errors.hpp"

namespace nk::fw::plugins::errors {

namespace {
// std::string has no operator+ for a string_view in the standards up to C++23, so each view is
// turned into a string before it is joined.
std::string s(std::string_view v) { return std::string(v); }
// The leading space belongs to the suffix, so a message without a program ends cleanly: "viewer"
// gives " with viewer", and an empty optional gives nothing.
std::string with_suffix(const std::optional<std::string>& with) { return with ? " with " + *with : ""; }
}  // namespace

std::string missing_key(std::string_view key) { return "missing required key " + s(key); }
// For example, expected("path", "a string") gives "invalid value for path: expected a string". The
// article is part of what the caller passes.
std::string expected(std::string_view key, std::string_view what) {
  return "invalid value for " + s(key) + ": expected " + s(what);
}

// With kCannotOpen, "/tmp/a" and "Permission denied" the result is "cannot open /tmp/a: Permission
// denied". The caller must save errno before any cleanup that could change it, as open_fd does
// before it closes the descriptor.
std::string file_failed(std::string_view action, std::string_view path, std::string_view system_text) {
  return s(action) + " " + s(path) + ": " + s(system_text);
}

std::string invalid_resize_direction(std::string_view name) { return "invalid resize direction: " + s(name); }
std::string unknown_directory(std::string_view which) { return "unknown directory: " + s(which); }
std::string path_leaves_directory(std::string_view sub) { return "path must stay inside the directory: " + s(sub); }
std::string path_not_relative(std::string_view sub) { return "path must be relative to the directory: " + s(sub); }
// The permitted characters are spelled out as fixed text, so a change to the accepted set has to
// be made here as well.
std::string invalid_event_name(std::string_view event) {
  return "invalid event name " + s(event) + ": only letters, digits, '-', '/', ':' and '_' are allowed";
}

// The limit is printed in plain bytes: the 64 MiB of read_chosen appears as 67108864.
std::string chosen_too_large(std::uint64_t limit) {
  return "the file is larger than " + std::to_string(limit) + " bytes";
}

// Has no path, because OpenFile::write knows only its descriptor.
std::string write_failed(std::string_view system_text) { return "cannot write: " + s(system_text); }
std::string forbidden_path(std::string_view path) { return "forbidden path: " + s(path); }
// Starts like forbidden_path and adds the reason. The fs plugin passes the path as the page wrote
// it, not the resolved one.
std::string hard_linked(std::string_view path) { return "forbidden path: " + s(path) + " has more than one hard link"; }

// add_header tests the value's type before the name, so the name shown here may itself be invalid.
std::string header_not_string(std::string_view name) {
  return "invalid value of header " + s(name) + ": expected a string";
}
std::string invalid_header_name(std::string_view name) { return "invalid header name: " + s(name); }
// Names the header but leaves out its value. The name has already passed valid_header_name by
// then, so it cannot bring a line break of its own into the message.
std::string header_has_line_break(std::string_view name) { return "header " + s(name) + " must not contain CR or LF"; }
std::string header_has_nul(std::string_view name) { return "header " + s(name) + " must not contain NUL"; }
// Also used by checked_url for text that does not parse as an address, so it has to accept any
// string.
std::string url_out_of_scope(std::string_view url) { return "url not allowed on the configured scope: " + s(url); }
// The two schemes are fixed text that mirrors the test in checked_url; the two must change
// together.
std::string scheme_not_allowed(std::string_view scheme) {
  return "url scheme " + s(scheme) + " is not allowed: only http and https are";
}
std::string unknown_request(std::uint64_t rid) { return "unknown request id " + std::to_string(rid); }
// Shows the method after normalise_method, which raises only the six known names to upper case and
// leaves others as the page wrote them.
std::string invalid_method(std::string_view method) { return "invalid method: " + s(method); }
// Reached with GET or HEAD, already in upper case: "a GET request cannot have a body".
std::string body_not_allowed(std::string_view method) { return "a " + s(method) + " request cannot have a body"; }
std::string already_sent(std::uint64_t rid) { return "request " + std::to_string(rid) + " was already sent"; }
std::string no_response_yet(std::uint64_t rid) { return "request " + std::to_string(rid) + " has no response yet"; }
std::string read_in_progress(std::uint64_t rid) {
  return "a read of request " + std::to_string(rid) + " is already in progress";
}

std::string notification_failed(std::string_view message) { return "cannot show the notification: " + s(message); }

std::string cannot_open(std::string_view uri, std::string_view message) {
  return "cannot open " + s(uri) + ": " + s(message);
}
// The program comes first and the address second, the reverse of the order in which cannot_open
// and url_not_allowed take their main argument.
std::string no_application(std::string_view app, std::string_view uri) {
  return "no application " + s(app) + " to open " + s(uri) + " with";
}
std::string invalid_application(std::string_view app) { return "invalid application name: " + s(app); }
std::string application_not_allowed(std::string_view app) {
  return "Not allowed to open with " + s(app) + ": the desktop's default application opens it";
}
// With "viewer" the text ends in " with viewer"; with no program it ends at the address.
std::string url_not_allowed(std::string_view url, const std::optional<std::string>& with) {
  return "Not allowed to open url " + s(url) + with_suffix(with);
}
std::string path_not_allowed(std::string_view path, const std::optional<std::string>& with) {
  return "Not allowed to open path " + s(path) + with_suffix(with);
}

std::string bad_store_name(std::string_view name) {
  return "store path must be a plain file name inside the application data folder: " + s(name);
}
std::string store_unreadable(std::string_view name) { return "cannot read store file " + s(name); }
std::string store_not_json(std::string_view name) { return "store file " + s(name) + " is not valid JSON"; }
std::string store_not_object(std::string_view name) { return "store file " + s(name) + " does not hold a JSON object"; }

// The bracketed tag names the plugin a log record comes from.
std::string store_auto_save_failed(std::string_view store, std::string_view message) {
  return "[store] auto-save of " + s(store) + " failed: " + s(message);
}
std::string store_exit_save_failed(std::string_view store, std::string_view message) {
  return "[store] saving " + s(store) + " at exit failed: " + s(message);
}
std::string window_state_ignored(std::string_view path) {
  return "[window-state] ignoring " + s(path) + ": not a JSON object";
}
std::string window_state_not_saved(std::string_view message) { return "[window-state] saving failed: " + s(message); }

}  // namespace nk::fw::plugins::errors
