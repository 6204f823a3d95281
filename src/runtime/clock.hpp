#pragma once
// A clock that every timed wait of the backend goes through, so that tests can
// replace real time with a manual one and never sleep for seconds.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

namespace nk::rt {

class Clock {
public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for deadlines and watchdogs.
  virtual time_point now() const = 0;
  // Wall-clock time, for time stamps shown or stored.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Completes once `d` has passed on this clock. Cancellation through the
  // awaiting coroutine's cancellation slot (e.g. `||` with another awaitable)
  // ends the wait with boost::asio::error::operation_aborted.
  virtual boost::asio::awaitable<void> sleep_for(duration d) = 0;
  boost::asio::awaitable<void> sleep_until(time_point t);
};

// Real time.
class SteadyClock final : public Clock {
public:
  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_for(duration d) override;
};

// Time that moves only when a test says so. Thread-safe: waits may be pending on
// any runtime worker while the test thread advances.
class ManualClock final : public Clock {
public:
  ManualClock();
  ~ManualClock() override;
  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_for(duration d) override;

  // Moves time forward and completes every wait whose deadline is reached.
  void advance(duration d);
  // Number of waits not yet completed (lets a test wait until a task is parked).
  std::size_t pending_waits() const;
  // The earliest deadline of those waits: tells which of several a task is parked in.
  std::optional<time_point> next_deadline() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nk::rt
