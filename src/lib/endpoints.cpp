#include "lib/endpoints.hpp"

#include "lib/app_config.hpp"
#include "lib/scramble.hpp"

#include <stdexcept>

namespace app_lib {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string unscramble_str(std::span<const std::uint8_t> stored) {
  std::vector<std::uint8_t> plain = scramble::apply(stored.data(), stored.size(), config::kScrambleSeed);
  std::string out(plain.begin(), plain.end());
  if (!valid_utf8(out)) return {};
  return out;
}

std::string endpoints_script() {
  // Ordered: the pages' object lists the members in the configured order.
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const config::ScrambledText& e : config::kEndpoints) map[std::string(e.key)] = unscramble_str(e.bytes);
  return "window.__nkE = Object.freeze(" + map.dump() + ");";
}

nk::fw::Plugin endpoints_plugin() {
  nk::fw::Plugin p;
  p.name = "nk-endpoints";
  try {
    p.init_scripts.push_back(endpoints_script());
  } catch (const std::exception&) {
    throw std::runtime_error("valid plugin");
  }
  return p;
}

nk::fw::Plugin sandbox_plugin() {
  nk::fw::Plugin p;
  p.name = "nk-sandbox-bootstrap";
  // The JSON of the sandbox kind, which is always none here.
  p.init_scripts.push_back("window.__NK_SANDBOX__ = null;");
  return p;
}

}  // namespace app_lib
