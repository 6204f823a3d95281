#pragma once
// The command dispatcher: the program's 36 commands by exact name, their
// arguments decoded by key in declaration order, run on the event loop or as a
// task of the async runtime, and answered with JSON or an error text.
#include "framework/framework.hpp"

namespace app_lib {

// The handler given to the framework. Returns false for an unknown name.
nk::fw::InvokeHandler invoke_handler();

}  // namespace app_lib
