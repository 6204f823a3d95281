/*
 * Builds one sorted table from the modules' command entries and runs page calls against it. A call
 * is looked up by name, its declared parameters are checked, and the entry's body then runs either
 * in place or in a spawned coroutine; both paths end by resolving or rejecting the invocation.
 * Table entries are pointers into the modules' vector, so that vector must stay alive and
 * unchanged for as long as a table built from it is in use.
 */
#include "lib/commands.hpp"

#include "lib/modules.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace app_lib {

namespace {

// Lower-case ASCII letters and underscores only: "vault_play" passes, "vaultPlay" and "vault2" do
// not. The empty name needs its own test because all_of is true for an empty range.
bool command_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool known_grant(std::string_view grant) {
  return std::find(std::begin(grant::kAll), std::end(grant::kAll), grant) != std::end(grant::kAll);
}

// Resolves the declared parameters in their order; the first failure is the
// call's answer and the body never runs.
void decode_params(const CommandEntry& entry, Args& args) {
  for (const Param& p : entry.params) {
    switch (p.kind) {
      case Param::Kind::App:
        break;
      case Param::Kind::State:
        if (!p.managed(args.app().states())) throw DecodeError(Args::state_not_managed(args.command()));
        break;
      case Param::Kind::Arg:
        args.check(p.key, p.optional, p.check);
        break;
    }
  }
}

Json run_loop(const TableEntry& e, Args& args) {
  decode_params(*e.command, args);
  // Tested after the parameters, so a call with a bad argument gets the decoding text even when
  // the entry has no body.
  if (!e.command->loop) throw CommandError(not_available_text(e.module->what));
  return e.command->loop(args);
}

// No exception may leave the dispatcher: it runs inside a GLib callback or a
// runtime task. Every failure becomes the call's rejection text.
std::string failure_text(std::exception_ptr e) { return nk::rt::exception_text(e).value_or("OTHER:command failed"); }

template <class F>
void answer(nk::fw::Invocation& inv, F&& body) {
  try {
    inv.resolve(body());
  } catch (...) {
    inv.reject(failure_text(std::current_exception()));
  }
}

// Both parameters are taken by value: the coroutine frame needs its own copies once
// dispatch_command has returned.
boost::asio::awaitable<void> run_async(TableEntry e, nk::fw::InvocationPtr inv) {
  // The task owns the invocation; the page may be gone by the time it answers.
  Json value;
  std::exception_ptr failed;
  try {
    Args args(*inv);
    decode_params(*e.command, args);
    if (!e.command->async) throw CommandError(not_available_text(e.module->what));
    // The body receives a reference to args, which stays valid across the suspension because it
    // lives in this coroutine's frame until the await ends.
    value = co_await e.command->async(args);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed)
    inv->reject(failure_text(failed));
  else
    answer(*inv, [&] { return std::move(value); });
}

}  // namespace

std::optional<std::string> check_modules(const std::vector<Module>& modules) {
  try {
    CommandTable table(modules);
  } catch (const std::logic_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

CommandTable::CommandTable(const std::vector<Module>& modules) {
  for (const Module& m : modules) {
    for (const CommandEntry& c : m.commands) {
      const std::string where = "command `" + std::string(c.name) + "` of module " + std::string(m.name);
      if (!command_name(c.name)) throw std::logic_error(where + " has no valid name");
      if (c.grant.empty()) throw std::logic_error(where + " has no grant");
      if (!known_grant(c.grant))
        throw std::logic_error(where + " names the unknown grant `" + std::string(c.grant) + "`");
      entries_.push_back({&c, &m});
    }
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const TableEntry& a, const TableEntry& b) { return a.command->name < b.command->name; });
  // Sorting has put equal names side by side, so comparing neighbours finds every duplicate: b, a,
  // b becomes a, b, b and fails at i = 2.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i - 1].command->name == entries_[i].command->name)
      throw std::logic_error("command `" + std::string(entries_[i].command->name) + "` is exported by modules " +
                             std::string(entries_[i - 1].module->name) + " and " +
                             std::string(entries_[i].module->name));
  }
}

const TableEntry* CommandTable::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const TableEntry& e, std::string_view n) { return e.command->name < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different, later
  // name, hence the equality test.
  return it != entries_.end() && it->command->name == name ? &*it : nullptr;
}

const CommandTable& command_table() {
  // If the constructor throws, the static stays uninitialised and the next call tries to build it
  // again.
  static const CommandTable table(linked_modules());
  return table;
}

bool dispatch_command(const CommandTable& table, nk::fw::InvocationPtr inv) {
  const TableEntry* entry = table.find(inv->command());
  if (!entry) return false;
  if (entry->command->runs == Runs::Loop) {
    answer(*inv, [&] {
      Args args(*inv);
      return run_loop(*entry, args);
    });
    return true;
  }
  // Nothing keeps or waits for the task: it answers the page when done.
  try {
    // The pointer is copied into the task, not moved, because the handler below still needs it to
    // reject the call when spawning fails.
    nk::rt::Runtime::global().spawn(run_async(*entry, inv));
  } catch (const std::exception& e) {
    inv->reject(std::string("OTHER:") + e.what());
  }
  return true;
}

bool dispatch_command(nk::fw::InvocationPtr inv) { return dispatch_command(command_table(), std::move(inv)); }

nk::fw::InvokeHandler invoke_handler() {
  return [](nk::fw::InvocationPtr inv) { return dispatch_command(std::move(inv)); };
}

}  // namespace app_lib
