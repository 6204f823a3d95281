#include "lib/dispatch.hpp"

#include "lib/commands.hpp"

namespace app_lib {

nk::fw::InvokeHandler invoke_handler() { return [](nk::fw::InvocationPtr inv) { return dispatch_command(std::move(inv)); }; }

}  // namespace app_lib
