/*
 * Offers two kinds of message: fixed ones as constants, and ones with a variable part as functions
 * defined in errors.cpp. The constants are views of string literals, so they stay valid for the
 * whole run, while the functions return strings the caller owns. Being inline, each constant is
 * one object across all the sources that include this header. The dialog, fs and http plugins
 * throw these texts as a Refusal when they turn a call down, and fs uses std::runtime_error when a
 * system call fails.
 */
#pragma once
// Every text the plugins report, built in one place. They reach the pages as
// the rejection of their call (the log records excepted), so they never change
// without the pages' side.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nk::fw::plugins::errors {

// Arguments and calls
std::string missing_key(std::string_view key);
// "invalid value for {key}: expected {what}" ("a string", "an integer"...).
std::string expected(std::string_view key, std::string_view what);
inline constexpr std::string_view kInvalidResourceId = "invalid resource id";
inline constexpr std::string_view kUnknownError = "unknown error";
inline constexpr std::string_view kWindowNotFound = "window not found";

// Files: "{action} {path}: {system text}" with one of these actions.
inline constexpr std::string_view kCannotCreate = "cannot create";
// Shared by read_chosen and the fs plugin's open_fd, so a change of wording shows in both.
inline constexpr std::string_view kCannotOpen = "cannot open";
inline constexpr std::string_view kCannotWrite = "cannot write";
inline constexpr std::string_view kCannotReplace = "cannot replace";
// All three parameters have the same type, so the compiler does not notice when they are swapped.
std::string file_failed(std::string_view action, std::string_view path, std::string_view system_text);

// window, path and event families
std::string invalid_resize_direction(std::string_view name);
std::string unknown_directory(std::string_view which);
std::string path_leaves_directory(std::string_view sub);
std::string path_not_relative(std::string_view sub);
inline constexpr std::string_view kNoExtension = "the path has no extension";
std::string invalid_event_name(std::string_view event);

// dialog and clipboard
inline constexpr std::string_view kFiltersNotList = "invalid filters: expected a list";
// Answers read_text when GTK delivers no text at all. An empty text is not this case and resolves
// normally.
inline constexpr std::string_view kClipboardEmpty = "the clipboard holds no text";
// Also what a page gets when it spells a picked path differently, since the comparison is exact.
inline constexpr std::string_view kNotChosen = "the file was not chosen in a dialog";
// The limit is in bytes.
std::string chosen_too_large(std::uint64_t limit);

// fs
inline constexpr std::string_view kFileClosed = "file is closed";
std::string write_failed(std::string_view system_text);
// One text for three cases in admitted_path: a NUL in the path, a path that cannot be settled, and
// one outside the call's scopes. The page cannot tell them apart.
std::string forbidden_path(std::string_view path);
std::string hard_linked(std::string_view path);
// Given only for data that is present but does not decode. A call without data writes zero bytes.
inline constexpr std::string_view kDataNotBase64 = "invalid data: expected Base64";
// Refuses an "open" that asks for neither write nor append, or that asks for read, even together
// with write. A "write_file" call skips these tests.
inline constexpr std::string_view kWriteOnly = "files can only be opened for writing";
inline constexpr std::string_view kUnknownFileId = "unknown file id";

// http
std::string header_not_string(std::string_view name);
std::string invalid_header_name(std::string_view name);
std::string header_has_line_break(std::string_view name);
std::string header_has_nul(std::string_view name);
// For an entry of the list that is not an array of exactly two elements, or whose first element is
// not a string. A second element of the wrong type gets header_not_string instead.
inline constexpr std::string_view kHeaderPairs = "invalid headers: expected [name, value] pairs";
// For headers that are neither a list nor an object; an object of names and values is accepted
// too.
inline constexpr std::string_view kHeaderList = "invalid headers: expected a list of [name, value] pairs";
std::string url_out_of_scope(std::string_view url);
std::string scheme_not_allowed(std::string_view scheme);
// With a limit of 2, two redirects are followed and the third is refused. A limit of 0 does not
// lead here: the redirect response itself is then handed to the page.
inline constexpr std::string_view kTooManyRedirects = "too many redirects";
// The location may be relative, as it is resolved against the current address; this is for one
// that still does not parse.
inline constexpr std::string_view kBadRedirect = "invalid redirect location";
std::string unknown_request(std::uint64_t rid);
std::string invalid_method(std::string_view method);
inline constexpr std::string_view kBodyNotBase64 = "invalid request body: expected Base64";
std::string body_not_allowed(std::string_view method);
// A request can be sent once, whatever became of that attempt.
std::string already_sent(std::uint64_t rid);
// fetch_send can give this at three points: before sending, while waiting for the response head,
// and just before the stream is stored.
inline constexpr std::string_view kCancelled = "request cancelled";
std::string no_response_yet(std::uint64_t rid);
// Reads of one request do not overlap, because they share its stream and the bytes left over from
// the previous piece.
std::string read_in_progress(std::uint64_t rid);

// notification
inline constexpr std::string_view kNoNotificationService = "cannot show the notification: no notification service";
std::string notification_failed(std::string_view message);
inline constexpr std::string_view kOnlyOneTimeSchedule = "only a one-time schedule (at) is supported";
inline constexpr std::string_view kBadScheduleDate = "invalid schedule date";

// opener
std::string cannot_open(std::string_view uri, std::string_view message);
std::string no_application(std::string_view app, std::string_view uri);
std::string invalid_application(std::string_view app);
std::string application_not_allowed(std::string_view app);
// Leave the optional empty when no particular program was asked for; an empty string would still
// add " with ".
std::string url_not_allowed(std::string_view url, const std::optional<std::string>& with);
std::string path_not_allowed(std::string_view path, const std::optional<std::string>& with);

// process
inline constexpr std::string_view kBadExitCode = "invalid exit code";

// store
std::string bad_store_name(std::string_view name);
std::string store_unreadable(std::string_view name);
std::string store_not_json(std::string_view name);
std::string store_not_object(std::string_view name);
inline constexpr std::string_view kStoreNotLoaded = "store not loaded (unknown resource id)";

// Log records
std::string store_auto_save_failed(std::string_view store, std::string_view message);
std::string store_exit_save_failed(std::string_view store, std::string_view message);
std::string window_state_ignored(std::string_view path);
std::string window_state_not_saved(std::string_view message);

}  // namespace nk::fw::plugins::errors
