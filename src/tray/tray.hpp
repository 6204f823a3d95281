#pragma once
// The tray icon with its menu, the main window's toggle and close-to-tray.
// The tray host itself sits behind TrayBackend so that the handlers can be
// driven by tests without a desktop.
#include "framework/framework.hpp"
#include "shared/module.hpp"
#include "tray/close_to_tray.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::tray {

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;
};

// The eleven entries of the tray menu, in order.
const std::vector<MenuEntry>& menu_entries();

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// What the tray needs of the desktop. Each step returns an error text on failure.
class TrayBackend {
public:
  virtual ~TrayBackend() = default;
  virtual std::optional<std::string> create_menu(const std::vector<MenuEntry>& entries,
                                                 std::function<void(const std::string& id)> on_item) = 0;
  virtual std::optional<std::string> decode_icon(const std::vector<unsigned char>& png) = 0;
  // Shows the icon with its tooltip; fails when no tray host can show it.
  // The host's word comes later, on the event-loop thread: on_connection
  // (true) once it shows the icon, (false, why) when it has not within
  // kHostWait or when it drops the icon afterwards.
  virtual std::optional<std::string> build_icon(const std::string& id, const std::string& tooltip,
                                                std::function<void(const IconEvent&)> on_icon,
                                                std::function<void(bool, const std::string&)> on_connection) = 0;
};

// How long a tray host has to show the icon before the tray counts as absent.
inline constexpr unsigned kHostWaitMs = 5000;

// Events to the pages: the route a menu entry asks for (its payload, a text),
// and that closing the main window hid it to the tray instead (no payload).
inline constexpr std::string_view kNavigateEvent = "nk:tray:navigate";
inline constexpr std::string_view kHiddenToTrayEvent = "nk:tray:hidden-to-tray";

// The desktop's tray (StatusNotifier through libayatana-appindicator).
std::unique_ptr<TrayBackend> system_backend();

// Registers CloseToTrayFlag, builds the menu and the icon and installs the
// close handler. A menu or image failure is returned; a missing tray host only
// disables close-to-tray.
std::optional<std::string> build_tray(nk::fw::App& app, TrayBackend& backend);

void on_tray_menu_event(nk::fw::App& app, std::string_view id);
void on_tray_icon_event(nk::fw::App& app, const IconEvent& event);
void toggle_main_window(nk::fw::App& app);
void tray_navigate(nk::fw::App& app, const std::string& route);

// The module: set_close_to_tray and the flag it writes.
Module module();

// The stored tray image (PNG).
const std::vector<unsigned char>& icon_png();

}  // namespace app_lib::tray
