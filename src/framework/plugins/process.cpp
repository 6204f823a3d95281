// Ending and restarting the program from a page.
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include <climits>

namespace nk::fw::plugins {

Plugin process() {
  Plugin p;
  p.name = "process";
  auto table = std::make_shared<detail::CommandTable>();
  (*table)["exit"] = [](const InvocationPtr& inv) {
    std::int64_t code = detail::opt_int(inv->args(), "code").value_or(0);
    if (code < INT_MIN || code > INT_MAX) throw detail::Refusal(errors::kBadExitCode);
    // Answer first: once the loop ends, the reply could no longer reach the page.
    inv->resolve(nullptr);
    inv->app().request_exit(static_cast<int>(code));
  };
  (*table)["restart"] = [](const InvocationPtr& inv) {
    inv->resolve(nullptr);
    inv->app().request_restart();
  };
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

}  // namespace nk::fw::plugins
