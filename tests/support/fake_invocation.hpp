#pragma once
// A page call that records its one reply (and the thread that gave it), the
// way the page bridge would deliver it.
#include "framework/framework.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace nk::test {

struct Reply {
  bool ok = false;
  fw::Json value;
  std::string error;
  std::thread::id thread;
  // The answer's text, when it was given as text: the keys in the order the
  // page reads them.
  std::optional<std::string> text;
};

class FakeInvocation final : public fw::Invocation {
public:
  FakeInvocation(fw::App& app, std::string command, fw::Json args, std::vector<std::uint64_t> scopes = {},
                 std::string window = "main")
      : app_(app), command_(std::move(command)), args_(std::move(args)), window_(std::move(window)),
        scopes_(std::move(scopes)) {}

  const std::string& command() const override { return command_; }
  const fw::Json& args() const override { return args_; }
  const std::string* args_text() const override { return text ? &*text : nullptr; }
  bool bytes_body() const override { return bytes; }
  const std::string& window_label() const override { return window_; }
  fw::PageId page() const override { return fw::PageId{window_, page_process}; }
  const fw::Origin& origin() const override { return origin_; }
  const std::vector<std::uint64_t>& scope_ids() const override { return scopes_; }
  fw::App& app() const override { return app_; }
  void resolve(fw::Json value) override { settle(Reply{true, std::move(value), {}, std::this_thread::get_id()}); }
  void reject(std::string text) override { settle(Reply{false, nullptr, std::move(text), std::this_thread::get_id()}); }
  void resolve_json_text(std::string text) override {
    fw::Json value = fw::Json::parse(text);
    settle(Reply{true, std::move(value), {}, std::this_thread::get_id(), std::move(text)});
  }

  std::optional<Reply> reply() const {
    std::lock_guard lock(m_);
    return reply_;
  }
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return reply_.has_value(); });
    return reply_;
  }
  int replies() const {
    std::lock_guard lock(m_);
    return count_;
  }

  bool bytes = false;  // the body is raw bytes rather than a JSON object
  // Which of its window's page processes called.
  std::uint64_t page_process = 0;
  // The arguments' text as a transport that keeps it would give it (args is
  // its parse).
  std::optional<std::string> text;

private:
  void settle(Reply r) {
    std::lock_guard lock(m_);
    ++count_;
    if (!reply_) reply_ = std::move(r);
    cv_.notify_all();
  }

  fw::App& app_;
  std::string command_;
  fw::Json args_;
  std::string window_;
  fw::Origin origin_{true, "app://localhost/index.html"};
  std::vector<std::uint64_t> scopes_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::optional<Reply> reply_;
  int count_ = 0;
};

}  // namespace nk::test
