#include "runtime/log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace nk::rt {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace {

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::tm utc_parts(SysClock::time_point when) {
  std::time_t t = SysClock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// "2026-12-15_19-20-01", the time part of a rotated file's name.
std::string rotation_stamp(SysClock::time_point when) {
  std::tm tm = utc_parts(when);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void append_one_line(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
}

// Writes all of data, going on after partial writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Renames without ever replacing an existing file: rotation must not delete.
bool rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse to replace: check first (a race with
  // another process here is the only way left to lose a file).
  if (::access(to.c_str(), F_OK) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves p to p + ".bak", first moving an existing p + ".bak" to
// p + ".bak.bak", and so on down the chain.
void step_aside(const fs::path& p) {
  std::vector<fs::path> chain{p};
  for (;;) {
    fs::path next = chain.back();
    next += ".bak";
    chain.push_back(next);
    if (::access(next.c_str(), F_OK) != 0 || chain.size() > 64) break;
  }
  for (std::size_t i = chain.size() - 1; i > 0; --i) rename_noreplace(chain[i - 1], chain[i]);
}

class FileDest {
public:
  FileDest(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  ~FileDest() {
    if (fd_ >= 0) ::close(fd_);
  }

  fs::path path() const { return dir_ / (name_ + ".log"); }

  // At start-up: open for appending, and move a file that is full already aside.
  void open(std::uint64_t max, SysClock::time_point now) {
    if (!reopen()) {
      int err = errno;
      throw std::runtime_error("cannot open log file '" + path().string() + "': " + std::strerror(err));
    }
    if (current_size() >= max && current_size() > 0) {
      rotate(now);
      if (fd_ < 0) {
        int err = errno;
        throw std::runtime_error("cannot open log file '" + path().string() + "': " + std::strerror(err));
      }
    }
  }

  void write(std::string_view line, std::uint64_t max, SysClock::time_point now) {
    std::lock_guard lock(mu_);
    if (fd_ < 0 && !reopen()) return;
    std::uint64_t size = current_size();
    if (size > 0 && size + line.size() > max) rotate(now);
    if (fd_ < 0) return;
    write_all(fd_, line);
  }

private:
  bool reopen() {
    fd_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }

  // The size on disk, not a count of our own writes: another instance of the
  // program may append to the same file.
  std::uint64_t current_size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  void rotate(SysClock::time_point now) {
    ::close(fd_);
    fd_ = -1;
    const fs::path current = path();
    const fs::path target = dir_ / (name_ + "_" + rotation_stamp(now) + ".log");
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (rename_noreplace(current, target)) break;
      if (errno != EEXIST) break;  // cannot move it: keep appending to it
      // Rotated already within this second: that file steps aside with ".bak"
      // appended. Earlier ".bak" files step one ".bak" further first, so that
      // none is ever overwritten.
      step_aside(target);
    }
    reopen();
  }

  std::mutex mu_;
  fs::path dir_;
  std::string name_;
  int fd_ = -1;
};

struct Logger {
  bool to_stdout = true;
  bool stdout_is_pipe = false;
  std::mutex stdout_mu;
  std::vector<std::unique_ptr<FileDest>> files;
  std::uint64_t max = 0;
  std::function<SysClock::time_point()> clock;

  SysClock::time_point now() const { return clock ? clock() : SysClock::now(); }

  void write_stdout(std::string_view line) {
    std::lock_guard lock(stdout_mu);
    if (!stdout_is_pipe) {
      write_all(STDOUT_FILENO, line);
      return;
    }
    // A reader that went away must not kill the program with SIGPIPE: block it
    // for this write and swallow the one the write raised.
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    bool ok = write_all(STDOUT_FILENO, line);
    if (!ok && errno == EPIPE && !was_pending) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

std::atomic<int> g_max_level{0};  // 0: off (no logger yet)
std::shared_mutex g_mu;
std::unique_ptr<Logger> g_logger;

}  // namespace

std::string format_record(SysClock::time_point when, Level level, std::string_view target, std::string_view text) {
  std::tm tm = utc_parts(when);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out;
  out.reserve(40 + target.size() + text.size());
  out += stamp;
  out += '[';
  append_one_line(out, target);
  out += "][";
  out += level_name(level);
  out += "] ";
  append_one_line(out, text);
  return out;
}

void init_logging(const LogConfig& cfg) {
  auto logger = std::make_unique<Logger>();
  logger->to_stdout = cfg.to_stdout;
  logger->max = cfg.max_file_size;
  logger->clock = cfg.clock;
  if (cfg.to_stdout) {
    struct stat st {};
    logger->stdout_is_pipe =
        ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  }
  if (!cfg.file_names.empty()) {
    if (!cfg.dir.empty()) {
      std::error_code ec;
      fs::create_directories(cfg.dir, ec);
      if (ec) throw std::runtime_error("cannot create log directory '" + cfg.dir.string() + "': " + ec.message());
    }
    const auto now = logger->now();
    for (const auto& name : cfg.file_names) {
      // The same name twice would write every record twice into one file.
      bool seen = false;
      for (const auto& f : logger->files) seen = seen || f->path() == cfg.dir / (name + ".log");
      if (seen) continue;
      auto dest = std::make_unique<FileDest>(cfg.dir, name);
      dest->open(cfg.max_file_size, now);
      logger->files.push_back(std::move(dest));
    }
  }
  std::unique_ptr<Logger> old;
  {
    std::unique_lock lock(g_mu);
    old = std::move(g_logger);
    g_logger = std::move(logger);
    g_max_level.store(static_cast<int>(cfg.level), std::memory_order_release);
  }
}

void shutdown_logging() {
  std::unique_ptr<Logger> old;
  std::unique_lock lock(g_mu);
  g_max_level.store(0, std::memory_order_release);
  old = std::move(g_logger);
}

bool log_enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire); }

void log(Level level, std::string_view target, std::string_view text) {
  if (!log_enabled(level)) return;
  std::shared_lock lock(g_mu);
  Logger* lg = g_logger.get();
  if (!lg) return;
  const auto now = lg->now();
  std::string line = format_record(now, level, target, text);
  line += '\n';
  if (lg->to_stdout) lg->write_stdout(line);
  for (auto& f : lg->files) f->write(line, lg->max, now);
}

}  // namespace nk::rt
