#pragma once
// The program's command table, assembled from the modules' own entries:
// looked up by exact name, decoded and run either at once on the event-loop
// thread ("loop") or as a detached task of the async runtime ("async"), and
// answered with a JSON value or an error text.
#include "framework/framework.hpp"
#include "shared/module.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

struct TableEntry {
  const CommandEntry* command;
  const Module* module;
};

class CommandTable {
public:
  // Throws std::logic_error naming the fault when the modules' entries are
  // not a valid table: a name twice, a name that is empty or not a command
  // name, an entry without a grant or with a permission the access list does
  // not know.
  explicit CommandTable(const std::vector<Module>& modules);

  // In byte order of the names.
  std::span<const TableEntry> entries() const { return entries_; }
  // Byte-exact, case-sensitive; none for any other name.
  const TableEntry* find(std::string_view name) const;

private:
  std::vector<TableEntry> entries_;
};

// The first fault of these modules' entries, or none.
std::optional<std::string> check_modules(const std::vector<Module>& modules);

// The table of the linked modules, built once.
const CommandTable& command_table();

// Runs one call of a page against a table. False (and no reply) when the name
// is not one of its commands; true otherwise, whatever the outcome.
bool dispatch_command(const CommandTable& table, nk::fw::InvocationPtr inv);
bool dispatch_command(nk::fw::InvocationPtr inv);

// The handler given to the framework.
nk::fw::InvokeHandler invoke_handler();

}  // namespace app_lib
