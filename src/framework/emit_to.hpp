#pragma once
// Events for one window. App::emit broadcasts to every window; an event whose
// payload names something only one window may use (a loopback session token)
// goes to that window alone.
//
// Header-only, so that modules can use it without linking the GTK side of the
// framework.
#include "framework/framework.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace nk::fw {

// Any thread. Sends the event to the window with this label when it exists at
// the moment of sending, and to no other. False (nothing sent) for a name that
// App::emit refuses.
inline bool emit_to(App& app, std::string label, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return false;
  // Windows are touched on the GTK thread only; the lookup happens there too,
  // so a window closed meanwhile is simply not found.
  app.run_on_main([&app, label = std::move(label), event = std::string(event), payload] {
    if (Window* w = app.window(label)) w->dispatch(event, payload);
  });
  return true;
}

// The same for a payload whose keys keep the order they were written in.
inline bool emit_to(App& app, std::string label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) return false;
  app.run_on_main([&app, label = std::move(label), event = std::string(event),
                   text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
    if (Window* w = app.window(label)) w->dispatch_json_text(event, text);
  });
  return true;
}

// To every window, as App::emit sends, for a payload whose keys keep the
// order they were written in.
inline bool emit_to_all(App& app, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) return false;
  app.run_on_main([&app, event = std::string(event),
                   text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
    for (Window* w : app.windows()) w->dispatch_json_text(event, text);
  });
  return true;
}

}  // namespace nk::fw
