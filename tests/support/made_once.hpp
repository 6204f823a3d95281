#pragma once
// Test media that takes seconds of ffmpeg to make, made once per build folder and
// shared: ctest runs every case of a suite in a process of its own, and each process
// would otherwise make the same files again in its SetUpTestSuite.
//
// The folder is named after the recipe (a hash of whatever text decides the
// result: the commands, the script's own text), so a changed recipe makes new media
// and never reads stale files. Processes that ask at once wait on one lock; the
// files appear under their final name only once complete.
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <string>

namespace nk::test {

inline std::string recipe_hash(const std::string& recipe) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : recipe) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The folder that `make` filled for this `name` and `recipe`; `make` gets an empty
// folder and says whether it succeeded. Empty path when making failed.
inline std::filesystem::path made_once(const std::string& name, const std::string& recipe,
                                       const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
#ifndef NK_TEST_MEDIA_DIR
  // A test program built without the build's media folder: a folder of its own, kept
  // for the process's life.
  static std::vector<std::unique_ptr<TempDir>> own;
  own.push_back(std::make_unique<TempDir>());
  return make(own.back()->path()) ? own.back()->path() : fs::path();
#else
  const fs::path root = NK_TEST_MEDIA_DIR;
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path done = root / (name + "-" + recipe_hash(recipe));
  const int lock = ::open((done.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return {};
  ::flock(lock, LOCK_EX);
  fs::path result;
  if (fs::is_directory(done)) {
    result = done;
  } else {
    const fs::path work = done.string() + ".partial";
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (make(work)) {
      fs::rename(work, done, ec);
      if (!ec) result = done;
    }
    if (result.empty()) fs::remove_all(work, ec);
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return result;
#endif
}

}  // namespace nk::test
