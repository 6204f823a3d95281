#pragma once
// Whole-file writes that never leave a truncated file behind.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace nk::rt {

struct FileWriteError {
  const char* step = "";  // "create", "write" or "replace"
  std::error_code code;
};

// Writes bytes to a new file beside path (created exclusively, never through
// a symbolic link), syncs it and renames it over path. On failure nothing of
// the new file is left and the old file, if any, is untouched.
std::optional<FileWriteError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode = 0600);

}  // namespace nk::rt
