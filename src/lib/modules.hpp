#pragma once
// The modules the shell links, in the order their states are registered and
// their exit steps run.
#include "shared/module.hpp"

#include <vector>

namespace app_lib {

const std::vector<Module>& linked_modules();

// The shell's own commands (sandbox_runtime, is_store_build).
Module shell_module();

}  // namespace app_lib
