#include "runtime/clock.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <mutex>
#include <vector>

namespace nk::rt {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<void> Clock::sleep_until(time_point t) {
  auto left = t - now();
  co_await sleep_for(left < duration::zero() ? duration::zero() : left);
}

// ---- SteadyClock ----------------------------------------------------------

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SteadyClock::wall_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> SteadyClock::sleep_for(duration d) {
  // The timer takes the awaiting coroutine's cancellation slot, so `||` and
  // bound cancellation signals end the wait with operation_aborted.
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// ---- ManualClock ----------------------------------------------------------

namespace {

using Handler = asio::any_completion_handler<void(error_code)>;

// Shared with the cancellation handlers, which may outlive the clock object
// when a coroutine is cancelled late.
struct ManualState {
  struct Waiter {
    Waiter(Clock::time_point d, Handler h, asio::any_io_executor ex)
        : deadline(d), handler(std::move(h)), executor(std::move(ex)) {}
    // The handler's converting constructor would otherwise make a "copy"
    // that wraps the original by reference (and containers pick copies when
    // a move may throw).
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    Waiter(Waiter&&) noexcept = default;
    // Boost 1.81's any_completion_handler move assignment recurses without
    // end: waiters are only ever move-constructed.
    Waiter& operator=(Waiter&&) = delete;

    Clock::time_point deadline;
    Handler handler;
    asio::any_io_executor executor;
  };

  mutable std::mutex mu;
  Clock::duration offset{0};
  std::uint64_t next_id = 1;
  // In deadline order, then start order; the id finds a waiter on cancellation.
  using Key = std::pair<Clock::time_point, std::uint64_t>;
  std::map<Key, Waiter> waiters;
};

// Completion never runs inline: advance() is called from a test thread and a
// cancellation may be emitted from inside the awaiting coroutine's own frame.
void complete(ManualState::Waiter w, error_code ec) {
  // The handler's own executor is the coroutine's, which `executor` is too.
  asio::post(w.executor, asio::append(std::move(w.handler), ec));
}

}  // namespace

struct ManualClock::Impl {
  std::shared_ptr<ManualState> state = std::make_shared<ManualState>();
  Clock::time_point steady_base = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall_base = std::chrono::system_clock::now();
};

ManualClock::ManualClock() : impl_(std::make_unique<Impl>()) {}

ManualClock::~ManualClock() {
  // Nothing will ever advance these waits again: end them rather than leave
  // their coroutines suspended for good.
  std::map<ManualState::Key, ManualState::Waiter> left;
  {
    std::lock_guard lock(impl_->state->mu);
    left.swap(impl_->state->waiters);
  }
  for (auto& [id, w] : left) complete(std::move(w), asio::error::operation_aborted);
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->steady_base + impl_->state->offset;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->wall_base + std::chrono::duration_cast<std::chrono::system_clock::duration>(impl_->state->offset);
}

asio::awaitable<void> ManualClock::sleep_for(duration d) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<ManualState> state = impl_->state;
  const time_point base = impl_->steady_base;

  auto initiate = [state, base, d, ex](Handler handler) {
    std::unique_lock lock(state->mu);
    if (d <= duration::zero()) {
      lock.unlock();
      complete(ManualState::Waiter{{}, std::move(handler), ex}, {});
      return;
    }
    const ManualState::Key key{base + state->offset + d, state->next_id++};
    auto slot = asio::get_associated_cancellation_slot(handler);
    state->waiters.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple(key.first, std::move(handler), ex));
    if (slot.is_connected()) {
      std::weak_ptr<ManualState> weak = state;
      // Whoever removes the waiter from the map under the lock completes it,
      // so a cancellation racing with advance() completes it exactly once.
      slot.assign([weak, key](asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        std::unique_lock lk(s->mu);
        auto it = s->waiters.find(key);
        if (it == s->waiters.end()) return;
        ManualState::Waiter taken(std::move(it->second));
        s->waiters.erase(it);
        lk.unlock();
        complete(std::move(taken), asio::error::operation_aborted);
      });
    }
  };

  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(initiate, asio::use_awaitable);
}

void ManualClock::advance(duration d) {
  std::vector<ManualState::Waiter> due;
  {
    std::lock_guard lock(impl_->state->mu);
    auto& s = *impl_->state;
    if (d > duration::zero()) s.offset += d;
    const time_point now = impl_->steady_base + s.offset;
    // The map is in deadline order, so waits reached by one advance wake in
    // time order.
    while (!s.waiters.empty() && s.waiters.begin()->first.first <= now) {
      due.push_back(std::move(s.waiters.begin()->second));
      s.waiters.erase(s.waiters.begin());
    }
  }
  for (auto& w : due) complete(std::move(w), {});
}

std::size_t ManualClock::pending_waits() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->waiters.size();
}

std::optional<Clock::time_point> ManualClock::next_deadline() const {
  std::lock_guard lock(impl_->state->mu);
  const auto& w = impl_->state->waiters;
  if (w.empty()) return std::nullopt;
  return w.begin()->first.first;
}

}  // namespace nk::rt
