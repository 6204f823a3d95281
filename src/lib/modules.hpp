#pragma once
// The modules the shell links, in the order their states are registered and
// their exit steps run.
#include "shared/module.hpp"

#include <vector>

namespace app_lib {

const std::vector<Module>& linked_modules();

// The shell's own command (sandbox_runtime).
Module shell_module();

}  // namespace app_lib
