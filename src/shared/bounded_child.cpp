#include "shared/bounded_child.hpp"

#include "shared/shared.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace app_lib {

namespace {

class OutputPipe {
public:
  OutputPipe(int fd, std::string& into, std::size_t keep) : fd_(fd), into_(into), keep_(keep) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~OutputPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  int fd() const { return fd_; }

  // Takes whatever is there now; false (with error set) when reading fails.
  // At the end of the stream the pipe is closed.
  bool drain(std::string& error) {
    char buf[16384];
    while (fd_ >= 0) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        const auto room = into_.size() < keep_ ? keep_ - into_.size() : 0;
        into_.append(buf, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0) {
        ::close(std::exchange(fd_, -1));
        break;
      }
      if (errno == EINTR) continue;
      // A helper the child left behind may hold the pipe open after the
      // child's exit: what is there is all there is.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      error = os_error_text(errno);
      ::close(std::exchange(fd_, -1));
      return false;
    }
    return true;
  }

private:
  int fd_;
  std::string& into_;
  std::size_t keep_;
};

}  // namespace

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

BoundedWait wait_bounded(nk::rt::Child child, nk::rt::Clock& clock, nk::rt::Clock::duration limit,
                         nk::rt::Clock::duration interval, std::size_t keep) {
  BoundedWait r;
  const auto start = clock.now();
  OutputPipe out(child.take_stdout(), r.out, keep);
  OutputPipe err(child.take_stderr(), r.err, keep);
  // Readable once the child has ended, so an exit ends the wait at once. The
  // pid is ours until we reap it, so the descriptor names this child.
  const long pidfd = ::syscall(SYS_pidfd_open, child.pid(), 0);
  const auto interval_ms =
      static_cast<int>(std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()));

  for (;;) {
    if (auto status = child.try_wait()) {
      r.status = *status;
      if (!out.drain(r.error) || !err.drain(r.error)) r.end = BoundedWait::End::wait_failed;
      break;
    }
    if (clock.now() - start >= limit) {
      child.kill();
      reap_child_thread(std::move(child));
      r.end = BoundedWait::End::timed_out;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {out.fd(), err.fd(), static_cast<int>(pidfd)})
      if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    if (::poll(fds, n, interval_ms) < 0 && errno != EINTR) {
      r.error = os_error_text(errno);
      r.end = BoundedWait::End::wait_failed;
      break;
    }
    // A failed read leaves the child running, which the wait then treats like
    // any other failure: it is killed when its handle goes.
    if (!out.drain(r.error) || !err.drain(r.error)) {
      r.end = BoundedWait::End::wait_failed;
      break;
    }
  }
  if (pidfd >= 0) ::close(static_cast<int>(pidfd));
  return r;
}

}  // namespace app_lib
