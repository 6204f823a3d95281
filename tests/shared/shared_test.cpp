// Tokens, hex, the command-line check, the reaper thread and Unicode text.
#include "runtime/rt_test_helpers.hpp"
#include "shared/shared.hpp"
#include "shared/unicode_text.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

// Runs small helpers against fixed inputs and compares the exact bytes or error texts they give
// back. The plain helpers are walked through tables of cases, while two tests need real
// concurrency: tokens are drawn from two threads at once, and a child process is handed to a
// reaper thread and watched from outside through /proc. The tests share no state, so their order
// does not matter.
TEST(RandomToken, ShapeAndUniqueness) {
  std::set<std::string> seen;
  std::mutex mu;
  auto draw = [&] {
    for (int i = 0; i < 500; ++i) {
      std::string t = app_lib::random_token();
      ASSERT_EQ(t.size(), 32u);
      ASSERT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
          << t;
      // The lock covers the insert into the shared set and not the draw, so both threads can be
      // inside the generator at the same time.
      std::lock_guard lock(mu);
      seen.insert(t);
    }
  };
  std::thread a(draw), b(draw);  // each thread has its own generator
  a.join();
  b.join();
  // Two threads with 500 draws each give 1000 entries only if no token repeats. Two generators
  // seeded alike would leave just 500.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(HexLower, Cases) {
  struct Case {
    // A std::string can hold NUL bytes. The second row has to pass its length, 3, because a plain
    // literal would end at its leading zero byte.
    std::string bytes;
    std::string prefix;
    std::string expected;
  } cases[] = {
      {"abc", "", "616263"},
      {std::string("\x00\x0f\x10", 3), "", "000f10"},
      {"\xff", "", "ff"},
      {"", "kept", "kept"},
      {"\x01", "x:", "x:01"},
  };
  for (const auto& c : cases) {
    std::string out = c.prefix;
    // The digits are appended to what the string holds: "x:" and the byte 0x01 give "x:01", and
    // empty input leaves "kept" as it was.
    app_lib::hex_lower(c.bytes, out);
    EXPECT_EQ(out, c.expected);
  }
  const std::array<std::uint8_t, 4> raw{0xde, 0xad, 0xbe, 0xef};
  std::string out;
  app_lib::hex_lower(raw, out);
  EXPECT_EQ(out, "deadbeef");
}

TEST(CheckProcessArg, Cases) {
  using namespace std::string_literals;
  struct Case {
    std::string value;
    const char* label;
    // No value means the argument is accepted. When both faults are present NUL is reported, even
    // if the newline comes first, as in the row "a\nb\0c".
    std::optional<std::string> error;
  } cases[] = {
      {"", "path", std::nullopt},
      {"/usr/bin/mpv", "path", std::nullopt},
      {"--title=\"a b\" 'q' \t ümlaut \x01", "arg", std::nullopt},
      {"a\0b"s, "arg", "OTHER:arg contains NUL byte"},
      {"a\nb\0c"s, "ffmpeg path", "OTHER:ffmpeg path contains NUL byte"},
      {"a\nb", "arg", "OTHER:arg contains newline"},
      {"only\rcr", "path", "OTHER:path contains newline"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_lib::check_process_arg(c.value, c.label), c.error) << c.value;
}

// The reaper does not wait in the caller, even for a child that is still
// running, and the child leaves no zombie once it ends.
TEST(ReapChildThread, ReturnsAtOnceAndLeavesNoZombie) {
  nk::rt::Child child = nk::rt::spawn({.argv = {"sleep", "30"}, .pipe_stdout = true});
  const pid_t pid = child.pid();
  const std::string proc = "/proc/" + std::to_string(pid);
  app_lib::reap_child_thread(std::move(child));
  EXPECT_FALSE(child.valid());

  EXPECT_TRUE(fs::exists(proc)) << "the reaper must not kill; its caller already asked";
  ::kill(pid, SIGKILL);
  // A zombie keeps its /proc entry until its parent waits for it. The entry going away therefore
  // shows that the exit status was collected, not merely that the signal arrived.
  EXPECT_TRUE(nk::test::wait_until([&] { return !fs::exists(proc); }));
}

TEST(UnicodeText, LossyDecodingReplacesEachBrokenSequenceOnce) {
  // EF BF BD is U+FFFD, the replacement character. Bytes that form a valid start of a character
  // are replaced together, so the cut F0 9F at the end gives one, while C0 AF gives two.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      // A cut three-byte sequence is one replacement, the letter after it stays.
      {"\xe2\x82z", "\xef\xbf\xbdz"},
      // Overlong form, surrogate, above U+10FFFF: the lead byte alone is bad.
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"end\xf0\x9f", "end\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app_lib::utf8_lossy(in), out);
}

TEST(UnicodeText, WhiteSpaceIsUnicodes) {
  // Some literals are split before the letter a because a hex escape takes in every hex digit that
  // follows, and a is one.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n x y \x0b\x0c", "x y"},
      {"\xc2\xa0\xc2\x85\xe1\x9a\x80" "a" "\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       "a"},
      // Zero-width space (U+200B) and U+180E are not white space.
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},
      {"a\xe1\xa0\x8e", "a\xe1\xa0\x8e"},
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app_lib::trim_white_space(in), out) << in;
}

TEST(UnicodeText, FirstCharsNeverCutsACharacter) {
  // The limit counts characters, not bytes: 2 keeps the two-byte é and the t, three bytes in
  // total.
  EXPECT_EQ(app_lib::first_chars("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(app_lib::first_chars("ab", 5), "ab");
  EXPECT_EQ(app_lib::first_chars("\xf0\x9f\x8e\xac\xf0\x9f\x8e\xac", 1), "\xf0\x9f\x8e\xac");
  EXPECT_EQ(app_lib::first_chars("abc", 0), "");
}
