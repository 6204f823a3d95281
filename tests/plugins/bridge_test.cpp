// The backend's check of a bridge message: size and depth are refused before
// the text is parsed, and only a call in the relay's form passes.
#include "framework/errors.hpp"
#include "framework/internal.hpp"

#include <gtest/gtest.h>

namespace nk::test {
namespace {

namespace bd = fw::detail;
namespace errors = fw::errors;

// Feeds texts to decode_message and looks at which side of the returned variant is filled: a
// std::string is the refusal, a BridgeMessage is a call that passed. One table holds the refusals
// and another the calls with their expected fields, while nested builds texts that sit exactly at
// the depth limit or beyond it.
std::string nested(std::size_t levels) {
  // The object itself is the first level, so three levels give {"c":"x","a":[[]]}. levels must be
  // at least 1, since the unsigned subtraction would wrap at 0.
  return "{\"c\":\"x\",\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(BridgeMessage, RefusesWhatIsNotACallWithItsText) {
  struct Case {
    const char* what;
    std::string text;
    std::string_view refusal;
  } cases[] = {
      {"not JSON", "{\"c\":", errors::kMalformedMessage},
      {"not an object", "[\"x\"]", errors::kMalformedMessage},
      {"no command", "{\"a\":{}}", errors::kMalformedMessage},
      {"a command that is no text", "{\"c\":1,\"a\":{}}", errors::kMalformedMessage},
      {"one level too deep", nested(errors::kMaxMessageDepth + 1), errors::kMessageTooDeep},
      {"far too deep", nested(30000), errors::kMessageTooDeep},
      {"too large", "{\"c\":\"x\",\"a\":\"" + std::string(errors::kMaxMessageBytes, 'x') + "\"}",
       errors::kMessageTooLarge},
  };
  for (const auto& c : cases) {
    auto out = bd::decode_message(c.text);
    // std::get throws on the wrong alternative, so the test has to stop here if the message
    // passed.
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.what;
    EXPECT_EQ(std::get<std::string>(out), c.refusal) << c.what;
  }
}

TEST(BridgeMessage, PassesCallsUpToTheBounds) {
  struct Case {
    const char* what;
    std::string text;
    std::string command;
    bool bytes;
    fw::Json args;
  } cases[] = {
      {"arguments", R"({"c":"plugin:app|name","a":{"k":[1,"]]]"]}})", "plugin:app|name", false, {{"k", {1, "]]]"}}}},
      {"no arguments", R"({"c":"sandbox_runtime"})", "sandbox_runtime", false, fw::Json::object()},
      {"a bytes body", R"({"c":"upload","b":true})", "upload", true, nullptr},
      {"brackets in texts", R"({"c":"x","a":{"s":"[[[[{{{{\"[["}})", "x", false, {{"s", "[[[[{{{{\"[["}}},
  };
  for (const auto& c : cases) {
    auto out = bd::decode_message(c.text);
    // The refusal is fetched only when the check fails, which is when the variant holds a string.
    ASSERT_TRUE(std::holds_alternative<bd::BridgeMessage>(out)) << c.what << ": " << std::get<std::string>(out);
    const auto& m = std::get<bd::BridgeMessage>(out);
    EXPECT_EQ(m.command, c.command) << c.what;
    EXPECT_EQ(m.bytes, c.bytes) << c.what;
    // Without "a" the arguments are an empty object, but with "b":true they are null.
    EXPECT_EQ(m.args, c.args) << c.what;
  }
  auto deepest = bd::decode_message(nested(errors::kMaxMessageDepth));
  EXPECT_TRUE(std::holds_alternative<bd::BridgeMessage>(deepest));
  // 8u << 20 is 8,388,608 letters, so the size limit must lie above that.
  std::string big = "{\"c\":\"x\",\"a\":\"" + std::string(8u << 20, 'x') + "\"}";
  EXPECT_TRUE(std::holds_alternative<bd::BridgeMessage>(bd::decode_message(big)));
}

}  // namespace
}  // namespace nk::test
