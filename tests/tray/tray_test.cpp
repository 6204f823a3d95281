/*
 * Builds the tray against a fake application and a scripted host, then checks the menu, the icon
 * clicks and the rule that closing the window hides it. build_tray hands its callbacks to the
 * host, which keeps them; a test calls one as a real tray would, then reads the result from the
 * window's flags, the application's events and its exit codes. Failures and the timing of the
 * icon's registration must be set on the host before build_tray runs, and the callbacks can be
 * used only after it.
 */
#include "tray/close_to_tray.hpp"
#include "support/fake_app.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

using namespace app_lib::tray;
using nk::test::FakeApp;
using nk::test::FakeWindow;

namespace {

// A tray host whose steps can be made to fail, and which hands the handlers
// back to the test so that clicks and menu choices can be simulated.
class ScriptedBackend final : public TrayBackend {
public:
  // Each is returned by its own step after that step has recorded its arguments; an empty one
  // means the step succeeded.
  std::optional<std::string> menu_error, image_error, icon_error;
  std::vector<MenuEntry> entries;
  // Empty until create_menu has run, so calling it before build_tray throws
  // std::bad_function_call.
  std::function<void(const std::string&)> on_item;
  std::function<void(const IconEvent&)> on_icon;
  std::function<void(bool, const std::string&)> on_connection;
  // Whether the host takes the registration at once (most tests) or later.
  bool shows_at_once = true;
  std::string icon_id, tooltip;
  std::size_t png_size = 0;

  std::optional<std::string> create_menu(const std::vector<MenuEntry>& e,
                                         std::function<void(const std::string&)> cb) override {
    entries = e;
    on_item = std::move(cb);
    return menu_error;
  }
  std::optional<std::string> decode_icon(const std::vector<unsigned char>& png) override {
    png_size = png.size();
    return image_error;
  }
  std::optional<std::string> build_icon(const std::string& id, const std::string& tip,
                                        std::function<void(const IconEvent&)> cb,
                                        std::function<void(bool, const std::string&)> connection) override {
    icon_id = id;
    tooltip = tip;
    on_icon = std::move(cb);
    on_connection = std::move(connection);
    // The report arrives while build_icon is still running, so the caller must be ready for it
    // before build_icon returns. A host with icon_error set reports nothing.
    if (!icon_error && shows_at_once) on_connection(true, {});
    return icon_error;
  }
};

struct TrayFixture : ::testing::Test {
  FakeApp app;
  // Refers to a window that app owns, so app must be declared first. The reference would dangle if
  // a test removed or replaced the "main" window.
  FakeWindow& main = app.add_window("main");
  ScriptedBackend backend;

  // A FakeWindow starts hidden, while the toggle and close tests start from a window on screen.
  void SetUp() override { main.visible = true; }
  // Needs an earlier build_tray call, because the looked-up flag is used without a null check.
  bool flag() { return app.states().try_get<app_lib::CloseToTrayFlag>()->enabled.load(); }
};

}  // namespace

TEST_F(TrayFixture, MenuHasTheElevenEntriesInOrder) {
  ASSERT_FALSE(build_tray(app, backend));
  std::vector<std::string> ids;
  // Flattening an entry to one string lets a single comparison cover order, ids, labels and the
  // places of the separators.
  for (auto& e : backend.entries) ids.push_back(e.separator ? "-" : e.id + "=" + e.text);
  EXPECT_EQ(ids, (std::vector<std::string>{"show_hide=Show / Hide window", "-", "nav:/livetv=Live TV",
                                           "nav:/movies=Movies", "nav:/series=Series", "nav:/search=Search",
                                           "nav:/epg=Guide", "-", "nav:/settings=Settings", "-", "quit=Quit"}));
  EXPECT_EQ(backend.entries.back().accelerator, std::optional<std::string>("CmdOrCtrl+Q"));
  EXPECT_EQ(backend.icon_id, "main");
  EXPECT_EQ(backend.tooltip, "Pelu TV");
  // A lower bound shows that real image data reached the host without tying the test to the icon's
  // exact size.
  EXPECT_GT(backend.png_size, 100u);
  EXPECT_TRUE(flag());
}

TEST_F(TrayFixture, MenuOrImageFailureEndsTheBuildButTheFlagIsRegistered) {
  backend.menu_error = "no menu";
  EXPECT_EQ(build_tray(app, backend), std::optional<std::string>("no menu"));
  EXPECT_TRUE(app.states().has<app_lib::CloseToTrayFlag>());

  // A second application and host keep the first failed build's flag and callbacks out of this
  // one. Here the menu step succeeds and the image step ends the build.
  FakeApp other;
  other.add_window("main");
  ScriptedBackend b2;
  b2.image_error = "bad png";
  EXPECT_EQ(build_tray(other, b2), std::optional<std::string>("bad png"));
}

TEST_F(TrayFixture, MenuItemsNavigateToggleAndQuit) {
  ASSERT_FALSE(build_tray(app, backend));
  // Hidden first, so that the navigation entry itself has to bring the window back.
  main.visible = false;
  backend.on_item("nav:/epg");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "nk:tray:navigate");
  EXPECT_EQ(app.events[0].second, "/epg");

  backend.on_item("nav:");  // exactly the prefix: the empty route
  EXPECT_EQ(app.events.back().second, "");

  backend.on_item("Quit");  // ids are compared exactly
  backend.on_item("unknown");
  EXPECT_TRUE(app.exit_codes.empty());
  backend.on_item("quit");
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});

  // The navigation above left the window visible and not minimised, so this toggle hides it.
  backend.on_item("show_hide");
  EXPECT_FALSE(main.visible);
}

TEST_F(TrayFixture, OnlyALeftButtonReleaseToggles) {
  ASSERT_FALSE(build_tray(app, backend));
  struct Case {
    IconEvent ev;
    bool toggles;
  } cases[] = {
      {{IconEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{IconEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{IconEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{IconEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{IconEventKind::Move, MouseButton::Left, ButtonState::Up}, false},
      {{IconEventKind::Leave, MouseButton::Left, ButtonState::Up}, false},
      {{IconEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
  };
  for (const auto& c : cases) {
    bool before = main.visible;
    backend.on_icon(c.ev);
    EXPECT_EQ(main.visible != before, c.toggles);
    // Puts the window back so that each case starts visible; otherwise a case that toggled would
    // change what the next one starts from.
    main.visible = before;
  }
}

TEST_F(TrayFixture, ToggleRestoresAMinimisedWindowInsteadOfHidingIt) {
  IconEvent click{IconEventKind::Click, MouseButton::Left, ButtonState::Up};
  ASSERT_FALSE(build_tray(app, backend));
  backend.on_icon(click);  // visible, not minimised: hide
  EXPECT_FALSE(main.visible);
  backend.on_icon(click);  // hidden: show, unminimise, focus
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  // Set directly rather than through minimize(), which would be recorded. The window now counts as
  // both visible and minimised, so visibility alone can't decide what the toggle does.
  main.minimized = true;
  main.calls.clear();
  backend.on_icon(click);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
}

TEST_F(TrayFixture, FailingWindowOperationsDoNotStopTheNextOnes) {
  ASSERT_FALSE(build_tray(app, backend));
  main.visible = false;
  main.failing = {"unminimize", "show"};
  backend.on_item("nav:/settings");
  // FakeWindow records a name before it throws, so this lists attempts: the two refused operations
  // are followed by set_focus, and the route is still emitted.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_EQ(app.events.back().second, "/settings");
}

TEST_F(TrayFixture, CloseHidesWhileTheFlagIsOnEveryTime) {
  ASSERT_FALSE(build_tray(app, backend));
  // Two rounds show that hiding uses up neither the close listener nor the flag. Each round adds
  // one event, hence the two expected below.
  for (int i = 0; i < 2; ++i) {
    main.visible = true;
    main.request_close();
    EXPECT_FALSE(main.closed);
    EXPECT_FALSE(main.visible);
  }
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[1].first, "nk:tray:hidden-to-tray");
  EXPECT_TRUE(app.events[1].second.is_null());

  // Nothing is rebuilt after the flag changes, so the close listener has to read it at each close
  // instead of keeping the value from build time.
  app.states().try_get<app_lib::CloseToTrayFlag>()->enabled = false;
  main.request_close();
  EXPECT_TRUE(main.closed);
  EXPECT_EQ(app.events.size(), 2u);
  EXPECT_TRUE(app.exit_codes.empty());  // a close is not an exit request
}

TEST_F(TrayFixture, WithoutATrayHostTheWindowClosesNormally) {
  backend.icon_error = "no StatusNotifier host on the session bus";
  // Unlike a menu or image error, an icon error is not returned: the build counts as done, only
  // without hiding on close.
  EXPECT_FALSE(build_tray(app, backend));
  // With no listener nothing can prevent the close, so the window closes although the flag is
  // still on.
  EXPECT_EQ(main.listener_count(), 0u);
  EXPECT_TRUE(flag());
  main.request_close();
  EXPECT_TRUE(main.closed);
}

// A host that owns its name but does not show the icon in time, or drops it
// later, leaves the window to close as if there were no tray.
TEST_F(TrayFixture, TheCloseHidesOnlyWhileTheHostShowsTheIcon) {
  backend.shows_at_once = false;
  ASSERT_FALSE(build_tray(app, backend));
  struct Step {
    std::optional<bool> connection;  // what the host says first, if anything
    bool hidden;
  };
  // The latest report decides. Before any report the window closes; after that false closes, true
  // hides, and a second false and true show that the host can drop the icon and regain it.
  const Step steps[] = {{std::nullopt, false}, {false, false}, {true, true}, {false, false}, {true, true}};
  for (const auto& step : steps) {
    if (step.connection) backend.on_connection(*step.connection, "the tray host did not show the icon");
    // The previous step left the window either hidden or closed, so both flags are reset before
    // the next close.
    main.visible = true;
    main.closed = false;
    main.request_close();
    EXPECT_EQ(main.closed, !step.hidden) << step.connection.value_or(-1);
    EXPECT_EQ(main.visible, !step.hidden);
  }
}

TEST(TrayNoWindow, BuildsWithoutCloseHandlerWhenThereIsNoMainWindow) {
  FakeApp app;
  ScriptedBackend backend;
  EXPECT_FALSE(build_tray(app, backend));
  backend.on_item("nav:/livetv");  // still emits
  EXPECT_EQ(app.events.size(), 1u);
}
