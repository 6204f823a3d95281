// Child processes: statuses, pipes, start-up failures, isolation and reaping.
#include "runtime/rt_test_helpers.hpp"
#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

using nk::rt::Child;
using nk::rt::spawn;
using nk::rt::SpawnOptions;
using nk::test::wait_until;
namespace fs = std::filesystem;

namespace {

// Starts real programs through spawn and checks their status, pipes, environment and start errors,
// and what becomes of them when the handle, the starting thread or the parent goes away. Output is
// read to end of file before the child is waited for, since a child blocked on a full pipe would
// never exit. Children that must not end by themselves sleep for 30 seconds, far longer than the
// polling limit, so their disappearance means they were killed. The two tests about orphans make
// this process a subreaper for a while, so that waitpid works on a grandchild.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal may interrupt the read before any data came; that is not the end of the stream.
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every copy of the write end is closed. An error also ends the loop, and the
    // text so far is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The options come by value, so switching the pipe on does not touch the caller's copy. The exit
// status is dropped: callers judge by the output alone.
std::string run_for_output(SpawnOptions opts) {
  opts.pipe_stdout = true;
  Child c = spawn(opts);
  std::string out = read_all(c.stdout_fd());
  c.wait();
  return out;
}

// The kernel may give the number to a new process later, so callers poll and accept the first time
// it is gone.
bool proc_entry_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace

TEST(Process, ExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    // Death by a signal is reported as 128 plus its number, as shells do: the third case kills
    // itself with signal 9 and gives 137.
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -9 $$"}, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    Child child = spawn({.argv = c.argv});
    EXPECT_EQ(child.wait(), c.status) << c.argv.back();
    EXPECT_TRUE(child.exited());
    // The kernel forgets a child once it is reaped, so this second answer has to come from the
    // handle.
    EXPECT_EQ(child.try_wait(), c.status);
  }
}

TEST(Process, TryWaitKillAndWait) {
  Child c = spawn({.argv = {"sleep", "30"}});
  EXPECT_EQ(c.try_wait(), std::nullopt);
  EXPECT_TRUE(c.kill());
  EXPECT_EQ(c.wait(), 128 + SIGKILL);
  EXPECT_FALSE(c.kill()) << "a reaped child must not be signalled (its pid may be reused)";
}

TEST(Process, PipesCarryDataBothWays) {
  Child c = spawn({.argv = {"cat"}, .pipe_stdin = true, .pipe_stdout = true});
  const std::string msg = "line one\nline two\n";
  // The 18 bytes fit into the pipe's buffer, so this write cannot block although nobody is reading
  // the output yet.
  ASSERT_EQ(::write(c.stdin_fd(), msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  // cat ends only at end of input. Without this close, read_all below would wait for ever.
  c.close_stdin();
  EXPECT_EQ(c.stdin_fd(), -1);
  EXPECT_EQ(read_all(c.stdout_fd()), msg);
  EXPECT_EQ(c.wait(), 0);

  // Only standard error is piped, so "out" must not turn up in what is read and there is no
  // descriptor for standard output.
  Child e = spawn({.argv = {"sh", "-c", "echo oops >&2; echo out"}, .pipe_stderr = true});
  EXPECT_EQ(e.stdout_fd(), -1);
  EXPECT_EQ(read_all(e.stderr_fd()), "oops\n");
  EXPECT_EQ(e.wait(), 0);
}

TEST(Process, UnpipedStdinIsEmpty) {
  // read fails at once on an empty input. A child that shared the test's own input could instead
  // get data or hang.
  EXPECT_EQ(run_for_output({.argv = {"sh", "-c", "if read x; then echo data; else echo eof; fi"}}), "eof\n");
}

TEST(Process, ArgumentsReachTheProgramAsTheyAre) {
  // printf repeats its format for each further argument, so the bars show where one ends. A shell
  // in between would have expanded $(id) and * and split at the semicolon.
  EXPECT_EQ(run_for_output({.argv = {"printf", "%s|", "a b", "$(id)", ";ls", "*", "'q'"}}), "a b|$(id)|;ls|*|'q'|");
}

TEST(Process, EnvironmentAndWorkingDirectory) {
  nk::test::TempDir dir;
  // Set in the parent to show that the given variables are added to the inherited ones and do not
  // replace them.
  setenv("NK_INHERITED", "kept", 1);
  std::string out = run_for_output({.argv = {"sh", "-c", "printf '%s|%s|%s' \"$NK_INHERITED\" \"$NK_GIVEN\" \"$(pwd -P)\""},
                                    .env = {{"NK_GIVEN", "x=1; y"}},
                                    .cwd = dir.path()});
  unsetenv("NK_INHERITED");
  // pwd -P prints the path with symbolic links resolved, so the expected folder must be resolved
  // too.
  EXPECT_EQ(out, "kept|x=1; y|" + fs::canonical(dir.path()).string());
}

TEST(Process, StartFailuresAreReportedBySpawn) {
  nk::test::TempDir dir;
  auto not_executable = dir / "script.sh";
  // The content is a valid script, which leaves the missing execute bit as the only reason to
  // fail.
  nk::test::write_file(not_executable, "#!/bin/sh\necho hi\n");
  ::chmod(not_executable.c_str(), 0644);

  // In the PATH case the folder holds no sh, so success would mean the parent's PATH was searched.
  // The string with the NUL byte is built with its length, 3, as it would otherwise stop after
  // "a".
  struct Case {
    const char* what;
    SpawnOptions opts;
    int err;
  } cases[] = {
      {"missing absolute path", {.argv = {"/nonexistent/prog"}}, ENOENT},
      {"bare name not on PATH", {.argv = {"nk-no-such-program-4711"}}, ENOENT},
      {"PATH given by the caller", {.argv = {"sh"}, .env = {{"PATH", dir.path().string()}}}, ENOENT},
      {"file without execute permission", {.argv = {not_executable.string()}}, EACCES},
      {"missing working directory", {.argv = {"true"}, .cwd = dir / "gone"}, ENOENT},
      {"argument with NUL byte", {.argv = {"echo", std::string("a\0b", 3)}}, EINVAL},
      {"no program", {.argv = {}}, EINVAL},
  };
  for (const auto& c : cases) {
    try {
      spawn(c.opts);
      ADD_FAILURE() << c.what << ": spawn succeeded";
    } catch (const std::system_error& e) {
      // The code is the plain errno value, even where the failure arises only once the program is
      // to be started.
      EXPECT_EQ(e.code().value(), c.err) << c.what << ": " << e.what();
    }
  }
}

TEST(Process, ChildHasItsOwnProcessGroup) {
  Child c = spawn({.argv = {"sleep", "30"}});
  // A group number equal to its own pid makes the child the group's leader, so signals sent to the
  // test's group do not reach it.
  EXPECT_EQ(::getpgid(c.pid()), c.pid());
  EXPECT_NE(::getpgid(c.pid()), ::getpgrp());
}

TEST(Process, DescriptorsWithoutCloexecDoNotLeak) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // A fixed high number lets the shell command name the descriptor, and dup2 never copies the
  // close-on-exec flag.
  ASSERT_EQ(::dup2(fd, 100), 100);
  ::close(fd);
  std::string out = run_for_output({.argv = {"sh", "-c", "[ -e /proc/self/fd/100 ] && echo leaked || echo clean"}});
  ::close(100);
  EXPECT_EQ(out, "clean\n");
}

TEST(Process, DroppedHandleKillsAndReaps) {
  pid_t pid;
  {
    Child c = spawn({.argv = {"sleep", "30"}, .pipe_stdout = true});
    // Kept outside the scope, because the handle is gone when the check is made.
    pid = c.pid();
  }
  // A zombie would keep its /proc entry until reaped.
  EXPECT_TRUE(wait_until([&] { return proc_entry_gone(pid); }));
}

TEST(Process, MoveAssignmentDisposesOfTheOldChild) {
  Child c = spawn({.argv = {"sleep", "30"}});
  pid_t first = c.pid();
  // The running sleep loses its only handle here, so the assignment has to deal with it as the
  // destructor would.
  c = spawn({.argv = {"true"}});
  EXPECT_NE(c.pid(), first);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_TRUE(wait_until([&] { return proc_entry_gone(first); }));
}

TEST(Process, ChildDiesWithItsParentProcess) {
  // As a subreaper this test inherits the orphaned grandchild and can see how it died.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Child helper = spawn({.argv = {NK_SPAWN_HELPER}, .pipe_stdout = true});
  // The helper prints its child's pid; stoi throws if it printed nothing.
  pid_t grandchild = std::stoi(read_all(helper.stdout_fd()));
  EXPECT_EQ(helper.wait(), 0);
  int st = 0;
  // This blocks until the grandchild ends, and it also reaps it, which falls to this process as
  // the subreaper.
  ASSERT_EQ(::waitpid(grandchild, &st, 0), grandchild);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
}

TEST(Process, ChildAskedToOutliveItsParentKeepsRunning) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Child helper = spawn({.argv = {NK_SPAWN_HELPER, "--outlive"}, .pipe_stdout = true});
  // End of file arrives while the grandchild still runs, so the grandchild must not hold the
  // helper's output pipe.
  pid_t grandchild = std::stoi(read_all(helper.stdout_fd()));
  EXPECT_EQ(helper.wait(), 0);
  int st = 0;
  // Still running well after its parent has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // With WNOHANG, 0 means that the process exists but has not ended; an ended one would give its
  // pid.
  EXPECT_EQ(::waitpid(grandchild, &st, WNOHANG), 0);
  ::kill(grandchild, SIGKILL);
  ASSERT_EQ(::waitpid(grandchild, &st, 0), grandchild);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
}

// The kernel ties the death signal to the forking thread: a child started from
// a thread that then ends must live on.
TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  // Declared outside the thread so that the handle outlives it and only the thread's end is
  // tested.
  Child c;
  std::thread([&] { c = spawn({.argv = {"sh", "-c", "read x; echo \"$x\""}, .pipe_stdin = true, .pipe_stdout = true}); })
      .join();
  // Time for a death signal to arrive, if one had been tied to the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The shell has been blocked in read since it started, so the echoed line proves that it is the
  // same living process.
  ASSERT_EQ(::write(c.stdin_fd(), "alive\n", 6), 6);
  EXPECT_EQ(read_all(c.stdout_fd()), "alive\n");
  EXPECT_EQ(c.wait(), 0);
}

TEST(Process, FindOnPath) {
  auto sh = nk::rt::find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_EQ(sh->filename(), "sh");
  // A name with a slash is not searched for but comes back unchanged.
  EXPECT_EQ(nk::rt::find_on_path("/bin/sh"), fs::path("/bin/sh"));
  EXPECT_EQ(nk::rt::find_on_path("nk-no-such-program-4711"), std::nullopt);
  EXPECT_EQ(nk::rt::find_on_path(""), std::nullopt);
  EXPECT_EQ(nk::rt::find_on_path("/tmp"), std::nullopt) << "a directory is not a program";
}
