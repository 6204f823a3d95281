#pragma once
// The operator's endpoint map as the pages see it ("window.__nkE"), and the
// sandbox bootstrap ("window.__NK_SANDBOX__"): two plugins whose only part is
// a document-start script.
#include "framework/framework.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace app_lib {

// Unscrambles one stored text. A result that is not valid UTF-8 gives the
// empty text.
std::string unscramble_str(std::span<const std::uint8_t> stored);

// "nk-endpoints": sets the frozen endpoint object before any page script.
nk::fw::Plugin endpoints_plugin();

// The script alone, for tests and for the plugin.
std::string endpoints_script();

// "nk-sandbox-bootstrap": there is no packaging sandbox on this platform, so
// the pages always see null.
nk::fw::Plugin sandbox_plugin();

}  // namespace app_lib
