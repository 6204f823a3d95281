// The logger: record form, level filter, destinations, and rotation at the limit.
#include "runtime/rt_test_helpers.hpp"
#include "runtime/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono;
using nk::rt::Level;
using nk::rt::LogConfig;
using nk::test::read_file;
using nk::test::TempDir;
using nk::test::write_file;
namespace fs = std::filesystem;

namespace {

// The fixed time given to the loggers, so that record stamps and the names of rotated files are
// known in advance. sys_days counts in UTC, so the expected stamps are in UTC whatever the time
// zone of the machine.
const system_clock::time_point kWhen = sys_days{year{2026} / 12 / 15} + 19h + 20min + 1s;

// Builds a logger setup that writes to files only, at Info and above. Each name gets ".log" added,
// so the default is app.log, and the default limit is far above what the tests that keep it write,
// so they never rotate.
LogConfig file_config(const TempDir& dir, std::uint64_t limit = 50'000'000, std::vector<std::string> names = {"app"}) {
  LogConfig cfg;
  cfg.level = Level::Info;
  cfg.to_stdout = false;
  cfg.dir = dir.path();
  cfg.file_names = std::move(names);
  cfg.max_file_size = limit;
  cfg.clock = [] { return kWhen; };
  return cfg;
}

// Bytes that one record takes in the file, with 1 for the newline. For "xxxxx" that is 32 bytes of
// prefix, 5 of text and the newline: 38.
std::size_t line_size(const std::string& text) {
  return nk::rt::format_record(kWhen, Level::Info, "t", text).size() + 1;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The logger belongs to the whole process, so it has to be stopped even when an ASSERT leaves a
// test early. Declare this after the TempDir: locals are destroyed in reverse order, so logging
// ends before the folder object does.
struct LoggingOff {
  ~LoggingOff() { nk::rt::shutdown_logging(); }
};

}  // namespace

TEST(LogRecord, Form) {
  struct Case {
    system_clock::time_point when;
    Level level;
    const char* target;
    const char* text;
    const char* expected;
  } cases[] = {
      {kWhen, Level::Info, "app_lib", "[vault] ready", "[2026-12-15][19:20:01][app_lib][INFO] [vault] ready"},
      {sys_days{year{2027} / 1 / 5} + 3h + 4min + 5s + 999ms, Level::Warn, "app_lib::tray", "x",
       "[2027-01-05][03:04:05][app_lib::tray][WARN] x"},
      {kWhen, Level::Error, "webview", "", "[2026-12-15][19:20:01][webview][ERROR] "},
      {kWhen, Level::Debug, "m", "d", "[2026-12-15][19:20:01][m][DEBUG] d"},
      // A line break in outside text must not start a forged record.
      {kWhen, Level::Info, "a\nb", "name\n[2026-12-15][00:00:00][app_lib][ERROR] fake\r",
       "[2026-12-15][19:20:01][a\\nb][INFO] name\\n[2026-12-15][00:00:00][app_lib][ERROR] fake\\r"},
  };
  // The table also shows that 999 ms are cut off, not rounded up to the next second, and that an
  // empty text still leaves the space after the level.
  for (const auto& c : cases) EXPECT_EQ(nk::rt::format_record(c.when, c.level, c.target, c.text), c.expected);
}

TEST(Logging, WritesRecordsAtInfoAndAboveOnly) {
  TempDir dir;
  LoggingOff off;
  nk::rt::init_logging(file_config(dir));
  EXPECT_TRUE(nk::rt::log_enabled(Level::Error));
  EXPECT_TRUE(nk::rt::log_enabled(Level::Info));
  EXPECT_FALSE(nk::rt::log_enabled(Level::Debug));
  EXPECT_FALSE(nk::rt::log_enabled(Level::Trace));

  nk::rt::log_error("app_lib", "[panic] e");
  nk::rt::log_warn("app_lib::vault", "[vault] w");
  nk::rt::log_info("app_lib", "[window] i");
  nk::rt::log_debug("app_lib", "[window] d");
  nk::rt::log(Level::Trace, "app_lib", "[window] t");
  // The file is read while the logger is still running, so records must not wait in a buffer until
  // shutdown.
  EXPECT_EQ(read_file(dir / "app.log"),
            "[2026-12-15][19:20:01][app_lib][ERROR] [panic] e\n"
            "[2026-12-15][19:20:01][app_lib::vault][WARN] [vault] w\n"
            "[2026-12-15][19:20:01][app_lib][INFO] [window] i\n");
}

TEST(Logging, NothingBeforeInitOrAfterShutdown) {
  TempDir dir;
  // Stopping a logger that is not running must do no harm.
  nk::rt::shutdown_logging();
  EXPECT_FALSE(nk::rt::log_enabled(Level::Error));
  nk::rt::log_error("app_lib", "dropped");  // no logger: no crash, no file

  nk::rt::init_logging(file_config(dir));
  nk::rt::shutdown_logging();
  nk::rt::log_error("app_lib", "dropped too");
  EXPECT_EQ(read_file(dir / "app.log"), "");
}

TEST(Logging, EveryRecordGoesToEveryDestination) {
  TempDir dir;
  LoggingOff off;
  auto cfg = file_config(dir, 50'000'000, {"Pelu TV", "app-2026-12-15"});
  cfg.dir = dir / "logs" / "nested";  // created when missing
  cfg.to_stdout = true;
  std::string on_stdout;
  {
    // The capture starts before the logger does and ends before the checks, which keeps
    // GoogleTest's own output out of the captured text.
    nk::test::FdCapture capture(STDOUT_FILENO);
    nk::rt::init_logging(cfg);
    nk::rt::log_info("app_lib", "hello");
    on_stdout = capture.stop();
  }
  const std::string line = "[2026-12-15][19:20:01][app_lib][INFO] hello\n";
  EXPECT_EQ(on_stdout, line);
  EXPECT_EQ(read_file(cfg.dir / "Pelu TV.log"), line);
  EXPECT_EQ(read_file(cfg.dir / "app-2026-12-15.log"), line);
}

TEST(Logging, ClosedStdoutPipeDoesNotKillTheProgram) {
  LoggingOff off;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Keeps the real stdout to be put back later. Otherwise the rest of the test output would go
  // into the dead pipe.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  LogConfig cfg;
  cfg.to_stdout = true;
  nk::rt::init_logging(cfg);
  nk::rt::log_info("app_lib", "into a pipe nobody reads");  // SIGPIPE would end the test here
  nk::rt::shutdown_logging();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // A signal that was blocked during the write could still be waiting and strike later, so none
  // may be left pending. The check comes after stdout is restored, so that a failure can be seen.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Logging, SecondStartAppends) {
  TempDir dir;
  LoggingOff off;
  nk::rt::init_logging(file_config(dir));
  nk::rt::log_info("app_lib", "first run");
  nk::rt::shutdown_logging();
  nk::rt::init_logging(file_config(dir));
  nk::rt::log_info("app_lib", "second run");
  EXPECT_EQ(read_file(dir / "app.log"),
            "[2026-12-15][19:20:01][app_lib][INFO] first run\n"
            "[2026-12-15][19:20:01][app_lib][INFO] second run\n");
}

TEST(Logging, InitFailureCarriesTheSystemText) {
  TempDir dir;
  write_file(dir / "plain-file", "x");
  fs::create_directory(dir / "app.log");  // a folder where the file should be

  auto under_file = file_config(dir);
  under_file.dir = dir / "plain-file" / "logs";
  // Uses the folder itself, where app.log is already a directory, so here opening the file fails
  // rather than creating the folder.
  auto file_is_folder = file_config(dir);

  struct Case {
    LogConfig cfg;
    // A copy, because strerror may use the same buffer again on its next call.
    std::string system_text;
  } cases[] = {{under_file, std::strerror(ENOTDIR)}, {file_is_folder, std::strerror(EISDIR)}};
  for (const auto& c : cases) {
    try {
      nk::rt::init_logging(c.cfg);
      // Does not end the test, so the other case still runs.
      ADD_FAILURE() << "init succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.system_text), std::string::npos) << e.what();
    }
  }
  nk::rt::shutdown_logging();
}

// The limit is on the file's size plus the line about to be appended.
TEST(LogRotation, AtTheByteLimit) {
  constexpr std::uint64_t kLimit = 200;
  const std::string rotated = "app_2026-12-15_19-20-01.log";
  struct Case {
    const char* what;
    std::size_t prefill;
    std::size_t text_len;
    bool rotates;
  } cases[] = {
      {"ten bytes short, longer line", kLimit - 10, 5, true},
      {"size plus line exactly the limit", kLimit - line_size("xxxxx"), 5, false},
      {"one byte over the limit", kLimit - line_size("xxxxx") + 1, 5, true},
      {"empty file, line longer than the limit", 0, kLimit + 50, false},
  };
  // With a line of 38 bytes and a limit of 200, a file of 162 reaches exactly 200 and stays, while
  // one of 163 would reach 201 and is moved aside first. An empty file is not rotated: a line
  // longer than the limit goes in whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LoggingOff off;
    const std::string before(c.prefill, 'p');
    write_file(dir / "app.log", before);
    nk::rt::init_logging(file_config(dir, kLimit));
    const std::string text(c.text_len, 'x');
    nk::rt::log(Level::Info, "t", text);
    const std::string line = nk::rt::format_record(kWhen, Level::Info, "t", text) + "\n";
    if (c.rotates) {
      // The old file is moved as it was. The line that caused the rotation is not in it, nor split
      // between the two.
      EXPECT_EQ(read_file(dir / rotated), before);
      EXPECT_EQ(read_file(dir / "app.log"), line) << "the line opens the new file";
    } else {
      EXPECT_FALSE(fs::exists(dir / rotated));
      EXPECT_EQ(read_file(dir / "app.log"), before + line);
    }
  }
}

TEST(LogRotation, FullFileIsMovedAsideAtOpen) {
  constexpr std::uint64_t kLimit = 100;
  struct Case {
    std::size_t prefill;
    bool rotates;
  } cases[] = {{kLimit, true}, {kLimit + 7, true}, {kLimit - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefill);
    TempDir dir;
    LoggingOff off;
    write_file(dir / "Pelu TV.log", std::string(c.prefill, 'p'));
    nk::rt::init_logging(file_config(dir, kLimit, {"Pelu TV"}));
    if (c.rotates) {
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Pelu TV.log", "Pelu TV_2026-12-15_19-20-01.log"}));
      EXPECT_EQ(read_file(dir / "Pelu TV_2026-12-15_19-20-01.log").size(), c.prefill);
      EXPECT_EQ(read_file(dir / "Pelu TV.log"), "");
    } else {
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Pelu TV.log"}));
    }
  }
}

TEST(LogRotation, SameSecondClashesGetBakAndNothingIsLost) {
  constexpr std::uint64_t kLimit = 100;
  TempDir dir;
  LoggingOff off;
  write_file(dir / "app.log", std::string(kLimit, '1'));
  // Each rotation wants the same stamped name, so the files already there move one ".bak" further
  // first. The ones are moved to the stamp, then to ".bak", then to ".bak.bak". The first big
  // record follows one step behind, and "three" ends under the plain stamp.
  nk::rt::init_logging(file_config(dir, kLimit));  // first rotation
  const std::string big(kLimit, '2');
  nk::rt::log(Level::Info, "t", big);    // into the empty file: no rotation
  nk::rt::log(Level::Info, "t", "three");  // second rotation in the same second
  nk::rt::log(Level::Info, "t", big);    // third rotation, still the same second

  const std::string stamp = "app_2026-12-15_19-20-01.log";
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"app.log", stamp, stamp + ".bak", stamp + ".bak.bak"}));
  EXPECT_EQ(read_file(dir / (stamp + ".bak.bak")), std::string(kLimit, '1'));
  EXPECT_EQ(read_file(dir / (stamp + ".bak")), nk::rt::format_record(kWhen, Level::Info, "t", big) + "\n");
  EXPECT_EQ(read_file(dir / stamp), nk::rt::format_record(kWhen, Level::Info, "t", "three") + "\n");
  EXPECT_EQ(read_file(dir / "app.log"), nk::rt::format_record(kWhen, Level::Info, "t", big) + "\n");
}

// Records from many threads with rotations in between: every record arrives
// whole, exactly once, and no file passes the limit.
TEST(LogRotation, ConcurrentWritersKeepRecordsWhole) {
  constexpr int kThreads = 8, kPerThread = 250;
  constexpr std::uint64_t kLimit = 4000;
  TempDir dir;
  LoggingOff off;
  auto cfg = file_config(dir, kLimit);
  // A lambda holding the atomic itself could not be copied, as std::function requires. The shared
  // pointer lets copies of the clock use one counter.
  auto tick = std::make_shared<std::atomic<int>>(0);
  // Every reading is one second later than the last, and the atomic step keeps that true if
  // threads read the clock at the same time.
  cfg.clock = [tick] { return kWhen + seconds(tick->fetch_add(1)); };  // distinct rotation names
  nk::rt::init_logging(cfg);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) nk::rt::log_info("app_lib", "w" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  // All writers must be done before the shutdown, since records logged after it are dropped.
  for (auto& th : threads) th.join();
  nk::rt::shutdown_logging();

  // The digits of the time are left open because the clock moves. The group catches the thread and
  // record number, such as w3-17, which is unique to one record.
  const std::regex form(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib\]\[INFO\] (w\d+-\d+))");
  std::set<std::string> seen;
  std::size_t lines = 0, files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++files;
    auto text = read_file(e.path());
    EXPECT_LE(text.size(), kLimit) << e.path();
    for (const auto& line : nk::test::lines_of(text)) {
      ++lines;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, form)) << line;
      seen.insert(m[1]);
    }
  }
  // The 2000 records take 43 to 45 bytes each, 89120 in all, so at 4000 bytes a file there must be
  // at least 23 files. More than 10 is thus a loose check that rotation took place.
  EXPECT_GT(files, 10u);
  // The line count and the count of distinct ids are needed together: a lost record and a doubled
  // one would cancel out in the first but not in the second.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}
