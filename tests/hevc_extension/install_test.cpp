// The install job against stand-in installers, its failure texts, and the
// store-build test.
#include "hevc_extension/hevc_extension.hpp"

#include "audio_proxy/support.hpp"
#include "runtime/log.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <future>

namespace nk::test {
namespace {

namespace hevc = app_lib::hevc_extension;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the install job with shell scripts in place of the real installer and with a clock that
// moves only when a test advances it.
class Install : public ::testing::Test {
protected:
  // A stand-in for PowerShell: a shell script run with the usual arguments,
  // the package path in NK_APPX_PATH.
  hevc::Installer standin(const std::string& body) {
    // Only the program is replaced. The other settings keep their defaults, so the script receives
    // the arguments the real installer would get.
    hevc::Installer i;
    i.program = write_script(dir / "installer", body).string();
    return i;
  }
  std::string package() {
    const auto p = dir / "Microsoft.HEVCVideoExtension.appxbundle";
    write_file(p, "bundle");
    return p.string();
  }
  std::string install_error(const std::string& body, std::string path = "") {
    // An empty path stands for the default package here, so the test of a truly empty path calls
    // the install function directly.
    if (path.empty()) path = package();
    return failure_text([&] { hevc::run_appx_install(path, standin(body), clock); });
  }

  TempDir dir;
  rt::ManualClock clock;
};

TEST_F(Install, ThePathReachesTheInstallerOnlyThroughItsEnvironment) {
  // The apostrophe, the blanks and the two-byte letter would each cause trouble if the path were
  // pasted into the command text.
  const std::string path = (dir / "it's a pack\xc3\xa9 .appx").string();
  write_file(path, "x");
  const auto record = (dir / "seen").string();
  // The script writes the variable and then each argument on its own line, so the record shows
  // exactly how the arguments were divided.
  const auto out = hevc::run_appx_install(
      path, standin("printf '%s\\n' \"$NK_APPX_PATH\" \"$@\" > '" + record + "'; echo 'noise' >&2; exit 0"), clock);
  EXPECT_EQ(out, json({{"ok", true}})) << "what it wrote is not looked at";
  // The command names the variable and not its value; the path appears only in the first line,
  // which comes from the environment.
  EXPECT_EQ(read_file(record),
            path + "\n-NoProfile\n-NonInteractive\n-Command\n[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
                   "Add-AppxPackage -Path $env:NK_APPX_PATH\n");
}

TEST_F(Install, PathsAreCheckedBeforeAnythingStarts) {
  // The script would create this file, so its absence at the end shows that none of the refused
  // paths started the installer.
  const std::string marker = (dir / "started").string();
  const std::string body = "touch '" + marker + "'";
  // The length has to be given, because a string built from the literal alone would stop at the
  // zero byte and be empty.
  EXPECT_EQ(install_error(body, std::string("\0", 1)), "OTHER:appx path contains illegal characters");
  // None of these paths has a file prepared, yet the answer is about characters and not about a
  // missing file: the characters are checked first.
  for (const char* bad : {"/tmp/a$b", "/tmp/a`b", "/tmp/a\"b", "/tmp/a\nb", "/tmp/a\rb"})
    EXPECT_EQ(install_error(body, bad), "OTHER:appx path contains illegal characters") << bad;
  EXPECT_EQ(failure_text([&] { hevc::run_appx_install("", standin(body), clock); }), "NOT_FOUND:appx path is empty");
  // The message repeats the path as given, so its own blank and the three of the path make four at
  // the end.
  EXPECT_EQ(install_error(body, "   "), "NOT_FOUND:no file at    ") << "blanks are not empty";
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A directory passes; the installer then reports it.
  EXPECT_EQ(install_error("echo 'not a package' >&2; exit 1", dir.path().string()), "OTHER:not a package");
}

// Each case runs a script that fails in one way and compares the kind and the text. The order of
// the checks matters when a text names several codes: a missing dependency comes first, then
// already installed, then access denied.
TEST_F(Install, FailuresAreClassifiedByTheCodesTheyName) {
  struct Case {
    const char* what;
    const char* body;
    std::string expected;  // "" for the already-installed success
  };
  // A script that prints nothing is described by its exit status; death by signal 9 shows as 128 +
  // 9 = 137. When both streams have text, that of standard error is put first, which is why "out"
  // and "err" come back as "err out".
  const Case cases[] = {
      {"missing framework", "echo 'Deployment failed with HRESULT: 0x80073CF3, dependency' >&2; exit 1",
       "MISSING_DEP:Deployment failed with HRESULT: 0x80073CF3, dependency"},
      {"dependency wins over already there", "echo '0x80073CFB and 0x80073CF3'; exit 1",
       "MISSING_DEP:0x80073CFB and 0x80073CF3"},
      {"higher version installed", "echo 'code 0x80073D06' >&2; exit 1", ""},
      {"already there wins over access", "echo '0x80070005 0x80073D06' >&2; exit 1", ""},
      {"access denied", "echo 'denied 0x80070005' >&2; exit 5", "PERMISSION:denied 0x80070005"},
      {"other", "echo 'Add-AppxPackage : something else'; exit 1", "OTHER:Add-AppxPackage : something else"},
      {"silent failure", "exit 1", "OTHER:exit exit code: 1"},
      {"killed by a signal", "kill -9 $$", "OTHER:exit exit code: 137"},
      {"lower-case code is not matched", "echo 0x80073cf3; exit 1", "OTHER:0x80073cf3"},
      {"stderr comes first", "echo out; echo err >&2; exit 1", "OTHER:err out"},
      {"lines and indents become single blanks", "printf 'first\\n    second\\r\\n\\tthird\\302\\240end\\n' >&2; exit 1",
       "OTHER:first second third end"},
  };
  for (const auto& c : cases) {
    // An installation that is already there counts as success, although the script exits with 1.
    // So no failure text may appear, and the result carries an extra flag.
    if (c.expected.empty()) {
      json out;
      EXPECT_EQ(failure_text([&] { out = hevc::run_appx_install(package(), standin(c.body), clock); }), "") << c.what;
      EXPECT_EQ(out, json({{"ok", true}, {"alreadyInstalled", true}})) << c.what;
    } else {
      EXPECT_EQ(install_error(c.body), c.expected) << c.what;
    }
  }
}

TEST_F(Install, TheFullTextIsLoggedAndTheReasonCut) {
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir / "logs", .file_names = {"t"}});
  // 150 two-byte letters, then a code after the cut.
  std::string letters;
  // The backslashes are doubled so that the script's printf, not the compiler, turns the escapes
  // into bytes. Each round adds a letter and a blank, so 160 rounds make 320 characters and push
  // the code beyond the cut at 300.
  for (int i = 0; i < 160; ++i) letters += "\\303\\251 ";
  const std::string error = install_error("printf '" + letters + " 0x80073CF3\\n' >&2; exit 1");
  nk::rt::shutdown_logging();
  std::string expected = "OTHER:";
  // 300 characters are 150 pairs of letter and blank, or 450 bytes. A cut counted in bytes would
  // give a shorter text and fail here. The kind is OTHER because the code that would have changed
  // it lies after the cut.
  for (int i = 0; i < 150; ++i) expected += "\xc3\xa9 ";
  EXPECT_EQ(error, expected) << "300 characters, never half a letter; the code after them is not seen";
  const std::string log = read_file(dir / "logs" / "t.log");
  EXPECT_NE(log.find("[app_lib::hevc_extension][WARN] [hevc] Add-AppxPackage failed: \xc3\xa9"), std::string::npos) << log;
  EXPECT_NE(log.find("0x80073CF3"), std::string::npos) << "the log keeps everything";
}

TEST_F(Install, AnInstallerThatNeverEndsIsKilledAtTheLimit) {
  const auto pidfile = dir / "installer.pid";
  // The shell writes its pid and then becomes the sleep by exec, so the recorded pid is that of
  // the process which must be killed.
  auto result = std::async(std::launch::async,
                           [&] { return install_error("echo $$ > '" + pidfile.string() + "'; exec sleep 600"); });
  const int pid = read_pid(pidfile);
  // Real time passes here but the manual clock stands still, so the limit must not come any
  // nearer.
  EXPECT_EQ(result.wait_for(150ms), std::future_status::timeout);
  // 179 s are just short of the limit, and the one second added below makes exactly 180 s, the
  // 180000 ms of the message.
  clock.advance(179s);
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << "not before 180 s";
  clock.advance(1s);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "TIMEOUT:install exceeded 180000ms");
  // A process that was killed but not reaped would still have an entry, so waiting until it is
  // gone checks both.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "killed and reaped";
}

TEST_F(Install, AChattyInstallerIsReadWhileItRuns) {
  // Megabytes on both streams; the clock stands still, so a stalled child
  // would never end.
  auto result = std::async(std::launch::async, [&] {
    // Each stream gets far more than a pipe can hold, one after the other. Reading either stream
    // to its end before touching the other would block for good, so both have to be drained
    // together.
    return install_error("head -c 2000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2; exit 2");
  });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  // Standard error comes first in the text, and its unbroken run of b fills all 300 characters, so
  // no a is left.
  EXPECT_EQ(result.get(), "OTHER:" + std::string(300, 'b'));
}

TEST_F(Install, InstallersThatCannotStartSayWhy) {
  hevc::Installer missing;
  // The name has no slash and matches no program, so the start itself fails; the system's error 2
  // becomes NOT_FOUND.
  missing.program = "nk-no-such-installer";
  EXPECT_EQ(failure_text([&] { hevc::run_appx_install(package(), missing, clock); }),
            "NOT_FOUND:nk-no-such-installer: No such file or directory (os error 2)");
  hevc::Installer denied;
  denied.program = (dir / "not-executable").string();
  // The file exists but has no execute permission. Starting it gives error 13, which is reported
  // as PERMISSION and not as a missing program.
  write_file(denied.program, "#!/bin/sh\n");
  EXPECT_EQ(failure_text([&] { hevc::run_appx_install(package(), denied, clock); }),
            "PERMISSION:" + denied.program + ": Permission denied (os error 13)");
}

TEST(InstallTexts, ExitStatusAndCondensing) {
  EXPECT_EQ(hevc::exit_status_text(1), "exit code: 1");
  // This is the largest value printed in decimal. From the top bit on, the status is negative as a
  // signed 32-bit number and is printed in hexadecimal, the usual form of Windows error codes; so
  // -1 becomes 0xffffffff.
  EXPECT_EQ(hevc::exit_status_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(hevc::exit_status_text(0x80070005), "exit code: 0x80070005");
  EXPECT_EQ(hevc::exit_status_text(-1), "exit code: 0xffffffff");
  // White space beyond ASCII is condensed too: here an ideographic space, and in the next check a
  // line separator. Blanks at either end are dropped, so a text of nothing else becomes empty.
  EXPECT_EQ(hevc::condense_output("  \t \xe3\x80\x80 "), "");
  EXPECT_EQ(hevc::condense_output(" a \n\n b\xe2\x80\xa8 c "), "a b c");
  EXPECT_EQ(hevc::condense_output(std::string(400, 'x')), std::string(300, 'x'));
}

TEST(StoreBuild, AWindowsAppsComponentInAnyCaseMarksAStoreInstall) {
  // A whole path component has to equal the name, apart from letter case. Longer names that merely
  // contain it, shorter ones and a file with an extension do not count, while a path that consists
  // of the name alone does.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/pelu-tv", false},
      {"/opt/WindowsApps/pelu/pelu-tv", true},
      {"/mnt/c/Program Files/windowsapps/Pelu_1.8.0_x64/pelu-tv", true},
      {"/srv/WINDOWSAPPS/pelu-tv", true},
      {"/srv/WindowsAppsBackup/pelu-tv", false},
      {"/srv/MyWindowsApps/pelu-tv", false},
      {"/srv/WindowsApp/pelu-tv", false},
      {"/srv/pelu/WindowsApps.exe", false},
      {"WindowsApps", true},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(hevc::in_store_install(path), expected) << path;
  EXPECT_FALSE(hevc::is_store_build()) << "the test program is no store installation";
}

}  // namespace
}  // namespace nk::test
