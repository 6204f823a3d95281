// The window-state file: what is saved, what a new start restores, and what is
// ignored (visibility, frames off every monitor, broken files).
#include "plugins/plugin_call.hpp"

#include "framework/plugins/internal.hpp"
#include "framework/plugins/plugins.hpp"

namespace nk::test {
namespace {

using fw::Json;
namespace d = fw::plugins::detail;

// Takes the window-state plugin through a start, window events and an exit, then checks its file
// and the fake window. start makes the init call before the window-created call, and exit sends
// the event on which the file is written. make passes in the check for frames on a monitor, so no
// real screen is needed. That lambda reads screen_width through this, so a plugin from make must
// not outlive the fixture.
class WindowStateTest : public ::testing::Test {
protected:
  fw::Plugin make() {
    // Only x counts: with a width of 1920, x = 100 is on the screen, while 5000 or a negative x is
    // not.
    return d::window_state_with([this](const fw::Window::Geometry& g) { return g.x >= 0 && g.x < screen_width; });
  }
  fs::path file() { return app.dirs().data / ".window-state.json"; }
  // In the tests this name hides the C library's exit, so exit(p) sends the event and the process
  // runs on.
  void exit(fw::Plugin& p) {
    fw::RunEvent ev{fw::RunEventKind::Exit, 0};
    p.on_run_event(app, ev);
  }
  // A start of the program: the plugin reads the file, then the window is created.
  FakeWindow& start(fw::Plugin& p, const std::string& label = "main") {
    p.on_init(app);
    auto& w = app.add_window(label);
    p.on_window_created(app, w);
    return w;
  }

  FakeApp app;
  int screen_width = 1920;
};

TEST_F(WindowStateTest, SavesEveryPartButVisibilityAsTwoSpaceJson) {
  auto p = make();
  auto& w = start(p);
  w.frame = {40, 30, 1000, 700};
  w.decorated = false;
  w.visible = true;
  w.fire(fw::WindowEventKind::Resized);
  exit(p);
  // The exact text also shows that visible, though set to true above, gets no entry.
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"main\": {\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false,\n"
            "    \"height\": 700,\n"
            "    \"maximized\": false,\n"
            "    \"width\": 1000,\n"
            "    \"x\": 40,\n"
            "    \"y\": 30\n"
            "  }\n"
            "}");
}

TEST_F(WindowStateTest, RestoresTheSavedStateWhenTheWindowIsCreated) {
  spit(file(), R"({"main":{"x":100,"y":50,"width":1200,"height":800,"maximized":true,"fullscreen":false,"decorated":true},
                   "other":{"x":1,"y":2,"width":3,"height":4}})");
  auto p = make();
  auto& w = start(p);
  EXPECT_EQ(w.frame.x, 100);
  EXPECT_EQ(w.frame.y, 50);
  EXPECT_EQ(w.frame.width, 1200);
  EXPECT_EQ(w.frame.height, 800);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(w.decorated);
  EXPECT_FALSE(w.visible);  // showing is left to the program
}

TEST_F(WindowStateTest, MaximisedWindowKeepsItsNormalFrame) {
  auto p = make();
  auto& w = start(p);
  w.frame = {10, 20, 1100, 760};
  w.fire(fw::WindowEventKind::Resized);
  w.maximize();
  // This frame belongs to the maximised window. Saving it would lose the normal size, so the file
  // must still hold 1100 by 760 from the first event.
  w.frame = {0, 0, 1920, 1080};
  w.fire(fw::WindowEventKind::Resized);
  exit(p);
  Json saved = Json::parse(slurp(file()))["main"];
  EXPECT_EQ(saved["maximized"], true);
  EXPECT_EQ(saved["width"], 1100);
  EXPECT_EQ(saved["height"], 760);
  EXPECT_EQ(saved["x"], 10);
}

TEST_F(WindowStateTest, FrameOffEveryMonitorKeepsOnlyItsSize) {
  // 5000 is not below the screen width of 1920, so the position is dropped and x stays 0, while
  // the size is still applied.
  spit(file(), R"({"main":{"x":5000,"y":50,"width":1000,"height":650}})");
  auto p = make();
  auto& w = start(p);
  EXPECT_EQ(w.frame.x, 0);
  EXPECT_EQ(w.frame.width, 1000);
  EXPECT_EQ(w.frame.height, 650);
}

TEST_F(WindowStateTest, BrokenOrStrangeFilesAreIgnored) {
  // One text is not JSON, one is JSON but no object, and one has the right keys with unusable
  // values: a negative width and strings for a number and a boolean.
  for (const char* text : {"not json", "[1,2]", R"({"main":{"width":-5,"height":"tall","maximized":"yes"}})"}) {
    spit(file(), text);
    auto p = make();
    // From the second pass on, the window of the pass before has to go before start adds another
    // "main".
    app.remove_window("main");
    auto& w = start(p);
    EXPECT_EQ(w.frame.width, 1300) << text;
    EXPECT_EQ(w.frame.height, 850) << text;
    EXPECT_FALSE(w.maximized) << text;
  }
}

TEST_F(WindowStateTest, WindowsClosedBeforeExitAndWindowsOfEarlierRunsAreKept) {
  spit(file(), R"({"sniffer":{"x":1,"y":2,"width":300,"height":200}})");
  auto p = make();
  auto& w = start(p);
  w.frame = {7, 8, 900, 600};
  w.fire(fw::WindowEventKind::Resized);
  w.fire(fw::WindowEventKind::Destroyed);
  // The window is gone by the time of the exit event, so its entry has to come from what the
  // plugin noted earlier.
  app.remove_window("main");
  exit(p);
  Json saved = Json::parse(slurp(file()));
  EXPECT_EQ(saved["main"]["width"], 900);
  // No window of this label was created in this run, so the entry must be carried over from the
  // file.
  EXPECT_EQ(saved["sniffer"]["width"], 300);
}

TEST_F(WindowStateTest, CommandsSaveOnRequestAndNameTheFile) {
  auto p = make();
  auto& w = start(p);
  EXPECT_EQ(call(p, app, "filename").value, ".window-state.json");
  w.frame = {1, 1, 950, 650};
  w.fire(fw::WindowEventKind::Resized);
  // Size only: the position saved is none.
  ASSERT_TRUE(call(p, app, "save_window_state", {{"flags", 1}}).ok);
  Json saved = Json::parse(slurp(file()))["main"];
  // Comparing the whole object also catches a position or flag saved beyond the two sizes.
  EXPECT_EQ(saved, Json({{"width", 950}, {"height", 650}}));
  w.frame = {0, 0, 10, 10};
  ASSERT_TRUE(call(p, app, "restore_state", {{"label", "main"}}).ok);
  EXPECT_EQ(w.frame.width, 950);
  EXPECT_EQ(call(p, app, "restore_state", {{"label", "nope"}}).error, "window not found");
}

}  // namespace
}  // namespace nk::test
