#pragma once
// The one logging entry point of the backend. Records carry a target (the
// module path of the code that logs: the application names its own modules,
// this library logs under "nk::rt") and a text that starts with a bracketed
// area tag ("[vault] ..."). Until init_logging runs, records are dropped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogConfig {
  Level level = Level::Info;
  bool to_stdout = true;
  std::filesystem::path dir;                // created when missing
  std::vector<std::string> file_names;      // without ".log"; one file destination each
  std::uint64_t max_file_size = 50'000'000;
  // Time of the records and of the rotation names; the system clock when empty
  // (tests pin it).
  std::function<std::chrono::system_clock::time_point()> clock;
};

// Opens every destination. Throws std::runtime_error (with the system's text)
// when the directory or a file cannot be created or opened.
void init_logging(const LogConfig& cfg);
// Drops all destinations (tests).
void shutdown_logging();

bool log_enabled(Level level);
void log(Level level, std::string_view target, std::string_view text);

inline void log_error(std::string_view target, std::string_view text) { log(Level::Error, target, text); }
inline void log_warn(std::string_view target, std::string_view text) { log(Level::Warn, target, text); }
inline void log_info(std::string_view target, std::string_view text) { log(Level::Info, target, text); }
inline void log_debug(std::string_view target, std::string_view text) { log(Level::Debug, target, text); }

// "[2026-12-15][19:20:01][nk::rt][INFO] text" (UTC), without the line feed.
// A CR or LF inside the text is written as "\r" or "\n", so that one record
// stays one line and outside text cannot forge records.
std::string format_record(std::chrono::system_clock::time_point when, Level level,
                          std::string_view target, std::string_view text);

}  // namespace nk::rt
