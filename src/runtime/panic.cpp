#include "runtime/panic.hpp"
#include "runtime/exceptions.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace nk::rt {

namespace {

std::mutex g_hook_mu;
// Held by shared pointer so that a hook runs without the lock: a panic may
// happen on several threads at once, and a hook may replace the hook.
std::shared_ptr<const PanicHook> g_hook;

std::shared_ptr<const PanicHook> current_hook() {
  std::lock_guard lock(g_hook_mu);
  return g_hook;
}

std::string thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0]) return buf;
  return "<unnamed>";
}

thread_local bool t_in_hook = false;

void run_hook(const PanicInfo& info) noexcept {
  // A panic raised by the hook itself gets the standard report only, instead
  // of running the hook again without end.
  if (t_in_hook) {
    standard_panic_report(info);
    return;
  }
  t_in_hook = true;
  try {
    auto hook = current_hook();
    if (hook && *hook) (*hook)(info);
    else standard_panic_report(info);
  } catch (...) {
  }
  t_in_hook = false;
}

std::string payload_message(std::exception_ptr e) {
  return exception_text(e).value_or("non-string panic payload");
}

}  // namespace

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mu);
  auto taken = std::exchange(g_hook, nullptr);
  if (taken && *taken) return *taken;
  return standard_panic_report;
}

void set_panic_hook(PanicHook hook) {
  auto p = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(p);
}

void standard_panic_report(const PanicInfo& info) {
  // One write, so that reports of panics on several threads do not interleave.
  std::string text = "thread '" + thread_name() + "' panicked at " + info.file + ":" + std::to_string(info.line) +
                     ":\n" + info.message + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void panic(const std::string& message, std::source_location loc) {
  run_hook(PanicInfo{message, loc.file_name(), static_cast<unsigned>(loc.line())});
  throw PanicError(message);
}

void report_exception(std::exception_ptr e, std::source_location loc) {
  if (e) {
    try {
      std::rethrow_exception(e);
    } catch (const PanicError&) {
      return;  // its hook ran when it was raised
    } catch (...) {
    }
  }
  run_hook(PanicInfo{payload_message(e), loc.file_name(), static_cast<unsigned>(loc.line())});
}

void install_terminate_handler() {
  std::set_terminate([] {
    std::exception_ptr e = std::current_exception();
    if (e) {
      report_exception(e);
    } else {
      run_hook(PanicInfo{"std::terminate called without an active exception", __FILE__, __LINE__});
    }
    // No static destructors or exit handlers: they could wait on the very
    // threads that are failing. Log records are written unbuffered.
    std::_Exit(kPanicExitCode);
  });
}

}  // namespace nk::rt
