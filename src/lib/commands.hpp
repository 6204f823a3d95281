#pragma once
// The program's 36 commands: looked up by exact name, decoded and run either
// at once on the event-loop thread ("loop") or as a detached task of the async
// runtime ("async"), and answered with a JSON value or an error text.
#include "framework/framework.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace app_lib {

enum class Runs { Loop, Async };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The table, in byte order of the names.
std::span<const CommandInfo> command_list();
// Byte-exact, case-sensitive; none for any other name.
const CommandInfo* find_command(std::string_view name);

// Runs one call of a page. False (and no reply) when the name is not one of
// the program's commands; true otherwise, whatever the outcome.
bool dispatch_command(nk::fw::InvocationPtr inv);

// Whether an executable at this path lies in a Microsoft Store installation:
// one of its components is "WindowsApps", in any letter case.
bool in_store_install(const std::filesystem::path& exe);

}  // namespace app_lib
