#include "runtime/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace nk::rt {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Kills the child's group, and the child itself should it have left the group.
void kill_child(pid_t pid) noexcept {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// ---- zombies that could not get a reaper thread -------------------------

std::mutex g_orphans_mu;
std::vector<pid_t> g_orphans;

// Reaps what it can without blocking; called on every spawn and every new
// hand-over, so a refused reaper thread only delays the reaping.
void reap_orphans() noexcept {
  std::lock_guard lock(g_orphans_mu);
  std::erase_if(g_orphans, [](pid_t pid) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// ---- the forking thread --------------------------------------------------

// One thread that lives as long as the process and does every fork, because
// PR_SET_PDEATHSIG fires when the forking *thread* ends.
class Spawner {
public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: its thread never ends
    return *s;
  }

  // Runs job on the forking thread and waits for it; runs it here when that
  // thread could not be started.
  void run(const std::function<void()>& job) {
    if (!started_ || std::this_thread::get_id() == id_) {
      job();
      return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back([&] {
        job();
        done.set_value();
      });
    }
    cv_.notify_one();
    fut.get();
  }

private:
  Spawner() {
    try {
      std::thread t([this] { loop(); });
      id_ = t.get_id();
      t.detach();
      started_ = true;
    } catch (const std::system_error&) {
      started_ = false;
    }
  }

  void loop() {
    // No signal handler of the program ever runs on this thread, so none can
    // run in a vfork child borrowing its stack.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();  // jobs catch their own exceptions
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread::id id_;
  bool started_ = false;
};

// ---- what the child does between vfork and exec --------------------------

struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: inherit
  int fd_in, fd_out, fd_err;  // all above 2, so dup2 never clobbers one of them
  int report_fd;             // close-on-exec: closes by itself when exec works
  pid_t parent;
  bool death_signal;
};

struct ChildReport {
  int stage;  // 1 = chdir, 2 = exec, 3 = set-up
  int err;
};

[[noreturn]] void child_fail(const ChildPlan& p, int stage, int err) {
  ChildReport r{stage, err};
  ssize_t n;
  do {
    n = ::write(p.report_fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  _exit(127);
}

// Runs in the vfork child: async-signal-safe calls only, no allocation, and it
// never returns into the parent's frames.
[[noreturn]] void child_main(const ChildPlan& p) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) ::sigaction(sig, &dfl, nullptr);
  }

  ::setpgid(0, 0);
  if (p.death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p, 3, errno);
    // The parent may have died before the death signal was armed: then nobody
    // would ever send it.
    if (::getppid() != p.parent) _exit(127);
  }

  if (::dup2(p.fd_in, 0) < 0 || ::dup2(p.fd_out, 1) < 0 || ::dup2(p.fd_err, 2) < 0) child_fail(p, 3, errno);

  // Descriptors opened elsewhere in the program without O_CLOEXEC must not
  // leak into the child.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit rl {};
    rlim_t top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < top) top = rl.rlim_cur;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }

  if (p.cwd && ::chdir(p.cwd) != 0) child_fail(p, 1, errno);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(p.path, p.argv, p.envp);
  child_fail(p, 2, errno);
}

// Moves a descriptor above the standard ones (the program may have closed
// them, and then a new pipe could land on 0, 1 or 2).
int lift(int fd) {
  if (fd > 2) return fd;
  int n = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (n < 0) throw_errno(err, "fcntl");
  return n;
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
    r = fds[0];
    w = fds[1];
    try {
      r = lift(r);
      w = lift(w);
    } catch (...) {
      close_fd(r);
      close_fd(w);
      throw;
    }
  }
  ~Pipe() {
    close_fd(r);
    close_fd(w);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

struct Fd {
  int fd = -1;
  ~Fd() { close_fd(fd); }
};

std::optional<std::filesystem::path> search_path(const std::string& name, const char* path_value) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  std::string_view dirs = path_value ? path_value : "/bin:/usr/bin";
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory, as exec reads PATH.
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    if (runnable(candidate)) return std::filesystem::path(candidate);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Child::Raw spawn_here(const SpawnOptions& opts, const std::string& path, const std::vector<std::string>& env_list);

}  // namespace

// ---- Child ----------------------------------------------------------------

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_), status_(o.status_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
  o.status_.reset();
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    Child old(std::move(*this));  // disposed of at the end of this scope
    pid_ = o.pid_;
    in_ = o.in_;
    out_ = o.out_;
    err_ = o.err_;
    status_ = o.status_;
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
    o.status_.reset();
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ <= 0 || status_) return;
  if (try_wait()) return;
  kill_child(pid_);
  reap_in_background(release());
}

int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }
void Child::close_stdin() { close_fd(in_); }

bool Child::kill() {
  if (pid_ <= 0 || status_) return false;
  kill_child(pid_);
  return true;
}

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  status_ = r == pid_ ? decode_status(st) : -1;
  return status_;
}

int Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) throw std::logic_error("wait on an empty child handle");
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(st) : -1;
  return *status_;
}

Child::Raw Child::release() {
  Raw raw{pid_, in_, out_, err_};
  pid_ = -1;
  in_ = out_ = err_ = -1;
  status_.reset();
  return raw;
}

void reap_in_background(Child::Raw raw) noexcept {
  close_fd(raw.in);
  close_fd(raw.out);
  close_fd(raw.err);
  reap_orphans();
  if (raw.pid <= 0) return;
  const pid_t pid = raw.pid;
  try {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the pid is reaped by a later spawn or hand-over.
    try {
      std::lock_guard lock(g_orphans_mu);
      g_orphans.push_back(pid);
    } catch (...) {
    }
  }
}

// ---- spawn ----------------------------------------------------------------

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  return search_path(name, std::getenv("PATH"));
}

Child spawn(const SpawnOptions& opts) {
  reap_orphans();
  if (opts.argv.empty() || opts.argv[0].empty()) throw_errno(EINVAL, "spawn: no program given");
  // A NUL would silently cut an argument short: refuse rather than run
  // something other than what was asked.
  for (const auto& a : opts.argv)
    if (has_nul(a)) throw_errno(EINVAL, "spawn: argument contains NUL byte");
  for (const auto& [k, v] : opts.env)
    if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v))
      throw_errno(EINVAL, "spawn: invalid environment variable");
  if (opts.cwd && has_nul(opts.cwd->native())) throw_errno(EINVAL, "spawn: invalid working directory");

  // The environment: inherited, with the given variables replaced or added.
  std::vector<std::string> env_list;
  std::map<std::string, std::string> extra = opts.env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string key(entry.substr(0, eq));
    auto it = extra.find(key);
    if (it != extra.end()) {
      env_list.push_back(key + "=" + it->second);
      extra.erase(it);
    } else {
      env_list.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : extra) env_list.push_back(k + "=" + v);

  const std::string& prog = opts.argv[0];
  std::string path;
  if (prog.find('/') != std::string::npos) {
    path = prog;  // resolved by exec, relative to the child's working directory
  } else {
    auto p = opts.env.find("PATH");
    auto found = search_path(prog, p != opts.env.end() ? p->second.c_str() : std::getenv("PATH"));
    if (!found) throw_errno(ENOENT, "cannot start " + prog);
    path = found->string();
  }

  Child::Raw raw{-1, -1, -1, -1};
  std::exception_ptr error;
  Spawner::get().run([&] {
    try {
      raw = spawn_here(opts, path, env_list);
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
  Child c;
  c.pid_ = raw.pid;
  c.in_ = raw.in;
  c.out_ = raw.out;
  c.err_ = raw.err;
  return c;
}

namespace {

Child::Raw spawn_here(const SpawnOptions& opts, const std::string& path, const std::vector<std::string>& env_list) {
  std::vector<char*> argv;
  argv.reserve(opts.argv.size() + 1);
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env_list.size() + 1);
  for (const auto& e : env_list) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = opts.cwd ? opts.cwd->string() : std::string();

  Fd devnull;
  if (!opts.pipe_stdin || !opts.pipe_stdout || !opts.pipe_stderr) {
    devnull.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull.fd < 0) throw_errno(errno, "open /dev/null");
    devnull.fd = lift(devnull.fd);
  }
  std::optional<Pipe> in, out, err;
  if (opts.pipe_stdin) in.emplace();
  if (opts.pipe_stdout) out.emplace();
  if (opts.pipe_stderr) err.emplace();
  Pipe report;

  ChildPlan plan{path.c_str(),
                 argv.data(),
                 envp.data(),
                 opts.cwd ? cwd.c_str() : nullptr,
                 in ? in->r : devnull.fd,
                 out ? out->w : devnull.fd,
                 err ? err->w : devnull.fd,
                 report.w,
                 ::getpid(),
                 !opts.outlive_parent};

  // Signals stay blocked across vfork so that no handler runs in the child
  // while it shares our memory; the child unblocks them before exec.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::vfork();
  if (pid == 0) child_main(plan);
  int fork_err = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) throw_errno(fork_err, "vfork");

  // The child's ends belong to the child now.
  close_fd(report.w);
  if (in) close_fd(in->r);
  if (out) close_fd(out->w);
  if (err) close_fd(err->w);

  ChildReport rep{};
  ssize_t n;
  do {
    n = ::read(report.r, &rep, sizeof rep);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof rep)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    const char* what = rep.stage == 1 ? "cannot enter working directory for " : "cannot start ";
    throw_errno(rep.err, what + opts.argv[0]);
  }

  Child::Raw raw{pid, -1, -1, -1};
  if (in) raw.in = std::exchange(in->w, -1);
  if (out) raw.out = std::exchange(out->r, -1);
  if (err) raw.err = std::exchange(err->r, -1);
  return raw;
}

}  // namespace

}  // namespace nk::rt
