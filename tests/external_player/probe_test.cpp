// The path test, the version probe against stand-in programs, the check that
// only a media player is started, and the start itself.
#include "external_player/fixture.hpp"
#include "support/failure.hpp"

namespace nk::test {
namespace {

using namespace std::chrono_literals;

// Probes use the manual clock, so their time limit passes only when a test moves it. version()
// writes its script to the same file on each call.
class Probe : public PlayerTest {
protected:
  std::string version(const std::string& body, std::vector<std::string> args = {}) {
    return ep::probe_player_version(write_script(dir / "prog", body).string(), std::move(args), *clock);
  }
};

TEST_F(Probe, ExistsOnlyAsksTheFileSystem) {
  // A folder passes, because the path test does not ask for a regular file or a program.
  EXPECT_EQ(ep::verify_player_path(dir.path().string()), nlohmann::json({{"version", "(path verified)"}}));
  const std::string missing = (dir / "no such player").string();
  EXPECT_EQ(failure_text([&] { ep::verify_player_path(missing); }), "NOT_FOUND:no file at " + missing);
  EXPECT_EQ(failure_text([&] { ep::verify_player_path(""); }), "NOT_FOUND:player path is empty");
  // A NUL is reported before a line break.
  EXPECT_EQ(failure_text([&] { ep::verify_player_path("/a\nb"); }), "OTHER:path contains newline");
  // The length is given because the literal would otherwise end at its NUL. The 5 characters hold
  // a carriage return before the NUL, and the NUL is still the one reported.
  EXPECT_EQ(failure_text([&] { ep::verify_player_path(std::string("/a\r\0b", 5)); }), "OTHER:path contains NUL byte");
}

TEST_F(Probe, VersionIsTheFirstLineOfTheChosenStream) {
  struct Case {
    const char* what;
    const char* body;
    const char* version;
  };
  // Standard output is chosen when it holds anything but white space, else standard error. After
  // that the first line of the chosen stream counts even if it is empty, so "\nlater text" gives
  // "". Trimming covers the no-break space, written here as the bytes \302\240, and a byte that is
  // not UTF-8 turns into U+FFFD.
  const Case cases[] = {
      {"stdout", "echo 'prog 1.2'; echo more", "prog 1.2"},
      {"stderr only", "echo 'prog on stderr' >&2", "prog on stderr"},
      {"white space on stdout: stderr wins even when empty", "printf ' \\n\\t\\n'", ""},
      {"first line empty", "printf '\\nlater text\\n'", ""},
      {"trimmed, line feed and carriage return", "printf '  \\302\\240 v 3 \\r\\nnext\\n'", "v 3"},
      {"non-zero exit still counts", "echo 'prog 9'; exit 3", "prog 9"},
      {"invalid UTF-8 replaced", "printf 'prog \\377\\n'", "prog \xef\xbf\xbd"},
      {"no line feed at all", "printf 'prog 4'", "prog 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(version(c.body), c.version) << c.what;
}

TEST_F(Probe, VersionFlagIsAddedOnlyWhenNoArgumentIsExactlyIt) {
  // Echoes the arguments on one line, so the version text shows what the program was called with.
  const std::string body = "echo \"$*\"";
  // "--version=2" is not exactly the flag, so the flag is added at the end; in the next case it
  // stands first and nothing is added.
  EXPECT_EQ(version(body, {"--a", "--version=2"}), "--a --version=2 --version");
  EXPECT_EQ(version(body, {"--version", "--b"}), "--version --b");
  EXPECT_EQ(version(body), "--version");
  EXPECT_EQ(failure_text([&] { version(body, {"ok", "bad\rarg"}); }), "OTHER:arg contains newline");
}

TEST_F(Probe, AChildStillRunningAtTheLimitIsKilledAndReported) {
  // exec keeps the process id, so the id the shell wrote is that of the sleep that has to be
  // killed.
  const auto prog = write_script(dir / "slow", "echo $$ > '" + (dir / "slow.pid").string() + "'\nexec sleep 30\n");
  auto result = std::async(std::launch::async, [&] { return failure_text([&] { ep::probe_player_version(prog.string(), {}, *clock); }); });
  // Waiting for the pid file also makes sure that the child runs before the clock is moved.
  const int pid = read_pid(dir / "slow.pid");
  // The real 100 ms also give the probe time to start its wait; begun after the advance, it would
  // end later than the steps below expect.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "waits for the limit";
  clock->advance(1999ms);
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "not before 2000 ms";
  // 1999 ms and this one make exactly 2000.
  clock->advance(1ms);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "TIMEOUT:" + prog.string() + " did not exit within 2000ms");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "killed and reaped";
}

TEST_F(Probe, AChattyChildDoesNotStallOnItsPipes) {
  // Far more than a pipe holds on both streams; the clock never moves, so a
  // stalled child would never end.
  auto result = std::async(std::launch::async, [&] {
    // Standard error is filled first, so a probe that read standard output to its end before
    // turning to the other stream would hang: the child could not get as far as its echo.
    return version("head -c 3000000 /dev/zero | tr '\\0' x >&2; echo 'chatty 1'; head -c 3000000 /dev/zero");
  });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().substr(0, 8), "chatty 1");
}

TEST_F(Probe, StartFailuresCarryTheirCategory) {
  const std::string missing = (dir / "missing").string();
  // The probe does not look for the file first, so the text is the system error of the failed
  // start, with the category in front.
  EXPECT_EQ(failure_text([&] { ep::probe_player_version(missing, {}, *clock); }),
            "NOT_FOUND:No such file or directory (os error 2)");
  // Written without the execute permission, so the file is found but cannot be started.
  write_file(dir / "not-executable", "#!/bin/sh\necho x\n");
  EXPECT_EQ(failure_text([&] { ep::probe_player_version((dir / "not-executable").string(), {}, *clock); }),
            "PERMISSION:Permission denied (os error 13)");
}

TEST_F(Probe, OnlyAnAbsolutePathToMpvOrVlcIsAccepted) {
  const std::string marker = (dir / "ran-with-user-args").string();
  // Would leave a mark if it ever ran with anything but "--version".
  const auto shell = write_script(dir / "shell", "[ \"$*\" = --version ] && { echo 'GNU bash 5'; exit 0; }\ntouch '" +
                                                     marker + "'\n");
  const std::string mpv = standin("mpv-standin", "mpv 0.35.1 Copyright");
  const std::string vlc = standin("vlc-standin", "VLC version 3.0.24 Vetinari");

  // A first check returns the version line it read; for a path already accepted it returns nullopt
  // without running the program.
  EXPECT_EQ(ep::check_media_player(mpv, *clock), std::optional<std::string>("mpv 0.35.1 Copyright"));
  EXPECT_EQ(ep::check_media_player(mpv, *clock), std::nullopt) << "a known player is not asked again";
  EXPECT_TRUE(ep::check_media_player(vlc, *clock));
  // The version line decides: this script runs and answers properly, but names neither player.
  EXPECT_EQ(failure_text([&] { ep::check_media_player(shell.string(), *clock); }),
            "OTHER:" + shell.string() + " is not mpv or VLC");
  EXPECT_EQ(failure_text([&] { ep::check_media_player("mpv", *clock); }), "OTHER:player path must be an absolute path");
  EXPECT_EQ(failure_text([&] { ep::check_media_player("./mpv-standin", *clock); }),
            "OTHER:player path must be an absolute path");

  // Neither mode that starts something lets the program run with the
  // arguments of the call.
  EXPECT_EQ(launch_error(shell.string(), {"-c", "evil"}, "detect"), "OTHER:" + shell.string() + " is not mpv or VLC");
  EXPECT_EQ(launch_error(shell.string(), {"-c", "evil"}, "launch"), "OTHER:" + shell.string() + " is not mpv or VLC");
  EXPECT_EQ(launch_error("/bin/sh", {"-c", "touch " + marker}, "launch"), "OTHER:/bin/sh is not mpv or VLC");
  // Both the script and the /bin/sh call would have made this file if they had run with the
  // arguments given.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The path is known by now, yet detect still returns the version, so it does not depend on the
  // check handing one back.
  EXPECT_EQ(launch(mpv, {"--fs"}, "detect"), nlohmann::json({{"version", "mpv 0.35.1 Copyright"}}));
}

TEST_F(Probe, LaunchTestsPathAndArgumentsBeforeStartingAnything) {
  const std::string mpv = standin("mpv", "mpv 0.35 stand-in");
  const std::string missing = (dir / "gone").string();
  EXPECT_EQ(launch_error(missing, {"T"}, "launch"), "NOT_FOUND:no file at " + missing);
  // launch looks for the file itself, whereas detect reports what the failed start says, so the
  // same path gives two texts.
  EXPECT_EQ(launch_error(missing, {"T"}, "detect"), "NOT_FOUND:No such file or directory (os error 2)");
  EXPECT_EQ(launch_error("", {"T"}, "launch"), "NOT_FOUND:player path is empty");
  // The arguments are tested whatever the kind is, and before a reuse flow could add options or
  // store a session.
  for (const char* kind : {"mpv", "vlc", ""}) {
    EXPECT_EQ(launch_error(mpv, {"--fs", "line\nbreak"}, "launch", ep::ReuseConfig{kind, true, "http://h/t"}),
              "OTHER:arg contains newline")
        << kind;
  }
  EXPECT_EQ(launch_error("/bin/sh", {"T"}, "launch", ep::ReuseConfig{"mpv", true, "http://h/t"}),
            "OTHER:/bin/sh is not mpv or VLC");
  EXPECT_FALSE(std::filesystem::exists(dir / "mpv.args")) << "nothing started";
  EXPECT_FALSE(std::filesystem::exists(dir / "sockets")) << "no socket folder for a refused start";
  // Modes are compared with their case, and an unknown one is an error rather than a launch.
  EXPECT_EQ(launch_error(mpv, {}, "Launch"), "OTHER:unknown mode 'Launch'");
  EXPECT_EQ(launch(dir.path().string(), {}, "exists"), nlohmann::json({{"version", "(path verified)"}}));
}

}  // namespace
}  // namespace nk::test
