// The endpoint script built from a map whose values hold everything a writer
// could get wrong: quotes, backslashes, control characters, line separators,
// script-closing markup, an empty value. The program under test is compiled
// against that map (an alternate endpoints file), exactly as a deployment
// pointing at another server would be.
#include "assets/support.hpp"
#include "lib/endpoints.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

const std::string kHead = "window.__nkE = Object.freeze(";
const std::string kTail = ");";

ordered_json fixture() { return ordered_json::parse(nk::test::slurp(NK_TRICKY_ENDPOINTS)); }

}  // namespace

TEST(EndpointsEscaping, ScriptHoldsTheValuesAsValidJson) {
  const std::string script = app_lib::endpoints_script();
  ASSERT_EQ(script.rfind(kHead, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - kTail.size()), kTail);
  ordered_json obj = ordered_json::parse(script.substr(kHead.size(), script.size() - kHead.size() - kTail.size()));
  ordered_json expected = fixture();
  ASSERT_EQ(obj.size(), 9u);
  for (const auto& [k, v] : expected.items()) EXPECT_EQ(obj[k], v) << k;
  // The line break and the control character are escapes, not raw bytes.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script.find('\x01'), std::string::npos);
}

// The real test of "valid": a JavaScript engine runs the script as the page
// would, and the object it leaves is the configured one, frozen.
TEST(EndpointsEscaping, NodeRunsTheScriptAndFindsAFrozenObject) {
  if (!nk::test::program_on_path("node")) GTEST_SKIP() << "node not installed";
  nk::test::ScratchDir dir;
  nk::test::spill(dir.path() / "init.js", app_lib::endpoints_script());
  nk::test::spill(dir.path() / "check.js", R"JS(
const fs = require('fs');
const vm = require('vm');
const sandbox = { window: {} };
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);
const e = sandbox.window.__nkE;
'use strict';
let assigned = true;
try { e.edge = 'changed'; assigned = e.edge === 'changed'; } catch (_) { assigned = false; }
process.stdout.write(JSON.stringify({ frozen: Object.isFrozen(e), assigned, keys: Object.keys(e), value: e }));
)JS");
  auto r = nk::test::run_program({"node", (dir.path() / "check.js").string(), (dir.path() / "init.js").string()},
                                 dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  auto out = ordered_json::parse(r.output);
  EXPECT_TRUE(out["frozen"].get<bool>());
  EXPECT_FALSE(out["assigned"].get<bool>());
  ordered_json expected = fixture();
  std::vector<std::string> keys;
  for (const auto& [k, v] : expected.items()) keys.push_back(k);
  EXPECT_EQ(out["keys"].get<std::vector<std::string>>(), keys);
  EXPECT_EQ(out["value"], expected);
}
