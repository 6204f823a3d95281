/*
 * Gives a test a throwaway directory, whole-file reads and writes in raw bytes, and a way to run
 * another program and collect what it prints. Typical use is to create the directory, write inputs
 * into it, run the program with it as scratch, and read the results. Captured output passes
 * through a file in that scratch directory, so the directory must exist before the run and outlive
 * it.
 */
#pragma once
// Small helpers for the asset and configuration tests: a scratch folder, whole
// files, and running a program without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace nk::test {

class ScratchDir {
public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nk-assets-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer; tmpl holds the real name
    // only after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    // The error_code overload reports failure without throwing, which matters inside a destructor;
    // leftovers are ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spill(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs argv[0] (looked up on PATH) with its output captured in a file.
inline RunResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  std::filesystem::path out_file = scratch / "run-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open above: duplicating first would send standard error to the parent's old
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunResult r;
  // A failed start leaves -1 with empty output; death by signal also gives -1, but with the output
  // captured.
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = slurp(out_file);
  return r;
}

inline bool program_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  for (std::string dir; std::getline(ss, dir, ':');)
    if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace nk::test
