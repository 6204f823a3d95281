#pragma once
// Small helpers for the runtime and shell tests: a throw-away folder, file
// reading, waiting for a condition another thread makes true, and capturing
// what goes to a standard descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace nk::test {

inline std::string read_file(const std::filesystem::path& p) { return slurp(p); }
inline void write_file(const std::filesystem::path& p, const std::string& data) { spit(p, data); }

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls until pred holds; false after the limit. For results that another
// thread produces, never for measuring time.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Sends a standard descriptor (1 or 2) into a file until stop() or the end of
// the scope.
class FdCapture {
public:
  explicit FdCapture(int fd) : fd_(fd) {
    file_ = dir_ / "captured";
    int f = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(fd_);
    ::dup2(f, fd_);
    ::close(f);
  }
  ~FdCapture() { stop(); }
  std::string stop() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
    return read_file(file_);
  }

private:
  int fd_;
  int saved_ = -1;
  TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace nk::test
