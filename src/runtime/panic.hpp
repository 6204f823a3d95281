#pragma once
// The program's panic path. A panic runs the installed hook (by default the
// standard report on standard error) and then unwinds as PanicError. Thread
// boundaries turn it into their own outcome: a runtime task ends, the event
// loop stops and the process exits with code 101. An exception that escapes
// everything reaches std::terminate, which is reported the same way.
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace nk::rt {

struct PanicInfo {
  std::string message;  // "non-string panic payload" when nothing better is known
  std::string file;
  unsigned line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Takes the hook installed now (the standard report if none was set) and
// leaves the standard one in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// The standard report: "thread '<name>' panicked at <file>:<line>:\n<message>".
void standard_panic_report(const PanicInfo& info);

class PanicError : public std::runtime_error {
public:
  explicit PanicError(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location loc = std::source_location::current());

// Runs the hook for an exception that is about to end the process, without
// throwing. Used by thread boundaries and the terminate handler. The message is
// what() of a std::exception, a thrown std::string or C string as it stands, or
// "non-string panic payload". A PanicError is not reported again: its hook ran
// when it was raised.
void report_exception(std::exception_ptr e, std::source_location loc = std::source_location::current());

// std::terminate reports the pending exception through the hook and exits 101.
void install_terminate_handler();

constexpr int kPanicExitCode = 101;

}  // namespace nk::rt
