// The pure routines: argument builders, option lookup, socket names, mpv's
// request lines and reply scan, and the texts of start failures.
#include "external_player/external_player.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace ep = app_lib::external_player;
using Args = std::vector<std::string>;

namespace {

// The program's own options come first, so a "--" from the page (after
// which everything is a title) cannot push them out of option parsing.
TEST(PlayerArgs, MpvBuilderDropsReservedOptionsAndPutsItsOwnFirst) {
  const std::string ipc = "--input-ipc-server=P";
  // Reserved options are dropped wherever they stand, even after a title or after "--", as the
  // last and the fourth case show. Matching is case-sensitive, and the bare --input-ipc-server
  // stays while its "=" form goes.
  const std::vector<std::pair<Args, Args>> cases = {
      {{"--idle", "--idle=once", "--input-ipc-server=x", "--input-ipc-server-path=y", "--fs", "T"},
       {ipc, "--idle=yes", "--force-window=immediate", "--fs", "T"}},
      // Only the exact forms go.
      {{"--input-ipc-server", "--idle-x", "--Idle", "T"},
       {ipc, "--idle=yes", "--force-window=immediate", "--input-ipc-server", "--idle-x", "--Idle", "T"}},
      {{}, {ipc, "--idle=yes", "--force-window=immediate"}},
      {{"T", "--idle"}, {ipc, "--idle=yes", "--force-window=immediate", "T"}},
      {{"--", "T"}, {ipc, "--idle=yes", "--force-window=immediate", "--", "T"}},
      {{"--fs", "--", "--input-ipc-server=x"}, {ipc, "--idle=yes", "--force-window=immediate", "--fs", "--"}},
  };
  // The loop shares one source line among the cases, so the printed input is what tells a failing
  // case apart.
  for (const auto& [in, out] : cases) EXPECT_EQ(ep::build_mpv_args(in, "P"), out) << ::testing::PrintToString(in);
}

// Only the exact --play-and-exit is removed, again at any position; a different case or an added
// "=1" passes through untouched.
TEST(PlayerArgs, VlcBuilderPutsTheSingleInstanceOptionsFirst) {
  const std::vector<std::pair<Args, Args>> cases = {
      {{"--play-and-exit", "--fullscreen", "T"}, {"--one-instance", "--no-playlist-enqueue", "--fullscreen", "T"}},
      {{"--Play-and-exit", "--play-and-exit=1", "T"},
       {"--one-instance", "--no-playlist-enqueue", "--Play-and-exit", "--play-and-exit=1", "T"}},
      {{}, {"--one-instance", "--no-playlist-enqueue"}},
      {{"T", "--play-and-exit"}, {"--one-instance", "--no-playlist-enqueue", "T"}},
      {{"--", "T"}, {"--one-instance", "--no-playlist-enqueue", "--", "T"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ep::build_vlc_args(in), out) << ::testing::PrintToString(in);
}

// The prefix carries its "=", so "--user-agent=" yields an empty value while a bare "--user-agent"
// yields none. The value is all that follows the prefix, which keeps later "=" signs and spaces.
TEST(PlayerArgs, FindArgValueTakesTheFirstMatchOnly) {
  struct Case {
    Args args;
    const char* prefix;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{"--referrer=a", "--referrer=b"}, "--referrer=", "a"},
      {{"--user-agent="}, "--user-agent=", ""},
      {{"--user-agent"}, "--user-agent=", std::nullopt},
      {{"--User-Agent=x"}, "--user-agent=", std::nullopt},
      {{"x", "--user-agent=UA 1.0, with=signs", "T"}, "--user-agent=", "UA 1.0, with=signs"},
      {{}, "--referrer=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ep::find_arg_value(c.args, c.prefix), c.value) << ::testing::PrintToString(c.args);
}

TEST(PlayerArgs, PipeNamesCarryPidTimeAndACounter) {
  using namespace std::chrono;
  // The sum converts to the clock's own duration only where system_clock ticks in nanoseconds, as
  // in libstdc++; a coarser clock would not compile here. The name then shows 1700000000 seconds
  // and 123 ns as 1700000000000000123.
  const auto wall = system_clock::time_point(seconds(1'700'000'000) + nanoseconds(123));
  EXPECT_EQ(ep::mpv_pipe_name("/run/user/1000/nk-mpv", 4242, wall, 7),
            "/run/user/1000/nk-mpv/nk-mpv-4242-1700000000000000123-7");
  EXPECT_EQ(ep::mpv_pipe_name("/d", 1, system_clock::time_point(-seconds(5)), 0), "/d/nk-mpv-1-0-0")
      << "a clock before 1970 reads as 0";

  // The counter grows by one per name; names of one moment still differ.
  const std::string a = ep::new_mpv_pipe_name("/d", wall), b = ep::new_mpv_pipe_name("/d", wall);
  // new_mpv_pipe_name takes no pid, so the expected prefix uses that of the test process.
  const std::string prefix = "/d/nk-mpv-" + std::to_string(::getpid()) + "-1700000000000000123-";
  // These must be ASSERTs: the arithmetic below cuts off prefix.size() characters and parses the
  // rest, which makes sense only once the prefix has matched.
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  ASSERT_EQ(b.rfind(prefix, 0), 0u) << b;
  // Compares the two counters with each other, so the test holds whatever number the counter had
  // reached before.
  EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}

TEST(MpvIpcLines, LoadfileRequestsAreExactJsonLines) {
  struct Case {
    std::optional<std::string> ua, ref;
    bool index;
    const char* line;
  };
  // Empty strings count as absent, and the -1 index appears only when options follow it and the
  // flag is set. The %n% form gives mpv the value's length, so the comma in "a,b=c" (5 bytes) does
  // not start a new option. Lengths are taken before JSON escaping: the quoted referrer is 9 + 3 =
  // 12 bytes, without its backslashes.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, R"({"command":["loadfile","http://h/a b","replace"]})"},
      {std::nullopt, std::nullopt, false, R"({"command":["loadfile","http://h/a b","replace"]})"},
      {"", "", true, R"({"command":["loadfile","http://h/a b","replace"]})"},
      {"abc", std::nullopt, true, R"({"command":["loadfile","http://h/a b","replace",-1,"user-agent=%3%abc"]})"},
      {"abc", std::nullopt, false, R"({"command":["loadfile","http://h/a b","replace","user-agent=%3%abc"]})"},
      // Lengths count bytes: é is two.
      {"a,b=c", "\xc3\xa9", true,
       R"({"command":["loadfile","http://h/a b","replace",-1,"user-agent=%5%a,b=c,referrer=%2%)" "\xc3\xa9" R"("]})"},
      {std::nullopt, "http://r/\"q\"", true,
       R"({"command":["loadfile","http://h/a b","replace",-1,"referrer=%12%http://r/\"q\""]})"},
  };
  // The newline is part of the request, since mpv reads its JSON commands line by line.
  for (const auto& c : cases)
    EXPECT_EQ(ep::mpv_loadfile_command("http://h/a b", c.ua, c.ref, c.index), std::string(c.line) + "\n") << c.line;
}

TEST(MpvIpcLines, ReplyScanFindsTheFirstErrorOtherThanSuccess) {
  // Each line is judged alone, so events and successes are passed over until an error turns up. An
  // empty error string still counts as an error, but a number, a null or an array does not. A last
  // line without a newline is read if its JSON is complete; the one cut off before its closing
  // brace is ignored.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"{\"data\":null,\"request_id\":0,\"error\":\"success\"}\n", std::nullopt},
      {"{\"event\":\"start-file\"}\n{\"error\":\"success\"}\n", std::nullopt},
      {"{\"error\":\"success\"}\n{\"error\":\"invalid parameter\"}\n", "invalid parameter"},
      {"{\"error\":\"\"}", ""},
      {"not json at all", std::nullopt},
      {"{\"error\":\"success\"}\r\n{\"error\":\"property unavailable\"", std::nullopt},
      {"{\"error\":\"success\"}\r\n{\"error\":\"property unavailable\"}", "property unavailable"},
      {"{\"error\":7}\n{\"error\":null}\n[\"error\"]\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reply, error] : cases) EXPECT_EQ(ep::mpv_reply_error(reply), error) << reply;
}

TEST(StartFailures, CategoryFollowsTheSystemError) {
  // ENOTDIR joins ENOENT because a path that runs through a plain file leads to no program either.
  // Codes outside the two named groups fall to OTHER. The wording and numbers are those of Linux
  // with glibc, so another C library may need other texts.
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "NOT_FOUND:No such file or directory (os error 2)"},
      {ENOTDIR, "NOT_FOUND:Not a directory (os error 20)"},
      {EACCES, "PERMISSION:Permission denied (os error 13)"},
      {EPERM, "PERMISSION:Operation not permitted (os error 1)"},
      {ENOEXEC, "OTHER:Exec format error (os error 8)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ep::spawn_error_text(code), text);
}

TEST(StartFailures, VersionLinesNameTheirPlayer) {
  // A name alone is not enough: "mpv" without anything after it gives no kind, and neither does
  // the upper-case "MPV 1.0". VLC is known by two wordings. Output from some other program, such
  // as a shell's complaint about an option, must give no kind rather than a guess.
  const std::pair<const char*, std::optional<ep::PlayerKind>> cases[] = {
      {"mpv 0.35.1 Copyright \xc2\xa9 2000-2023 mpv/MPlayer/mplayer2 projects", ep::PlayerKind::mpv},
      {"VLC version 3.0.24 Vetinari (3.0.24-rc1-0-g6de05adcba)", ep::PlayerKind::vlc},
      {"VLC media player 3.0.18 Vetinari", ep::PlayerKind::vlc},
      {"mpv", std::nullopt},
      {"MPV 1.0", std::nullopt},
      {"sh: 0: Illegal option --", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(ep::player_kind_of_version(line), kind) << line;
}

}  // namespace
