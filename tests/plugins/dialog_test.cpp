// The dialog plugin's read-back of chosen files: only a path the user picked in a dialog of
// this run is read, whatever path a page names, and the bytes arrive as they are on disk.
// The chooser itself is the desktop's; a test switch stands in for the user's pick.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/internal.hpp"
#include "framework/plugins/plugins.hpp"

#include <cstdlib>

namespace nk::test {
namespace {

using fw::Json;
namespace d = fw::plugins::detail;

class DialogTest : public ::testing::Test {
protected:
  void TearDown() override { fw::set_test_switches({}); }
  Reply run(const std::string& cmd, Json args) { return call(plugin, app, cmd, std::move(args)); }
  Reply pick(const fs::path& p, bool multiple = false) {
    fw::TestSwitches switches;
    switches.dialog_pick = p.string();
    fw::set_test_switches(std::move(switches));
    return run("open", {{"options", {{"multiple", multiple}}}});
  }

  FakeApp app;
  TempDir dir;
  fw::Plugin plugin = fw::plugins::dialog();
};

TEST_F(DialogTest, ReadsBackTheChosenFileAsItsBytes) {
  const fs::path file = dir.path() / "list one.m3u";
  const std::string bytes = std::string("#EXTM3U\n#EXTINF:-1,Caf\xc3\xa9\n\xff\x00tail", 30);
  spit(file, bytes);
  auto chosen = pick(file);
  ASSERT_TRUE(chosen.ok) << chosen.error;
  EXPECT_EQ(chosen.value, Json(file.string()));
  auto r = run("read_chosen", {{"path", file.string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(d::base64_decode(r.value.at("data").get<std::string>()), bytes);
  EXPECT_EQ(r.value.at("size"), bytes.size());
}

TEST_F(DialogTest, RefusesEveryPathThatWasNotChosen) {
  const fs::path chosen = dir.path() / "a.m3u";
  const fs::path other = dir.path() / "b.m3u";
  spit(chosen, "#EXTM3U\n");
  spit(other, "secret");
  ASSERT_TRUE(pick(chosen, true).ok);
  for (const std::string& path : {other.string(), (dir.path() / "." / "a.m3u").string(), std::string("a.m3u"),
                                  dir.path().string() + "/../" + dir.path().filename().string() + "/a.m3u"}) {
    auto r = run("read_chosen", {{"path", path}});
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.error, "the file was not chosen in a dialog") << path;
  }
  EXPECT_TRUE(run("read_chosen", {{"path", chosen.string()}}).ok);
}

TEST_F(DialogTest, RefusesAChosenFileAbove64MiB) {
  const fs::path big = dir.path() / "big.m3u";
  spit(big, "");
  fs::resize_file(big, 64ull * 1024 * 1024 + 1);
  ASSERT_TRUE(pick(big).ok);
  auto r = run("read_chosen", {{"path", big.string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the file is larger than 67108864 bytes");
}

}  // namespace
}  // namespace nk::test
