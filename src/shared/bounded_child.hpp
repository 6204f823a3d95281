#pragma once
// Waiting for a short-lived child (a version probe, an installer) with a time
// limit, reading its output while it runs: a child that writes more than a
// pipe holds must not stall until the limit. Also the text of a system error
// as such children's failures report it.
#include "runtime/clock.hpp"
#include "runtime/process.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib {

struct BoundedWait {
  enum class End {
    exited,       // status and output hold what the child left
    timed_out,    // killed at the limit and handed to reap_child_thread
    wait_failed,  // asking for its state or reading its output failed: error
  };
  End end = End::exited;
  int status = 0;
  std::string out, err;
  std::string error;
};

// Takes a started child whose standard output and error are piped and waits,
// blocking the calling thread, until it exits or `limit` has passed on
// `clock`, which is looked at every `interval` at the latest. Of each stream
// the first `keep` bytes are kept; the rest is read and dropped.
BoundedWait wait_bounded(nk::rt::Child child, nk::rt::Clock& clock, nk::rt::Clock::duration limit,
                         nk::rt::Clock::duration interval, std::size_t keep);

// A system error as "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace app_lib
