// gen_config: compiles the application configuration (config/app.json, the
// operator's endpoint map and the updater's public key) into a C++ source of
// constants. Nothing of it is read at run time: every value is checked here,
// so a bad configuration fails the build, not the program's start.
//
//   gen_config --app config/app.json --endpoints config/endpoints.json --out FILE
#include "tool_util.hpp"

#include "lib/scramble.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <iostream>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using nk::tools::append_literal;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// The order in which the pages' endpoint object lists its members.
constexpr std::array<std::string_view, 9> kEndpointKeys = {"edge",  "api",        "app",  "people",    "nkApi",
                                                           "nkEpg", "denyHeader", "site", "minVersion"};

void only_keys(const Json& obj, const std::string& where, std::initializer_list<std::string_view> allowed) {
  if (!obj.is_object()) fail(where + " must be an object");
  for (const auto& [k, v] : obj.items()) {
    bool ok = false;
    for (auto a : allowed) ok = ok || a == k;
    if (!ok) fail("unknown member \"" + k + "\" in " + where);
  }
}

std::string text(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) fail(where + "." + key + " must be a text");
  return it->get<std::string>();
}

// ---- semantic version ------------------------------------------------------

struct Semver {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

bool numeric_ok(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

bool identifiers_ok(std::string_view s, bool pre) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    if (pre && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Semver parse_semver(const std::string& v) {
  Semver out;
  std::string_view s = v;
  std::size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    out.build = std::string(s.substr(plus + 1));
    if (!identifiers_ok(out.build, false)) fail("version \"" + v + "\" has an invalid build part");
    s = s.substr(0, plus);
  }
  std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    out.pre = std::string(s.substr(dash + 1));
    if (!identifiers_ok(out.pre, true)) fail("version \"" + v + "\" has an invalid pre-release part");
    s = s.substr(0, dash);
  }
  std::size_t d1 = s.find('.'), d2 = d1 == std::string_view::npos ? d1 : s.find('.', d1 + 1);
  if (d2 == std::string_view::npos || s.find('.', d2 + 1) != std::string_view::npos)
    fail("version \"" + v + "\" is not MAJOR.MINOR.PATCH");
  std::string_view parts[3] = {s.substr(0, d1), s.substr(d1 + 1, d2 - d1 - 1), s.substr(d2 + 1)};
  unsigned long* dst[3] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    if (!numeric_ok(parts[i])) fail("version \"" + v + "\" is not a semantic version");
    *dst[i] = std::stoul(std::string(parts[i]));
  }
  return out;
}

// ---- colours and the window icon ---------------------------------------------

std::uint32_t parse_colour(const std::string& s, const std::string& where) {
  // "#RRGGBB" (opaque) or "#RRGGBBAA".
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') fail(where + " must be #RRGGBB or #RRGGBBAA");
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) fail(where + " must be #RRGGBB or #RRGGBBAA");
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return s.size() == 7 ? (v << 8 | 0xFF) : v;
}

// Inside the capital P, in the icon's 32-unit square.
bool in_glyph_p(double x, double y) {
  auto in_rect = [&](double x0, double y0, double x1, double y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  auto in_disc = [&](double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
  const double bowl_x = 16.5, bowl_y = 12.5;
  bool stem = in_rect(8.5, 6, 13.5, 26);
  bool outer = in_rect(8.5, 6, bowl_x, 19) || (x >= bowl_x && in_disc(bowl_x, bowl_y, 6.5));
  bool hole = in_rect(13.5, 10, bowl_x, 15) || (x >= bowl_x && in_disc(bowl_x, bowl_y, 2.5));
  return stem || (outer && !hole);
}

// 32 x 32 RGBA, rows top to bottom, every pixel opaque: the initial in the
// foreground colour on the background colour, edges smoothed by 4 x 4
// supersampling.
std::string draw_icon(const std::string& initial, std::uint32_t fg, std::uint32_t bg) {
  if (initial != "P") fail("icon.initial: only the glyph \"P\" is drawn");
  constexpr int kSize = 32, kSub = 4;
  std::string px;
  px.reserve(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx)
          hits += in_glyph_p(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
      double a = double(hits) / (kSub * kSub);
      for (int shift : {24, 16, 8}) {
        double f = (fg >> shift) & 0xFF, b = (bg >> shift) & 0xFF;
        px += static_cast<char>(static_cast<std::uint8_t>(std::lround(b + (f - b) * a)));
      }
      px += static_cast<char>(0xFF);
    }
  }
  return px;
}

// ---- the updater's key ---------------------------------------------------------

// A minisign public-key file: an "untrusted comment:" line and a key line
// holding Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
std::string updater_pubkey(const fs::path& file) {
  std::string body = nk::tools::read_file(file);
  std::size_t nl = body.find('\n');
  if (nl == std::string::npos || body.rfind("untrusted comment:", 0) != 0)
    fail(file.string() + " is not a minisign public-key file");
  std::string key_line = body.substr(nl + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  std::string raw = nk::tools::base64_decode(key_line);
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) fail(file.string() + " does not hold an Ed25519 minisign key");
  return nk::tools::base64(body);
}

// ---- windows ---------------------------------------------------------------------

struct Field {
  const char* json;
  const char* cpp;
  enum Kind { Text, Int, OptInt, Bool, Colour } kind;
};

constexpr Field kWindowFields[] = {
    {"label", "label", Field::Text},
    {"url", "url", Field::Text},
    {"title", "title", Field::Text},
    {"width", "width", Field::Int},
    {"height", "height", Field::Int},
    {"minWidth", "min_width", Field::OptInt},
    {"minHeight", "min_height", Field::OptInt},
    {"maxWidth", "max_width", Field::OptInt},
    {"maxHeight", "max_height", Field::OptInt},
    {"x", "x", Field::OptInt},
    {"y", "y", Field::OptInt},
    {"center", "center", Field::Bool},
    {"resizable", "resizable", Field::Bool},
    {"maximizable", "maximizable", Field::Bool},
    {"minimizable", "minimizable", Field::Bool},
    {"closable", "closable", Field::Bool},
    {"fullscreen", "fullscreen", Field::Bool},
    {"maximized", "maximized", Field::Bool},
    {"focus", "focus", Field::Bool},
    {"visible", "visible", Field::Bool},
    {"decorations", "decorations", Field::Bool},
    {"shadow", "shadow", Field::Bool},
    {"alwaysOnTop", "always_on_top", Field::Bool},
    {"skipTaskbar", "skip_taskbar", Field::Bool},
    {"dragDropEnabled", "drag_drop_enabled", Field::Bool},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", Field::Bool},
    {"incognito", "incognito", Field::Bool},
    {"backgroundColor", "background_rgba", Field::Colour},
};

std::string cpp_text(std::string_view s) {
  std::string out;
  append_literal(out, s);
  return out;
}

std::string render_window(const Json& w, std::size_t index) {
  std::string where = "windows[" + std::to_string(index) + "]";
  if (!w.is_object()) fail(where + " must be an object");
  std::string code = "  {\n    nk::fw::WindowConfig w;\n";
  for (const auto& [k, v] : w.items()) {
    const Field* f = nullptr;
    for (const Field& cand : kWindowFields)
      if (k == cand.json) f = &cand;
    // A member the framework does not model would be dropped silently: refuse it.
    if (!f) fail("unknown member \"" + k + "\" in " + where);
    std::string name = where + "." + k;
    std::string value;
    switch (f->kind) {
      case Field::Text:
        if (!v.is_string()) fail(name + " must be a text");
        value = "std::string(" + cpp_text(v.get<std::string>()) + ")";
        break;
      case Field::Int:
      case Field::OptInt:
        if (f->kind == Field::OptInt && v.is_null()) {
          value = "std::nullopt";
          break;
        }
        if (!v.is_number_integer() || v.get<long long>() < (f->kind == Field::Int ? 1 : -100000) ||
            v.get<long long>() > 100000)
          fail(name + " must be a whole number in range");
        value = std::to_string(v.get<long long>());
        break;
      case Field::Bool:
        if (!v.is_boolean()) fail(name + " must be true or false");
        value = v.get<bool>() ? "true" : "false";
        break;
      case Field::Colour: {
        if (!v.is_string()) fail(name + " must be a colour text");
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08Xu", parse_colour(v.get<std::string>(), name));
        value = buf;
        break;
      }
    }
    code += "    w." + std::string(f->cpp) + " = " + value + ";\n";
  }
  code += "    out.push_back(std::move(w));\n  }\n";
  return code;
}

// ---- output ----------------------------------------------------------------------

std::string render_text_array(const std::string& name, const Json& list, const std::string& where) {
  if (!list.is_array()) fail(where + " must be a list of texts");
  if (list.empty()) return "const std::span<const std::string_view> " + name + "{};\n";
  std::string code = "namespace {\nconst std::string_view " + name + "Items[] = {";
  for (const Json& item : list) {
    if (!item.is_string()) fail(where + " must be a list of texts");
    code += cpp_text(item.get<std::string>()) + ", ";
  }
  code += "};\n}  // namespace\nconst std::span<const std::string_view> " + name + " = " + name + "Items;\n";
  return code;
}

std::string render(const Json& app, const Json& endpoints, const fs::path& config_dir) {
  only_keys(app, "app.json",
            {"productName", "mainBinaryName", "version", "identifier", "build", "bundle", "windows", "icon", "updater",
             "endpointScramble"});
  std::string product = text(app, "productName", "app.json");
  std::string binary = text(app, "mainBinaryName", "app.json");
  std::string version = text(app, "version", "app.json");
  std::string identifier = text(app, "identifier", "app.json");
  Semver semver = parse_semver(version);

  const Json& build = app.value("build", Json::object());
  only_keys(build, "app.json build", {"frontendDist", "devUrl"});
  std::string dist = text(build, "frontendDist", "build");
  std::string dev_url = text(build, "devUrl", "build");
  if (dev_url.find("://") == std::string::npos || dev_url.find_first_of(" \t\r\n") != std::string::npos)
    fail("build.devUrl is not a URL");

  const Json& bundle = app.value("bundle", Json::object());
  only_keys(bundle, "app.json bundle", {"icon", "externalBin"});

  const Json& icon = app.value("icon", Json::object());
  only_keys(icon, "app.json icon", {"initial", "foreground", "background"});
  std::uint32_t bg = parse_colour(text(icon, "background", "icon"), "icon.background");
  if ((bg & 0xFF) != 0xFF) fail("icon.background must be opaque");
  std::string pixels =
      draw_icon(text(icon, "initial", "icon"), parse_colour(text(icon, "foreground", "icon"), "icon.foreground"), bg);

  const Json& updater = app.value("updater", Json::object());
  only_keys(updater, "app.json updater", {"pubkeyFile", "feed"});
  std::string pubkey = updater_pubkey(config_dir / text(updater, "pubkeyFile", "updater"));
  const std::string feed = text(updater, "feed", "updater");

  std::string seed_text = text(app, "endpointScramble", "app.json");
  std::size_t used = 0;
  std::uint64_t seed = 0;
  try {
    seed = std::stoull(seed_text, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != seed_text.size()) fail("endpointScramble must be a hexadecimal 64-bit number");

  const Json& windows = app.value("windows", Json::array());
  if (!windows.is_array() || windows.empty()) fail("app.json windows must list at least one window");

  if (!endpoints.is_object()) fail("the endpoint map must be an object");
  for (const auto& [k, v] : endpoints.items()) {
    bool known = false;
    for (auto key : kEndpointKeys) known = known || key == k;
    if (!known) fail("unknown endpoint \"" + k + "\"");
  }

  std::string c;
  c += "// Generated by gen_config from the application configuration. Do not edit.\n";
  c += "#include \"lib/app_config.hpp\"\n\n#include <optional>\n\n";
  c += "namespace app_lib::config {\n\n";
  c += "const std::string_view kProductName = " + cpp_text(product) + ";\n";
  c += "const std::string_view kMainBinary = " + cpp_text(binary) + ";\n";
  c += "const std::string_view kVersionText = " + cpp_text(version) + ";\n";
  c += "const Version kVersion = {" + std::to_string(semver.major) + ", " + std::to_string(semver.minor) + ", " +
       std::to_string(semver.patch) + ", " + cpp_text(semver.pre) + ", " + cpp_text(semver.build) + "};\n";
  c += "const std::string_view kIdentifier = " + cpp_text(identifier) + ";\n";
  c += "const std::string_view kFrontendDist = " + cpp_text(dist) + ";\n";
  c += "const std::string_view kDevUrl = " + cpp_text(dev_url) + ";\n\n";
  c += render_text_array("kBundleIcons", bundle.value("icon", Json::array()), "bundle.icon");
  c += render_text_array("kExternalBins", bundle.value("externalBin", Json::array()), "bundle.externalBin");
  c += "\nconst std::string_view kUpdaterPubkey = " + cpp_text(pubkey) + ";\n\n";

  char seed_buf[32];
  std::snprintf(seed_buf, sizeof seed_buf, "0x%016llXull", static_cast<unsigned long long>(seed));
  c += "const std::uint64_t kScrambleSeed = " + std::string(seed_buf) + ";\n\n";
  c += "namespace {\n";
  std::string entries;
  for (auto key : kEndpointKeys) {
    auto it = endpoints.find(std::string(key));
    if (it == endpoints.end() || !it->is_string()) fail("endpoint \"" + std::string(key) + "\" must be a text");
    std::vector<std::uint8_t> bytes = app_lib::scramble::apply(it->get<std::string>(), seed);
    std::string name = "kScrambled_" + std::string(key);
    if (bytes.empty()) {
      entries += "    {\"" + std::string(key) + "\", {}},\n";
      continue;
    }
    c += "constexpr std::uint8_t " + name + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) c += (i ? "," : "") + std::to_string(bytes[i]);
    c += "};\n";
    entries += "    {\"" + std::string(key) + "\", " + name + "},\n";
  }
  c += "const ScrambledText kEndpointItems[] = {\n" + entries + "};\n";
  {
    const std::vector<std::uint8_t> bytes = app_lib::scramble::apply(feed, seed);
    c += "constexpr std::uint8_t kScrambledUpdateFeed[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) c += (i ? "," : "") + std::to_string(bytes[i]);
    c += bytes.empty() ? "0};\n" : "};\n";
  }
  // A byte array, not a literal: the span over it is then a constant, set
  // before any code runs.
  c += "constexpr std::uint8_t kWindowIconBytes[] = {\n";
  for (std::size_t i = 0; i < pixels.size(); ++i)
    c += std::to_string(static_cast<std::uint8_t>(pixels[i])) + ((i + 1) % 32 ? "," : ",\n");
  c += "};\n";
  c += "}  // namespace\n\n";
  c += "const std::span<const ScrambledText> kEndpoints = kEndpointItems;\n";
  c += "const std::span<const std::uint8_t> kUpdateFeed(kScrambledUpdateFeed, " + std::to_string(feed.size()) + ");\n";
  c += "const std::span<const std::uint8_t> kWindowIcon = kWindowIconBytes;\n\n";

  c += "std::vector<nk::fw::WindowConfig> windows() {\n  std::vector<nk::fw::WindowConfig> out;\n";
  std::set<std::string> labels;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    std::string label = windows[i].is_object() ? windows[i].value("label", std::string("main")) : "";
    if (!labels.insert(label).second) fail("two windows share the label \"" + label + "\"");
    c += render_window(windows[i], i);
  }
  c += "  return out;\n}\n\n}  // namespace app_lib::config\n";
  return c;
}

Json parse_json_file(const fs::path& p) {
  try {
    return Json::parse(nk::tools::read_file(p));
  } catch (const Json::exception& e) {
    fail(p.string() + ": " + e.what());
  }
}

[[noreturn]] void usage() {
  std::cerr << "usage: gen_config --app app.json --endpoints endpoints.json --out FILE\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path app_path, endpoints_path, out_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) usage();
    if (a == "--app") app_path = argv[++i];
    else if (a == "--endpoints") endpoints_path = argv[++i];
    else if (a == "--out") out_path = argv[++i];
    else usage();
  }
  if (app_path.empty() || endpoints_path.empty() || out_path.empty()) usage();
  try {
    std::string code = render(parse_json_file(app_path), parse_json_file(endpoints_path), app_path.parent_path());
    // Unchanged output keeps its time stamp, so nothing downstream recompiles.
    if (fs::exists(out_path) && nk::tools::read_file(out_path) == code) return 0;
    nk::tools::write_file_atomic(out_path, code);
  } catch (const std::exception& e) {
    std::cerr << "gen_config: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
