#pragma once
// Child processes. Every child is started with its own process group and is
// killed with SIGKILL when the program dies (so no ffmpeg outlives us) unless
// it is asked to outlive the program (a player the user keeps watching), and
// every child that is killed is also waited for (reaped), so no zombie is left.
//
// The kernel ties the death signal to the thread that forked, not to the
// process, so children are forked by one process-wide thread that never ends:
// spawning from a short-lived thread does not kill the child when that thread
// goes away.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nk::rt {

struct SpawnOptions {
  // argv[0] is the program: an absolute or relative path, or a bare name looked
  // up on PATH. Arguments are passed as they are: no shell is ever involved.
  std::vector<std::string> argv;
  // Extra or replaced environment variables; the rest is inherited.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> cwd;
  bool pipe_stdin = false;   // otherwise /dev/null
  bool pipe_stdout = false;  // otherwise /dev/null
  bool pipe_stderr = false;  // otherwise /dev/null
  // The child keeps running when the program ends (no death signal). It is
  // still the program's child while both run, and must be reaped as any other.
  bool outlive_parent = false;
};

class Child {
public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when its handle is dropped is killed and reaped
  // (the wait happens on a reaper thread, so the destructor never blocks).
  ~Child();

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // Parent ends of the pipes (-1 when not piped or taken).
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Hands a pipe end to the caller, who then owns (and closes) it.
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Sends SIGKILL to the child's process group (so helpers it started go too).
  // Returns false when the child has already been reaped.
  bool kill();
  // Non-blocking: the exit status once the child has ended (reaping it), else none.
  // The value is the exit code, or 128 + signal number for a signalled child
  // (-1 if someone else reaped it and the status is lost).
  std::optional<int> try_wait();
  // Blocks until the child ends; same value as try_wait.
  int wait();
  bool exited() const { return status_.has_value(); }

  // Releases the handle without killing: used by reap_child_thread.
  struct Raw {
    pid_t pid;
    int in, out, err;
  };
  Raw release();

private:
  friend Child spawn(const SpawnOptions&);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// Throws std::system_error when the program cannot be started (not found, not
// executable): the error is detected before spawn returns.
Child spawn(const SpawnOptions& opts);

// Looks `name` up on PATH the way exec would; none when not found. A name
// with a slash is not looked up: it is returned when it names an executable file.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Takes over a released child: closes its pipe ends at once and waits for it
// on a thread of its own, so the caller never blocks. Does not signal it.
void reap_in_background(Child::Raw raw) noexcept;

}  // namespace nk::rt
