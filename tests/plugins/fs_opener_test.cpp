// The file system plugin's writes and the opener's checks, held against the
// program's scopes, with the refusal texts the pages see.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/internal.hpp"
#include "framework/plugins/plugins.hpp"

#include <sys/stat.h>

namespace nk::test {
namespace {

using fw::Json;
namespace d = fw::plugins::detail;

class FsTest : public ::testing::Test {
protected:
  // The ids handed to call() are looked up in this map, so it has to be filled before the first
  // command runs.
  void SetUp() override { app.ctx.scopes = program_scopes(); }
  Reply run(const std::string& cmd, Json args) { return call(plugin, app, cmd, std::move(args), {8}); }

  FakeApp app;
  fw::Plugin plugin = fw::plugins::fs();
};

TEST_F(FsTest, WritesFilesDirectlyInsideTheLocalDataFolder) {
  fs::path target = app.dirs().local_data / "hevc.appx";
  // The length is passed because the bytes hold a NUL: built from the literal alone, the string
  // would stop after "PK" and test two bytes instead of four.
  auto r = run("write_file", {{"path", target.string()}, {"data", d::base64_encode(std::string("PK\0\3", 4))}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(target), std::string("PK\0\3", 4));
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing of the temporary file is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(app.dirs().local_data))
    if (e.is_regular_file()) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FsTest, RefusesPathsOutsideTheScope) {
  // The subfolder really exists, so a write into it is refused for its depth and not because the
  // folder is missing.
  fs::create_directories(app.dirs().local_data / "sub");
  fs::create_directory_symlink(app.dirs().data, app.dirs().local_data / "to-data");
  const std::string local = app.dirs().local_data.string();
  // Three of these reach the data folder: directly, through "..", and through the link. The last
  // two begin with the local data folder as text, so comparing prefixes would let them in. The
  // bare local data folder is refused as well, since the pattern asks for one entry below it.
  for (const std::string& path : {app.dirs().data.string() + "/x.bin", local + "/sub/x.bin", local + "/../data/x.bin",
                                  local + "/to-data/x.bin", std::string("x.bin"), std::string("/tmp/x.bin"), local}) {
    auto r = run("write_file", {{"path", path}, {"data", d::base64_encode("x")}});
    EXPECT_FALSE(r.ok) << path;
    // The refusal repeats the path as the page wrote it, not the place it resolves to.
    EXPECT_EQ(r.error, "forbidden path: " + path);
  }
  EXPECT_FALSE(fs::exists(app.dirs().data / "x.bin"));
  // Without the scope nothing is admitted, not even the local data folder.
  auto none = call(plugin, app, "write_file", {{"path", local + "/y.bin"}, {"data", ""}}, {});
  EXPECT_EQ(none.error, "forbidden path: " + local + "/y.bin");
}

TEST_F(FsTest, NeverWritesThroughALinkAtTheTarget) {
  // The link itself lies inside the scope while its target lies outside. The test asks for a
  // failure and an untouched target, and leaves the refusal text open.
  fs::path outside = app.dirs().data / "victim.txt";
  spit(outside, "keep");
  fs::path link = app.dirs().local_data / "link.txt";
  fs::create_symlink(outside, link);
  auto r = run("write_file", {{"path", link.string()}, {"data", d::base64_encode("overwritten")}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(slurp(outside), "keep");
}

// The id returned by open is what ties the calls together: write looks the file up by it, and
// close, a command of another plugin, releases it. This works because both plugins are called with
// the same application, which holds the table of ids.
TEST_F(FsTest, OpenWriteAndCloseInPieces) {
  fs::path target = app.dirs().local_data / "pieces.bin";
  auto opened = run("open", {{"path", target.string()}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(opened.ok) << opened.error;
  auto rid = opened.value.get<std::uint64_t>();
  for (const char* part : {"one-", "two-", "three"}) {
    auto w = run("write", {{"rid", rid}, {"data", d::base64_encode(part)}});
    ASSERT_TRUE(w.ok) << w.error;
    // The reply counts decoded bytes, not Base64 characters: "one-" gives 4 although its encoded
    // text is 8 characters long.
    EXPECT_EQ(w.value, std::strlen(part));
  }
  fw::Plugin resources = fw::plugins::core_resources();
  EXPECT_TRUE(call(resources, app, "close", {{"rid", rid}}).ok);
  EXPECT_EQ(slurp(target), "one-two-three");
  // After the close the id is unknown, and the lookup fails even when there are no bytes to write.
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", ""}}).error, "unknown file id");
  // Reading is not offered.
  EXPECT_EQ(run("open", {{"path", target.string()}, {"options", {{"read", true}}}}).error,
            "files can only be opened for writing");
}

TEST_F(FsTest, AppendAddsToTheFile) {
  fs::path target = app.dirs().local_data / "log.txt";
  // The earlier content tells the two outcomes apart: appending gives "ab", replacing would give
  // "b".
  spit(target, "a");
  auto r = run("write_file", {{"path", target.string()}, {"data", d::base64_encode("b")}, {"options", {{"append", true}}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(target), "ab");
}

// A second name of a file outside the scope must not carry writes there, by
// any of the ways a page writes.
TEST_F(FsTest, NeverWritesAFileWithMoreThanOneHardLink) {
  fs::path outside = app.dirs().data / "victim.txt";
  spit(outside, "keep");
  fs::path link = app.dirs().local_data / "hard.txt";
  // A hard link has no target to resolve: its path lies inside the scope and looks like a plain
  // file. What gives it away is the link count, which is 2 from here on.
  fs::create_hard_link(outside, link);
  const std::string refusal = "forbidden path: " + link.string() + " has more than one hard link";
  struct Case {
    const char* what;
    const char* cmd;
    Json options;
  } cases[] = {
      {"whole file", "write_file", Json::object()},
      {"append", "write_file", {{"append", true}}},
      {"existing file only", "write_file", {{"create", false}}},
      {"open for writing", "open", {{"write", true}, {"create", true}, {"truncate", true}}},
      {"open for appending", "open", {{"append", true}}},
  };
  for (const auto& c : cases) {
    // One set of arguments serves both commands; the open cases are refused before any write could
    // follow, whatever "data" holds.
    auto r = run(c.cmd, {{"path", link.string()}, {"data", d::base64_encode("overwritten")}, {"options", c.options}});
    EXPECT_EQ(r.error, refusal) << c.what;
    // The content is checked as well as the error, because an open that truncated first and looked
    // at the link count afterwards would report the refusal and still leave the file empty.
    EXPECT_EQ(slurp(outside), "keep") << c.what;
  }
  // Once the file has one name again, it is written as any other.
  fs::remove(outside);
  auto again = run("write_file", {{"path", link.string()}, {"data", d::base64_encode("mine")}, {"options", {{"append", true}}}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(slurp(link), "keepmine");
}

// ---- opener ---------------------------------------------------------------------

class OpenerTest : public ::testing::Test {
protected:
  void SetUp() override { app.ctx.scopes = program_scopes(); }
  // The scope is chosen for each call because the opener uses two: 6 holds the address patterns, 7
  // the folders.
  Reply run(const std::string& cmd, Json args, std::uint64_t scope) {
    return call(plugin, app, cmd, std::move(args), {scope});
  }
  // Makes a page call that is handed straight to the check functions, so a test can look at the
  // address or path they return without opening anything.
  FakeInvocation inv(std::uint64_t scope) {
    return FakeInvocation(app, "plugin:opener|x", Json::object(), {scope});
  }

  FakeApp app;
  fw::Plugin plugin = fw::plugins::opener();
};

TEST_F(OpenerTest, RefusesLinksOutsideItsScope) {
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {{{"url", "mailto:someone@example.com"}}, "Not allowed to open url mailto:someone@example.com"},
      {{{"url", "tel:+331234"}}, "Not allowed to open url tel:+331234"},
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "not a url"}}, "Not allowed to open url not a url"},
      {{{"url", "mailto:a@b.c"}, {"with", "thunderbird"}}, "Not allowed to open url mailto:a@b.c with thunderbird"},
  };
  // The last case names an application too, yet gets the scope's refusal: an address outside the
  // scope is turned down as such, before the rule on named applications has its say.
  for (const auto& c : cases) EXPECT_EQ(run("open_url", c.args, 6).error, c.error) << c.args.dump();
}

// What the opener admits reaches the desktop (here the test log that stands
// in for it), with the application asked for.
TEST_F(OpenerTest, HandsAdmittedAddressesToTheDesktop) {
  TempDir tmp;
  fs::path log = tmp.path() / "opened";
  fw::TestSwitches switches;
  switches.opener_log = log.string();
  // The switches are held outside the fixture, so they are cleared again below before the results
  // are checked; otherwise later tests would go on writing to this log.
  fw::set_test_switches(std::move(switches));
  auto web = run("open_url", {{"url", "https://example.com/a b"}}, 6);
  auto folder = run("open_path", {{"path", app.dirs().log.string()}}, 7);
  // An application named by the page, a planted desktop entry included, is
  // never run: only the desktop's default handler opens what is admitted.
  const std::pair<const char*, Json> named[] = {
      {"open_path", {{"path", app.dirs().log.string()}, {"with", "org.gnome.Nautilus"}}},
      {"open_url", {{"url", "https://example.com/"}, {"with", "planted-by-someone.desktop"}}},
  };
  for (const auto& [cmd, args] : named) {
    // Comparing with a std::string compares the text; two char pointers would be compared by
    // address. The command decides which scope admits the call, so what refuses it is the named
    // application.
    EXPECT_EQ(run(cmd, args, cmd == std::string("open_url") ? 6 : 7).error,
              "Not allowed to open with " + args["with"].get<std::string>() +
                  ": the desktop's default application opens it");
  }
  fw::set_test_switches({});
  EXPECT_TRUE(web.ok) << web.error;
  EXPECT_TRUE(folder.ok) << folder.error;
  // The whole log is compared, so it also shows that the two calls naming an application opened
  // nothing. The space in the address arrives as %20, and the folder as a file address of its
  // settled path.
  EXPECT_EQ(slurp(log), "https://example.com/a%20b\nfile://" + d::settle_path(app.dirs().log)->string() + "\n");
}

TEST_F(OpenerTest, AdmitsWebAndStoreLinks) {
  // This local name hides the call() helper for the rest of the test.
  auto call = inv(6);
  EXPECT_EQ(d::opener_checked_url(call, "https://example.com/a b", std::nullopt), "https://example.com/a%20b");
  EXPECT_EQ(d::opener_checked_url(call, "ms-windows-store://pdp/?ProductId=X", std::nullopt),
            "ms-windows-store://pdp/?ProductId=X");
}

TEST_F(OpenerTest, OpensOnlyTheLogAndDataFolders) {
  auto call = inv(7);
  EXPECT_EQ(d::opener_checked_path(call, app.dirs().log.string(), std::nullopt), *d::settle_path(app.dirs().log));
  EXPECT_EQ(d::opener_checked_path(call, app.dirs().data.string(), std::nullopt), *d::settle_path(app.dirs().data));
  // The vault lies inside an admitted folder and is still refused: scope 7 names the two folders
  // without a wildcard, so their contents are not covered.
  for (const std::string& p : {app.dirs().local_data.string(), app.dirs().data.string() + "/vault", std::string("/"),
                               std::string("logs")}) {
    EXPECT_EQ(run("open_path", {{"path", p}}, 7).error, "Not allowed to open path " + p);
    EXPECT_EQ(run("open_path", {{"path", p}, {"with", "nautilus"}}, 7).error, "Not allowed to open path " + p + " with nautilus");
  }
}

}  // namespace
}  // namespace nk::test
