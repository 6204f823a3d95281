/*
 * Fills a randomly named temporary file, then syncs, closes and renames it in that order, so the
 * path never names half-written content. Failures after creation unlink the temporary file first.
 */
#include "runtime/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace nk::rt {

std::optional<FileWriteError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode) {
  auto failed = [](const char* step, int err) { return FileWriteError{step, std::error_code(err, std::system_category())}; };
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    char suffix[24];
    // One dot, 16 hex digits, ".tmp" and the NUL take 22 of the 24 bytes.
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    // The same folder normally means the same file system, which rename needs.
    tmp = path.parent_path() / ("." + path.filename().string() + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    // Only a name already taken is worth another draw, up to eight in all.
    if (fd < 0 && errno != EEXIST) return failed("create", errno);
  }
  if (fd < 0) return failed("create", EEXIST);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink may overwrite errno.
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return failed("write", saved);
    }
    // A write may take fewer bytes than asked; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return failed("write", saved);
  }
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return failed("write", saved);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return failed("replace", saved);
  }
  return std::nullopt;
}

}  // namespace nk::rt
