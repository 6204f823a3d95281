// The framework's own families as the pages call them (window, app, event,
// path), and the process plugin.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/plugins.hpp"

namespace nk::test {
namespace {

using fw::Json;

// Sends commands to each plugin through call, then checks the reply and what the application
// double recorded. Commands that ask for something show it in the reply's value; commands that act
// show it in fields such as maximized, events or exit_codes. A refused command comes back as ok
// false with an error text. Each test builds its own FakeApp and plugin, so the tests do not
// depend on their order.
TEST(AppFamily, AnswersFromTheIdentity) {
  FakeApp app;
  auto p = fw::plugins::core_app();
  EXPECT_EQ(call(p, app, "name").value, "Pelu TV");
  EXPECT_EQ(call(p, app, "version").value, "1.8.0");
  EXPECT_EQ(call(p, app, "identifier").value, "com.pelutv.app");
  EXPECT_TRUE(call(p, app, "framework_version").value.is_string());
}

TEST(WindowFamily, ActsOnTheCallingWindowOrTheOneNamed) {
  FakeApp app;
  auto& main = app.add_window("main");
  auto& other = app.add_window("other");
  auto p = fw::plugins::core_window();
  // With no label in the arguments the command lands on main, the calling window here.
  ASSERT_TRUE(call(p, app, "toggle_maximize").ok);
  EXPECT_TRUE(main.maximized);
  EXPECT_EQ(call(p, app, "is_maximized").value, true);
  ASSERT_TRUE(call(p, app, "minimize", {{"label", "other"}}).ok);
  EXPECT_TRUE(other.minimized);
  EXPECT_FALSE(main.minimized);
  EXPECT_EQ(call(p, app, "is_fullscreen").value, false);
  EXPECT_EQ(call(p, app, "inner_size").value, Json({{"width", 1300}, {"height", 850}}));
  EXPECT_EQ(call(p, app, "get_all_windows").value, Json::array({"main", "other"}));
  // A label that matches no window is an error, with no fallback to the calling window.
  EXPECT_EQ(call(p, app, "is_visible", {{"label", "gone"}}).error, "window not found");
}

TEST(WindowFamily, CloseGoesThroughTheCloseHandlers) {
  FakeApp app;
  auto& w = app.add_window("main");
  bool asked = false;
  // The handler must be registered before close is called; it answers through the event, which it
  // gets by reference.
  w.on_event([&](fw::WindowEvent& ev) {
    if (ev.kind != fw::WindowEventKind::CloseRequested) return;
    asked = true;
    ev.prevent_close();  // close-to-tray hides instead
  });
  auto p = fw::plugins::core_window();
  // The command succeeds even when a handler stops the close. Only the closed field tells whether
  // the window really went.
  ASSERT_TRUE(call(p, app, "close").ok);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(w.closed);
}

TEST(WindowFamily, ResizeDragsTakeTheEdgeNames) {
  FakeApp app;
  auto& w = app.add_window("main");
  auto p = fw::plugins::core_window();
  ASSERT_TRUE(call(p, app, "start_resize_dragging", {{"value", "SouthEast"}}).ok);
  ASSERT_TRUE(call(p, app, "start_resize_dragging", {{"value", "North"}}).ok);
  EXPECT_EQ(w.resize_edges, (std::vector<fw::ResizeEdge>{fw::ResizeEdge::SouthEast, fw::ResizeEdge::North}));
  EXPECT_EQ(call(p, app, "start_resize_dragging", {{"value", "Up"}}).error, "invalid resize direction: Up");
}

TEST(WindowFamily, ResizesReachTheWindowsOwnPage) {
  FakeApp app;
  auto& main = app.add_window("main");
  auto& other = app.add_window("other");
  auto p = fw::plugins::core_window();
  // The hook runs for both windows, so a resize of main could reach the wrong page and the last
  // check would catch it.
  p.on_window_created(app, main);
  p.on_window_created(app, other);
  main.fire(fw::WindowEventKind::Resized);
  ASSERT_FALSE(main.dispatched.empty());
  EXPECT_EQ(main.dispatched[0].first, "nk://resize");
  EXPECT_EQ(main.dispatched[0].second, (fw::Json{{"height", 850}, {"width", 1300}}));
  EXPECT_TRUE(other.dispatched.empty());
}

TEST(EventFamily, EmitsValidNamesOnly) {
  FakeApp app;
  auto p = fw::plugins::core_event();
  ASSERT_TRUE(call(p, app, "emit", {{"event", "nk:locale-changed"}, {"payload", {{"code", "fr"}}}}).ok);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].second, Json({{"code", "fr"}}));
  auto bad = call(p, app, "emit", {{"event", "x\");alert(1);//"}});
  // The refused name must leave no event behind, so the count below stays at 1.
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(app.events.size(), 1u);
  EXPECT_TRUE(call(p, app, "listen", {{"event", "nk:tray:navigate"}}).value.is_number());
}

TEST(PathFamily, DirectoriesAndPathText) {
  FakeApp app;
  auto p = fw::plugins::core_path();
  // A directory can be given by number or by name, and both forms must lead to the application's
  // own folders.
  EXPECT_EQ(call(p, app, "resolve_directory", {{"directory", 17}}).value, app.dirs().log.string());  // AppLog
  EXPECT_EQ(call(p, app, "resolve_directory", {{"directory", "AppData"}}).value, app.dirs().data.string());
  EXPECT_EQ(call(p, app, "resolve_directory", {{"directory", "AppLocalData"}, {"path", "a/b"}}).value,
            (app.dirs().local_data / "a" / "b").string());
  // A path that steps up with .. is refused; it is not resolved to a neighbour of the data folder.
  EXPECT_FALSE(call(p, app, "resolve_directory", {{"directory", "AppData"}, {"path", "../x"}}).ok);
  EXPECT_FALSE(call(p, app, "resolve_directory", {{"directory", 999}}).ok);

  // join glues the parts together and then normalizes: /a, b/, ../c and d.txt make
  // /a/b/../c/d.txt, where .. cancels b and leaves /a/c/d.txt. A later part with a leading slash
  // does not start over, unlike with std::filesystem's operator/, so a and /b give a/b. extname
  // takes the last suffix without its dot, so c.tar.gz gives gz.
  struct Case {
    const char* cmd;
    Json args;
    Json expected;
  } cases[] = {
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/b"}}}, "a/b"},
      {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "file"}}, "."},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
  };
  for (const auto& c : cases) {
    auto r = call(p, app, c.cmd, c.args);
    EXPECT_TRUE(r.ok) << c.cmd << " " << r.error;
    EXPECT_EQ(r.value, c.expected) << c.cmd << " " << c.args.dump();
  }
}

TEST(ProcessPlugin, ExitAnswersFirstThenEndsWithTheCode) {
  FakeApp app;
  auto p = fw::plugins::process();
  auto r = call(p, app, "exit", {{"code", 3}});
  EXPECT_TRUE(r.ok);
  // The fake only records the code, so the process lives on and the same plugin can be asked to
  // restart.
  EXPECT_EQ(app.exit_codes, std::vector<int>{3});
  EXPECT_TRUE(call(p, app, "restart").ok);
  EXPECT_EQ(app.restarts, 1);
}

}  // namespace
}  // namespace nk::test
