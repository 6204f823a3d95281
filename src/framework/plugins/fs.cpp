// The file system plugin, as far as the pages need it: writing a file whole
// ("write_file") or piece by piece ("open", then "write", then the resources
// family's "close"). Every path is held against the call's scope after it was
// made absolute-normal and its links resolved; the last component is never
// followed if it is a symbolic link, and a file with more than one hard link
// is never written: another name of it may lie outside the scope.
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nk::fw::plugins {

namespace {

namespace fs = std::filesystem;
using detail::Refusal;

class OpenFile final : public detail::Resource {
public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override { close(); }

  std::size_t write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw Refusal(errors::kFileClosed);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(errors::write_failed(std::strerror(errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  std::mutex mutex_;
  int fd_;
};

struct Target {
  fs::path path;     // admitted and settled
  std::string text;  // as the page gave it, for the refusals
};

// The admitted, settled path of a call, or the scope's refusal.
Target admitted_path(const InvocationPtr& inv) {
  std::string text = detail::require_string(inv->args(), "path");
  fs::path p(text);
  auto settled = detail::settle_path(p);
  if (text.find('\0') != std::string::npos || !settled ||
      !detail::path_in_scopes(detail::call_scopes(*inv), p, inv->app().dirs()))
    throw Refusal(errors::forbidden_path(text));
  return {*settled, text};
}

bool hard_linked(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink > 1; }

std::string data_arg(const Json& args) {
  auto text = detail::opt_string(args, "data");
  if (!text) return {};
  auto bytes = detail::base64_decode(*text);
  if (!bytes) throw Refusal(errors::kDataNotBase64);
  return std::move(*bytes);
}

struct OpenFlags {
  bool append = false, create = true, create_new = false, truncate = true;
};

OpenFlags open_flags(const Json& args, bool whole_file) {
  const Json* o = detail::arg(args, "options");
  Json options = o && o->is_object() ? *o : Json::object();
  OpenFlags f;
  f.append = detail::opt_bool(options, "append").value_or(false);
  f.create = detail::opt_bool(options, "create").value_or(true);
  f.create_new = detail::opt_bool(options, "createNew").value_or(false);
  f.truncate = detail::opt_bool(options, "truncate").value_or(!f.append);
  if (!whole_file) {
    bool write = detail::opt_bool(options, "write").value_or(false);
    if (!write && !f.append) throw Refusal(errors::kWriteOnly);
    if (detail::opt_bool(options, "read").value_or(false)) throw Refusal(errors::kWriteOnly);
  }
  return f;
}

// The file is looked at through the open descriptor, so the check and the
// writes meet the same file; it is truncated only once it passed.
int open_fd(const Target& target, const OpenFlags& f) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (f.append) flags |= O_APPEND;
  if (f.create_new) flags |= O_CREAT | O_EXCL;
  else if (f.create) flags |= O_CREAT;
  int fd = ::open(target.path.c_str(), flags, 0600);
  auto fail = [&] {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(errors::file_failed(errors::kCannotOpen, target.path.string(), std::strerror(saved)));
  };
  if (fd < 0) fail();
  struct stat st{};
  if (::fstat(fd, &st) != 0) fail();
  if (hard_linked(st)) {
    ::close(fd);
    throw Refusal(errors::hard_linked(target.text));
  }
  if (f.truncate && !f.append && ::ftruncate(fd, 0) != 0) fail();
  return fd;
}

// A whole-file write replaces the name, so it never reaches another name of
// the old file; it is refused all the same, as the other writes are.
void refuse_hard_linked(const Target& target) {
  struct stat st{};
  if (::lstat(target.path.c_str(), &st) == 0 && hard_linked(st)) throw Refusal(errors::hard_linked(target.text));
}

detail::CommandTable fs_commands() {
  detail::CommandTable t;

  t["write_file"] = [](const InvocationPtr& inv) {
    Target target = admitted_path(inv);
    std::string bytes = data_arg(inv->args());
    OpenFlags flags = open_flags(inv->args(), true);
    detail::spawn_task(inv, [inv, target, bytes = std::move(bytes), flags]() -> boost::asio::awaitable<void> {
      co_await inv->app().runtime().blocking([&] {
        if (!flags.append && !flags.create_new && flags.create) {
          refuse_hard_linked(target);
          detail::write_file_atomic(target.path, bytes);
        } else {
          OpenFile file(open_fd(target, flags));
          file.write(bytes);
        }
      });
      inv->resolve(nullptr);
    });
  };

  t["open"] = [](const InvocationPtr& inv) {
    Target target = admitted_path(inv);
    OpenFlags flags = open_flags(inv->args(), false);
    detail::spawn_task(inv, [inv, target, flags]() -> boost::asio::awaitable<void> {
      int fd = co_await inv->app().runtime().blocking([&] { return open_fd(target, flags); });
      inv->resolve(detail::resources(inv->app()).add(inv->window_label(), std::make_shared<OpenFile>(fd)));
    });
  };

  t["write"] = [](const InvocationPtr& inv) {
    auto file = detail::resources(inv->app()).get<OpenFile>(detail::require_rid(inv->args()));
    if (!file) throw Refusal(errors::kUnknownFileId);
    std::string bytes = data_arg(inv->args());
    detail::spawn_task(inv, [inv, file, bytes = std::move(bytes)]() -> boost::asio::awaitable<void> {
      std::size_t n = co_await inv->app().runtime().blocking([&] { return file->write(bytes); });
      inv->resolve(n);
    });
  };

  return t;
}

}  // namespace

Plugin fs() {
  Plugin p;
  p.name = "fs";
  auto table = std::make_shared<detail::CommandTable>(fs_commands());
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  p.on_window_created = [](App& app, Window& w) { detail::watch_window_resources(app, w); };
  return p;
}

}  // namespace nk::fw::plugins
