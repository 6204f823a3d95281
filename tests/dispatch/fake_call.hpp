/*
 * Tests hand a FakeInvocation, built on a BareApp, to code that expects the framework's
 * interfaces, then look at how it was answered. Resolving and rejecting both end in settle, which
 * records the outcome under a mutex and wakes waiters, so a command may answer from another thread
 * while the test blocks in wait. The invocation holds the app by reference, so the app must
 * outlive it. Set the app's public context and directories before other threads read them, as no
 * lock guards them.
 */
#pragma once
// An application without GTK and an invocation that records its one reply,
// for driving the dispatcher the way the page bridge does.
#include "framework/framework.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace nk::test {

class BareApp final : public fw::App {
public:
  const fw::Context& context() const override { return ctx; }
  fw::StateRegistry& states() override { return states_; }
  rt::Runtime& runtime() override { return rt::Runtime::global(); }
  const fw::AppDirs& dirs() const override { return app_dirs; }
  fw::Window* window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  fw::Window& create_window(const fw::WindowConfig&) override { std::abort(); }
  bool emit(std::string_view, const fw::Json&) override { return true; }
  void request_exit(int) override {}
  void request_restart() override {}
  // Runs fn inline on the calling thread, so posted work has finished on return and runs under
  // whatever locks the caller holds.
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  [[noreturn]] void run(fw::RunEventHandler) override { std::abort(); }

  fw::Context ctx;
  fw::AppDirs app_dirs;

private:
  fw::StateRegistry states_;
};

struct Reply {
  bool ok = false;
  fw::Json value;
  std::string error;
  std::thread::id thread;
};

class FakeInvocation final : public fw::Invocation {
public:
  FakeInvocation(fw::App& app, std::string command, fw::Json args, bool bytes = false)
      : app_(app), command_(std::move(command)), args_(std::move(args)), bytes_(bytes) {}

  const std::string& command() const override { return command_; }
  const fw::Json& args() const override { return args_; }
  bool bytes_body() const override { return bytes_; }
  const std::string& window_label() const override { return window_; }
  const fw::Origin& origin() const override { return origin_; }
  const std::vector<std::uint64_t>& scope_ids() const override { return scopes_; }
  fw::App& app() const override { return app_; }
  void resolve(fw::Json value) override { settle(Reply{true, std::move(value), {}, std::this_thread::get_id()}); }
  void reject(std::string text) override { settle(Reply{false, nullptr, std::move(text), std::this_thread::get_id()}); }
  void resolve_json_text(std::string text) override { resolve(fw::Json::parse(text)); }

  std::optional<Reply> reply() const {
    std::lock_guard lock(m_);
    return reply_;
  }
  // The predicate is checked before sleeping, so a reply that came earlier returns at once. An
  // empty result means the limit passed without one.
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return reply_.has_value(); });
    return reply_;
  }
  int replies() const {
    std::lock_guard lock(m_);
    return count_;
  }

private:
  // Keeps the first reply but counts later ones: after a resolve and then a reject, reply() still
  // shows ok while replies() gives 2.
  void settle(Reply r) {
    std::lock_guard lock(m_);
    ++count_;
    if (!reply_) reply_ = std::move(r);
    cv_.notify_all();
  }

  fw::App& app_;
  std::string command_;
  fw::Json args_;
  bool bytes_;
  std::string window_ = "main";
  fw::Origin origin_{true, "app://localhost/index.html"};
  std::vector<std::uint64_t> scopes_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::optional<Reply> reply_;
  int count_ = 0;
};

}  // namespace nk::test
