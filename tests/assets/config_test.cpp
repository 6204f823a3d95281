// The compiled-in configuration: the endpoint map and its scrambling, the two
// script-only plugins, the application context, and the generator's refusal of
// a broken configuration.
#include "assets/support.hpp"
#include "lib/app_config.hpp"
#include "lib/endpoints.hpp"
#include "lib/scramble.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The order counts: it is compared with the order of the members in the generated script.
const std::vector<std::string> kEndpointKeys = {"edge",  "api",        "app",  "people",    "nkApi",
                                                "nkEpg", "denyHeader", "site", "minVersion"};

// The span takes its length from the string, so a zero byte among the scrambled bytes does not cut
// it short.
std::string unscramble_text(const std::string& stored) {
  return app_lib::unscramble_str(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
}

// Uses the seed of the compiled-in configuration, the one unscramble_str() has to undo, so the
// tests can make stored forms of their own.
std::string scramble_text(const std::string& plain) {
  auto bytes = app_lib::scramble::apply(plain, app_lib::config::kScrambleSeed);
  return std::string(bytes.begin(), bytes.end());
}

// The JSON between "Object.freeze(" and ");".
ordered_json script_object(const std::string& script) {
  const std::string head = "window.__nkE = Object.freeze(", tail = ");";
  // These checks do not stop the function. If the script has another form, the cutting or the
  // parsing below throws and the test fails there.
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_GE(script.size(), head.size() + tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail) << script;
  // The ordered type keeps the members as they were written. The plain json type would sort them
  // by name, and the order could not be tested.
  return ordered_json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

std::string base64_decode(const std::string& text) {
  // Larger than needed, as four characters give at most three bytes; it is cut to the real length
  // below.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts three bytes for each four characters, padding included, so the padding
  // is taken off here. "QQ==" reports 3 and has two "=", which leaves the single byte "A".
  std::size_t pad = text.size() >= 2 ? (text.end()[-1] == '=') + (text.end()[-2] == '=') : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

// An empty span is accepted as it is and does not count as an error.
TEST(Unscramble, EmptyInputGivesEmptyText) {
  EXPECT_EQ(app_lib::unscramble_str({}), "");
}

TEST(Unscramble, ReversesTheGeneratorsScrambling) {
  std::string long_text(1000, 'x');
  // Besides an address, the texts cover quotes and backslashes, characters of two to four bytes,
  // and one long run of the same letter.
  for (const std::string& text :
       {std::string("https://edge.pelu.tv"), std::string("a\"quoted\\value"), std::string("ünïcødé 日本 🎉"), long_text}) {
    std::string stored = scramble_text(text);
    // Without this check, a scrambling that changed nothing would pass the round trip.
    EXPECT_NE(stored, text);
    EXPECT_EQ(unscramble_text(stored), text);
  }
}

// The broken bytes are scrambled first, so that unscrambling brings back exactly these and the
// check on the plain text has to find the fault. The result is empty as a whole: "ok" followed by
// a cut sequence does not give "ok".
TEST(Unscramble, InvalidUtf8GivesEmptyText) {
  const char* cases[] = {
      "\x80",              // a lone continuation byte
      "ok\xC3",            // a sequence cut short
      "\xC0\xAF",          // an overlong "/"
      "\xE0\x80\xAF",      // another overlong form
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
      "abc\xE2\x82x",      // a broken continuation
  };
  for (const char* c : cases) EXPECT_EQ(unscramble_text(scramble_text(c)), "") << testing::PrintToString(c);
}

TEST(Endpoints, StoredBytesAreScrambledNotPlain) {
  ASSERT_EQ(app_lib::config::kEndpoints.size(), kEndpointKeys.size());
  for (const auto& e : app_lib::config::kEndpoints) {
    std::string stored(e.bytes.begin(), e.bytes.end());
    std::string plain = app_lib::unscramble_str(e.bytes);
    // An empty text has no bytes that could differ from its stored form, so it is left out of the
    // comparison.
    if (!plain.empty()) {
      EXPECT_NE(stored, plain) << e.key;
    }
  }
}

TEST(Endpoints, ScriptFreezesTheConfiguredMapInOrder) {
  const std::string script = app_lib::endpoints_script();
  ordered_json obj = script_object(script);
  ASSERT_TRUE(obj.is_object());
  // Collected into a vector, not a set, so that the comparison covers the order as well as the
  // names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  EXPECT_EQ(keys, kEndpointKeys);

  // The expected values are read from the configuration file itself, so changing an endpoint there
  // needs no change here.
  auto configured = nlohmann::json::parse(nk::test::slurp(NK_ENDPOINTS_FILE));
  for (const std::string& k : kEndpointKeys) EXPECT_EQ(obj[k], configured[k]) << k;
  // Compact: exactly what a writer without spaces produces.
  EXPECT_EQ(script, "window.__nkE = Object.freeze(" + obj.dump() + ");");
}

// on_command and on_init are callables and count as false while empty. Both plugins therefore act
// through their one script alone, without a command handler or a start-up step.
TEST(Endpoints, PluginsCarryOnlyTheirScript) {
  nk::fw::Plugin endpoints = app_lib::endpoints_plugin();
  EXPECT_EQ(endpoints.name, "nk-endpoints");
  EXPECT_EQ(endpoints.init_scripts, std::vector<std::string>{app_lib::endpoints_script()});
  EXPECT_FALSE(endpoints.on_command);
  EXPECT_FALSE(endpoints.on_init);

  nk::fw::Plugin sandbox = app_lib::sandbox_plugin();
  EXPECT_EQ(sandbox.name, "nk-sandbox-bootstrap");
  EXPECT_EQ(sandbox.init_scripts, std::vector<std::string>{"window.__NK_SANDBOX__ = null;"});
  EXPECT_FALSE(sandbox.on_command);
  EXPECT_FALSE(sandbox.on_init);
}

TEST(AppContext, IdentityAndTheHiddenFramelessMainWindow) {
  // The context must hold this same object, which is checked below by comparing the two pointers.
  auto assets = app_lib::embedded_asset_table();
  nk::fw::Context ctx = app_lib::build_app_context(assets);
  EXPECT_EQ(ctx.identity.product_name, "Pelu TV");
  EXPECT_EQ(ctx.identity.main_binary, "pelu-tv");
  EXPECT_EQ(ctx.identity.version, "1.8.0");
  EXPECT_EQ(ctx.identity.identifier, "com.pelutv.app");
  EXPECT_EQ(app_lib::config::kVersion.major, 1u);
  EXPECT_EQ(app_lib::config::kVersion.minor, 8u);
  EXPECT_EQ(app_lib::config::kVersion.patch, 0u);
  EXPECT_EQ(ctx.assets, assets);
  EXPECT_FALSE(ctx.access);  // filled by the access-list builder, not here

  // Stops the test if the count is wrong, since the next line takes a reference to the first
  // window.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const nk::fw::WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelu TV");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1300, 850));
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  // These limits and positions must be unset. The values are joined into one condition, so a
  // failure says that one of them is set but not which.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.shadow);
  EXPECT_FALSE(w.visible || w.decorations || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar ||
               w.drag_drop_enabled || w.zoom_hotkeys_enabled || w.incognito);
  // Alpha is the lowest byte: the colour 0B0F14 followed by FF for opaque. The icon test below
  // expects the same colour in its corners.
  EXPECT_EQ(w.background_rgba, 0x0B0F14FFu);
}

// The asset source may be null here, because only the plugin configuration is read.
TEST(AppContext, UpdaterKeyIsTheWholePublicKeyFile) {
  nk::fw::Context ctx = app_lib::build_app_context(nullptr);
  ASSERT_EQ(ctx.plugin_config.size(), 1u);
  ASSERT_EQ(ctx.plugin_config["updater"].size(), 1u);
  std::string pubkey = ctx.plugin_config["updater"]["pubkey"].get<std::string>();
  // 152 characters are 38 groups of four, so at most 114 bytes. That is the whole key file with
  // its comment line, as the comparison with the file shows, and not the bare key.
  EXPECT_EQ(pubkey.size(), 152u);
  std::string file = nk::test::slurp(fs::path(NK_SOURCE_DIR) / "config/updater.pub");
  EXPECT_EQ(base64_decode(pubkey), file);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key", 0), 0u);
}

TEST(AppContext, UpdateFeedIsStoredScrambled) {
  const auto app = nlohmann::json::parse(nk::test::slurp(fs::path(NK_SOURCE_DIR) / "config/app.json"));
  const std::string feed = app["updater"]["feed"];
  // Unscrambling must give the address in app.json exactly. The search below then makes sure that
  // a piece of it cannot be read in the stored bytes.
  EXPECT_EQ(app_lib::unscramble_str(app_lib::config::kUpdateFeed), feed);
  const std::string stored(app_lib::config::kUpdateFeed.begin(), app_lib::config::kUpdateFeed.end());
  EXPECT_EQ(stored.find("pelu"), std::string::npos) << "not in the program as plain text";
}

TEST(AppContext, WindowIconIsAnOpaquePinkInitialOnTheBackground) {
  nk::fw::Context ctx = app_lib::build_app_context(nullptr);
  const auto& px = ctx.window_icon_rgba;
  ASSERT_EQ(px.size(), 32u * 32u * 4u);
  // Pixels are stored row by row with four bytes each. The pixel at x 10, y 20 starts at (20 * 32
  // + 10) * 4 = 2600, with red, green and blue first and alpha at offset 3.
  auto rgb = [&](int x, int y) {
    std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::uint32_t(px[i]) << 16 | std::uint32_t(px[i + 1]) << 8 | px[i + 2];
  };
  int opaque = 0, pink = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each comparison adds 0 or 1, so the sums count pixels.
      opaque += px[static_cast<std::size_t>((y * 32 + x) * 4 + 3)] == 255;
      pink += rgb(x, y) == 0xEC92E5;
    }
  EXPECT_EQ(opaque, 32 * 32);
  // Opposite corners lie outside the letter and must show the plain background.
  EXPECT_EQ(rgb(0, 0), 0x0B0F14u);
  EXPECT_EQ(rgb(31, 31), 0x0B0F14u);
  EXPECT_GT(pink, 60);  // the letter itself, not a stray pixel
  EXPECT_EQ(rgb(10, 20), 0xEC92E5u);  // the stem of the P
}

// gen_config fails the build, with a message naming the fault, rather than
// compiling a configuration that would misbehave at run time.
TEST(GenConfig, RefusesBrokenConfiguration) {
  const fs::path config = fs::path(NK_SOURCE_DIR) / "config";
  // The real configuration is parsed once, and each case changes a copy. The cases therefore start
  // from a valid state and do not depend on their order.
  const auto base_app = nlohmann::json::parse(nk::test::slurp(config / "app.json"));
  const auto base_endpoints = nlohmann::json::parse(nk::test::slurp(config / "endpoints.json"));
  struct Case {
    const char* name;
    // Receives the two JSON documents and the text of the key file, and changes them in place
    // before they are written out.
    std::function<void(nlohmann::json& app, nlohmann::json& endpoints, std::string& pub)> mutate;
    const char* message;  // nullptr: accepted
  };
  // The "unchanged" row shows that the copied configuration is accepted, so a refusal in a later
  // row comes from that row's change. Versions may carry a pre-release and a build part, but need
  // three numbers without leading zeros.
  const Case cases[] = {
      {"unchanged", [](auto&, auto&, auto&) {}, nullptr},
      {"pre-release version", [](auto& a, auto&, auto&) { a["version"] = "1.8.0-beta.1+build.5"; }, nullptr},
      {"two-part version", [](auto& a, auto&, auto&) { a["version"] = "1.8"; }, "MAJOR.MINOR.PATCH"},
      {"leading zero", [](auto& a, auto&, auto&) { a["version"] = "01.8.0"; }, "semantic version"},
      {"unknown window member",
       [](auto& a, auto&, auto&) { a["windows"][0]["transparentt"] = false; }, "unknown member \"transparentt\""},
      {"wrong member type", [](auto& a, auto&, auto&) { a["windows"][0]["width"] = "1300"; }, "windows[0].width"},
      {"short colour",
       [](auto& a, auto&, auto&) { a["windows"][0]["backgroundColor"] = "#0B0F1"; }, "#RRGGBB"},
      {"repeated label", [](auto& a, auto&, auto&) { a["windows"].push_back(a["windows"][0]); }, "share the label"},
      {"missing endpoint", [](auto&, auto& e, auto&) { e.erase("site"); }, "endpoint \"site\""},
      {"extra endpoint", [](auto&, auto& e, auto&) { e["extra"] = "x"; }, "unknown endpoint \"extra\""},
      {"endpoint not a text", [](auto&, auto& e, auto&) { e["api"] = 1; }, "endpoint \"api\""},
      {"scramble seed not hex", [](auto& a, auto&, auto&) { a["endpointScramble"] = "0xZZ"; }, "endpointScramble"},
      {"not a minisign key", [](auto&, auto&, auto& p) { p = "untrusted comment: x\nnot-base64!\n"; }, "Base64"},
      {"no comment line", [](auto&, auto&, auto& p) { p = p.substr(p.find('\n') + 1); }, "minisign public-key file"},
      {"update feed not a text", [](auto& a, auto&, auto&) { a["updater"]["feed"] = 1; }, "updater.feed"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that an out.cpp from an accepted case cannot be taken for the
    // output of the next.
    nk::test::ScratchDir dir;
    auto app = base_app;
    auto endpoints = base_endpoints;
    std::string pub = nk::test::slurp(config / "updater.pub");
    c.mutate(app, endpoints, pub);
    nk::test::spill(dir.path() / "app.json", app.dump(2));
    nk::test::spill(dir.path() / "endpoints.json", endpoints.dump(2));
    // The key file is not among the arguments below. It has to lie in this folder for the
    // generator to pick it up, and the two cases that damage the key depend on that.
    nk::test::spill(dir.path() / "updater.pub", pub);
    auto r = nk::test::run_program({NK_GEN_CONFIG, "--app", (dir.path() / "app.json").string(), "--endpoints",
                                    (dir.path() / "endpoints.json").string(), "--out", (dir.path() / "out.cpp").string()},
                                   dir.path());
    if (!c.message) {
      EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.output;
      EXPECT_TRUE(fs::exists(dir.path() / "out.cpp")) << c.name;
    } else {
      // Exactly 1 is expected, so a crash with another code does not pass for a refusal.
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
      // A refusal must leave no output behind, or a later build step could find and compile it.
      EXPECT_FALSE(fs::exists(dir.path() / "out.cpp")) << c.name;
    }
  }
}
